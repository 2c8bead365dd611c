#include "platform/macos/pid_path_process_files.h"

#include <libproc.h>

namespace audiosnap {
namespace {

static_assert(kExecutablePathBufferSize == PROC_PIDPATHINFO_MAXSIZE,
              "the path buffer holds the longest path proc_pidpath gives");

class PidPathProcessFileView final : public ProcessFileView {
 public:
  explicit PidPathProcessFileView(std::int32_t pid) : pid_(pid) {}
  PidPathProcessFileView(const PidPathProcessFileView&) = delete;
  PidPathProcessFileView& operator=(const PidPathProcessFileView&) = delete;

  std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
    return proc_pidpath(pid_, buffer, bufferSize);
  }

  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override {
    return bundles_.openBundle(directoryPath);
  }

 private:
  std::int32_t pid_;
  BundleBudget budget_;
  CFBundleLookup bundles_{budget_};
};

}  // namespace

std::unique_ptr<ProcessFileView> PidPathProcessFiles::open(std::int32_t pid) {
  return std::make_unique<PidPathProcessFileView>(pid);
}

}  // namespace audiosnap
