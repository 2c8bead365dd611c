// The owner lookup of an application's helper through the Linux process files, over real
// directories and Info.plist files: the lookup that most recording processes of an application
// cost a poll.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "inventory/inventory.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/proc_process_table.h"
#include "property_list_fixtures.h"

namespace audiosnap::bench {
namespace {

// About 1.5 kB, the identifier last, as a list of an IDE's keys puts it.
std::string listWithIdentifier(const std::string& identifier) {
  std::string body = "<dict>\n";
  for (int key = 0; key < 30; ++key) {
    body += "\t<key>ExampleKey" + std::to_string(key) + "</key>\n\t<string>value " +
            std::to_string(key) + "</string>\n";
  }
  body += "\t<key>CFBundleIdentifier</key>\n\t<string>" + identifier + "</string>\n</dict>\n";
  return plist_fixtures::xmlPlist(body);
}

// A process that the poll confirmed and that shares the tool's root, as most do.
class HelperProcess final : public ConfirmedProcesses, public ProcessEntry {
 public:
  explicit HelperProcess(std::string executable) : executable_(std::move(executable)) {}
  ProcessEntry* confirmedProcess(std::int32_t) override { return this; }
  std::int32_t executablePath(char* buffer, std::uint32_t size) override {
    return copy(executable_, buffer, size);
  }
  std::optional<ExecutableFile> executableFile() override {
    struct stat status {};
    if (::stat(executable_.c_str(), &status) != 0) return std::nullopt;
    return ExecutableFile{{status.st_dev, status.st_ino}};
  }
  FileDescriptor openRoot() override {
    return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  std::int32_t rootPath(char* buffer, std::uint32_t size) override {
    return copy("/", buffer, size);
  }
  // As the tool reads them, from the status file of a process: this one's.
  std::optional<Credentials> credentials() override { return self_->credentials(); }
  std::optional<uid_t> effectiveUser() override { return self_->effectiveUser(); }
  // The tool's own root, as for most processes.
  std::optional<MountedDirectory> rootDirectory() override { return self_->rootDirectory(); }

 private:
  static std::int32_t copy(const std::string& path, char* buffer, std::uint32_t size) {
    if (path.size() >= size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return static_cast<std::int32_t>(path.size());
  }

  std::string executable_;
  std::unique_ptr<ProcessEntry> self_ = ProcProcessTable().open(::getpid());
};

// A helper two bundles deep, each bundle with its list: Example.app/Contents/Frameworks/
// Example Helper.app/Contents/MacOS/Example Helper.
void BM_OwnerLookup_HelperTwoBundlesDeep(benchmark::State& state) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "audiosnap-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::filesystem::path top = pattern;
  const std::filesystem::path outer = top / "Applications/Example.app";
  const std::filesystem::path helper = outer / "Contents/Frameworks/Example Helper.app";
  std::filesystem::create_directories(helper / "Contents/MacOS");
  std::ofstream(outer / "Contents/Info.plist") << listWithIdentifier("com.example.app");
  std::ofstream(helper / "Contents/Info.plist") << listWithIdentifier("com.example.app.helper");
  std::ofstream(helper / "Contents/MacOS/Example Helper");
  HelperProcess process((helper / "Contents/MacOS/Example Helper").string());
  ProcProcessFiles files(process);
  if (owningAppBundleId(1, files) != std::optional<std::string>("com.example.app")) {
    state.SkipWithError("the lookup did not find the outer bundle");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(owningAppBundleId(1, files));
  }
  std::error_code ignored;
  std::filesystem::remove_all(top, ignored);
}
BENCHMARK(BM_OwnerLookup_HelperTwoBundlesDeep);

}  // namespace
}  // namespace audiosnap::bench
