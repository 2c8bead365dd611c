#include "platform/linux/proc_process_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/bundle_budget.h"
#include "platform/linux/application_id.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/plist_bundles.h"
#include "platform/linux/recorder_rights.h"

namespace audiosnap {
namespace {

// Whether `path`, opened in `view`, is the file `executable`.
bool namesExecutable(const PathOpener& view, const std::string& path,
                     const FileIdentity& executable) {
  const FileDescriptor file = view.open(path, O_PATH | O_CLOEXEC);
  return file.valid() && fileIdentity(file.get()) == executable;
}

// `path` as seen from `root`, both shown from the same root: what follows `root` in it, or none
// when the path does not lie below it.
std::optional<std::string_view> pathBelow(std::string_view root, std::string_view path) {
  if (root == "/") return path;
  if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
    return path.substr(root.size());
  }
  return std::nullopt;
}

class ProcProcessFileView final : public ProcessFileView {
 public:
  // `executablePath` empty for a process whose executable no path names: it has no bundles, but
  // its application ID. Its bundles open in `toolView` when there is one, else in `processRoot`,
  // the view of the process's own root, where its application ID is looked for.
  ProcProcessFileView(ProcessEntry& process, std::string executablePath, PathOpener processRoot,
                      std::optional<PathOpener> toolView = std::nullopt)
      : process_(process),
        executablePath_(std::move(executablePath)),
        processRoot_(std::move(processRoot)),
        toolView_(std::move(toolView)) {}
  ProcProcessFileView(const ProcProcessFileView&) = delete;
  ProcProcessFileView& operator=(const ProcProcessFileView&) = delete;

  // A path that does not fit in the buffer with its zero byte is no path, never a truncated one.
  std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
    if (executablePath_.empty() || executablePath_.size() >= bufferSize) return 0;
    std::memcpy(buffer, executablePath_.c_str(), executablePath_.size() + 1);
    return static_cast<std::int32_t>(executablePath_.size());
  }

  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override {
    return bundles_.openBundle(directoryPath);
  }

  std::optional<std::string> applicationId() override {
    return applicationIdOfProcess(process_, processRoot_);
  }

 private:
  ProcessEntry& process_;
  std::string executablePath_;
  PathOpener processRoot_;
  std::optional<PathOpener> toolView_;
  BundleBudget budget_;
  PlistBundles bundles_{toolView_ ? *toolView_ : processRoot_, budget_};
};

}  // namespace

std::unique_ptr<ProcessFileView> ProcProcessFiles::open(std::int32_t pid) {
  ProcessEntry* const process = processes_.confirmedProcess(pid);
  if (process == nullptr) return nullptr;
  // A process whose root is the tool's own, the same directory of the same mount (as for most),
  // sees every path as the tool does, so its paths open in the tool's own view: its root need
  // not be opened, nor its path read, and there is no other view to try.
  const std::optional<MountedDirectory> root = process->rootDirectory();
  const bool sharesToolsRoot = root && ownRoot_ && *root == *ownRoot_;
  FileDescriptor rootDirectory;
  if (!sharesToolsRoot) {
    rootDirectory = process->openRoot();
    if (!rootDirectory.valid()) return nullptr;
  }
  // Only the lengths given back are read of either, so neither is cleared first.
  std::array<char, kLinkTargetBufferSize> executableLink;
  std::array<char, kLinkTargetBufferSize> rootLink;
  rootLink[0] = '/';
  const std::int32_t executableLength =
      process->executablePath(executableLink.data(), kLinkTargetBufferSize);
  const std::int32_t rootLength =
      sharesToolsRoot ? 1 : process->rootPath(rootLink.data(), kLinkTargetBufferSize);
  if (executableLength <= 0 || rootLength <= 0) return nullptr;
  // Whichever view is chosen, its paths open with the process's own rights where the tool's reach
  // further: its ids and groups, and the capabilities passing over file permissions that it
  // holds, which a uid of 0 alone does not tell. A tool that is not root and holds no such
  // capability reads no more than its user could, and needs not even read the process's
  // credentials.
  std::optional<Credentials> rights;
  if (toolRights_.reachBeyondItsUser) {
    const std::optional<Credentials> credentials = process->credentials();
    if (!credentials) return nullptr;
    rights = narrowerThan(toolRights_, *credentials);
  }
  // After the credentials: that the process still runs when its executable is looked at shows
  // that they were its own.
  const std::optional<ExecutableFile> executable = process->executableFile();
  if (!executable) return nullptr;

  // The kernel shows both paths from the tool's root where that reaches them (d_path): a process
  // in the tool's mount namespace under chroot, whether it chose its root before exec or after,
  // shows the tool's paths, which below its root name other files or none. One in a mount
  // namespace of its own shows them from that namespace's root, which is its own root unless it
  // also chose another. Either way the executable's path with the root's taken off is its path
  // below the process's root, when it lies there at all.
  const std::string_view shown(executableLink.data(), static_cast<std::size_t>(executableLength));
  const std::optional<std::string_view> belowRoot =
      pathBelow(std::string_view(rootLink.data(), static_cast<std::size_t>(rootLength)), shown);
  PathOpener processView(std::move(rootDirectory), rights, ownDescriptors_.get());
  if (belowRoot) {
    std::string path(*belowRoot);
    if (namesExecutable(processView, path, executable->identity)) {
      return std::make_unique<ProcProcessFileView>(*process, std::move(path),
                                                   std::move(processView));
    }
  }
  if (!sharesToolsRoot) {
    PathOpener toolView(FileDescriptor(), rights, ownDescriptors_.get());
    std::string path(shown);
    if (namesExecutable(toolView, path, executable->identity)) {
      return std::make_unique<ProcProcessFileView>(*process, std::move(path),
                                                   std::move(processView), std::move(toolView));
    }
  }
  // No path names a removed executable, but the bundle around it mostly still stands (an upgrade
  // replaces the file while the old one runs on), whether or not the file has other names. Its
  // bundles are then read below the process's root, at the path it was started from there; one
  // started from outside its root has no path that view could check. With nothing left to check,
  // this trusts the tool's own root to be its mount namespace's, as it is unless the tool itself
  // was started under chroot.
  if (belowRoot && belowRoot->ends_with(kRemovedMark)) {
    std::string started(belowRoot->substr(0, belowRoot->size() - kRemovedMark.size()));
    return std::make_unique<ProcProcessFileView>(*process, std::move(started),
                                                 std::move(processView));
  }
  // Its bundles cannot be found, but its application ID is not a path's.
  return std::make_unique<ProcProcessFileView>(*process, std::string(), std::move(processView));
}

}  // namespace audiosnap
