#include "platform/linux/plist_bundles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "inventory/bundle_info_list.h"
#include "platform/posix/bounded_read.h"
#include "platform/posix/file_descriptor.h"
#include "property_list/property_list.h"

namespace audiosnap {
namespace {

// Reads a regular file of at most kMaxInfoPlistBytes and at most what is left of the budget, as
// the process whose root is entered sees it and as far as it could read it; the bytes read to the
// end are spent. Anything else is never opened for reading: opening a device, a FIFO or a socket
// can act (a terminal allocated at /dev/ptmx, a writer woken on a FIFO). A file that grows past
// the limit while being read is refused like one that was too large.
ListFileRead readSmallFile(const ProcessRoot& root, BundleBudget& budget, const std::string& path,
                           std::string& contents) {
  const FileDescriptor location = root.open(path, O_PATH | O_CLOEXEC);
  if (!location.valid()) {
    return errno == ENOENT || errno == ENOTDIR ? ListFileRead::missing : ListFileRead::unusable;
  }
  const std::size_t limit = budget.listByteLimit();
  struct stat status {};
  if (::fstat(location.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > limit) {
    return ListFileRead::unusable;
  }
  // The same file, whatever has been renamed since; the reopening checks the permission to read.
  const FileDescriptor file = root.reopen(location, O_RDONLY | O_CLOEXEC);
  if (!file.valid()) return ListFileRead::unusable;
  const std::optional<std::size_t> filled =
      readWithin(file.get(), static_cast<std::size_t>(status.st_size), limit, contents);
  if (!filled) return ListFileRead::unusable;
  budget.spendBytes(*filled);
  return *filled > limit ? ListFileRead::unusable : ListFileRead::contents;
}

class PlistBundle final : public Bundle {
 public:
  PlistBundle(std::string directoryPath, const ProcessRoot& root, BundleBudget& budget)
      : directory_(std::move(directoryPath)), root_(root), budget_(budget) {}

  std::optional<std::string> identifier() override {
    std::string contents;
    const auto readFile = [this](const std::string& path, std::string& bytes) {
      return readSmallFile(root_, budget_, path, bytes);
    };
    if (readBundleInfoList(directory_, readFile, contents) != ListFileRead::contents) {
      return std::nullopt;
    }
    return bundleIdentifierFromPropertyList(contents);
  }

 private:
  std::string directory_;
  const ProcessRoot& root_;
  BundleBudget& budget_;
};

}  // namespace

std::unique_ptr<Bundle> PlistBundles::openBundle(const std::string& directoryPath) {
  // Every examined directory counts: each walks a path the process chose.
  if (!budget_.takeBundle()) return nullptr;
  return std::make_unique<PlistBundle>(directoryPath, root_, budget_);
}

}  // namespace audiosnap
