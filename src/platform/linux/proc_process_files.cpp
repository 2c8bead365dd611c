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
#include "platform/linux/mount_table.h"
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
  // `host` is the tool's own root with the same rights, where desktop entries are looked for in
  // `applicationFolders`; it and `toolsUserNamespace`, the tool's own, must outlive the view.
  ProcProcessFileView(ProcessEntry& process, KnownBundleLists& knownLists,
                      std::string executablePath, PathOpener processRoot, PathOpener host,
                      const std::optional<FileIdentity>& toolsUserNamespace,
                      const ApplicationFoldersOfUser& applicationFolders,
                      std::optional<PathOpener> toolView = std::nullopt)
      : process_(process),
        executablePath_(std::move(executablePath)),
        processRoot_(std::move(processRoot)),
        host_(std::move(host)),
        toolsUserNamespace_(toolsUserNamespace),
        applicationFolders_(applicationFolders),
        toolView_(std::move(toolView)),
        bundles_{toolView_ ? *toolView_ : processRoot_, budget_, knownLists} {}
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
    return applicationIdOfProcess(process_,
                                  {processRoot_, host_, toolsUserNamespace_, applicationFolders_});
  }

 private:
  ProcessEntry& process_;
  std::string executablePath_;
  PathOpener processRoot_;
  PathOpener host_;
  const std::optional<FileIdentity>& toolsUserNamespace_;
  const ApplicationFoldersOfUser& applicationFolders_;
  std::optional<PathOpener> toolView_;
  BundleBudget budget_;
  PlistBundles bundles_;
};

}  // namespace

std::unique_ptr<ProcessFileView> ProcProcessFiles::open(ProcessEntry& process) {
  std::optional<ShownPaths> shown = shownPaths(process);
  if (!shown) return nullptr;
  const std::optional<OpeningRights> rights = openingRights(toolRights_, process);
  if (!rights) return nullptr;
  // After the credentials: that the process still runs when its executable is looked at shows
  // that they were its own.
  const std::optional<ExecutableFile> executable = process.executableFile();
  if (!executable) return nullptr;
  return viewOfExecutable(process, std::move(*shown), rights->narrowed, executable->identity);
}

std::unique_ptr<ProcessFileView> HeldProcessFiles::open(std::int32_t pid) {
  const auto held = processes_.find(pid);
  if (held == processes_.end() || held->second == nullptr) return nullptr;
  return files_.open(*held->second);
}

std::optional<ProcProcessFiles::ShownPaths> ProcProcessFiles::shownPaths(
    ProcessEntry& process) const {
  ShownPaths shown;
  // A process whose root is the tool's own, the same directory of the same mount (as for most),
  // sees every path as the tool does, so its paths open in the tool's own view: its root need
  // not be opened, nor its path read, and there is no other view to try.
  const std::optional<MountedDirectory> root = process.rootDirectory();
  shown.sharesToolsRoot = root && ownRoot_ && *root == *ownRoot_;
  if (!shown.sharesToolsRoot) {
    shown.rootDirectory = process.openRoot();
    if (!shown.rootDirectory.valid()) return std::nullopt;
  }
  // Only the length given back is read of the buffer, so it is not cleared first.
  std::array<char, kLinkTargetBufferSize> link;
  const std::int32_t executableLength = process.executablePath(link.data(), link.size());
  if (executableLength <= 0) return std::nullopt;
  shown.executable.assign(link.data(), static_cast<std::size_t>(executableLength));
  if (shown.sharesToolsRoot) {
    shown.root.push_back('/');
  } else {
    const std::int32_t rootLength = process.rootPath(link.data(), link.size());
    if (rootLength <= 0) return std::nullopt;
    shown.root.assign(link.data(), static_cast<std::size_t>(rootLength));
  }
  return shown;
}

std::unique_ptr<ProcessFileView> ProcProcessFiles::viewOfExecutable(
    ProcessEntry& process, ShownPaths shown, const std::optional<Credentials>& rights,
    const FileIdentity& executable) const {
  // The kernel shows both paths from the tool's root where that reaches them (d_path): a process
  // in the tool's mount namespace under chroot, whether it chose its root before exec or after,
  // shows the tool's paths, which below its root name other files or none. One in a mount
  // namespace of its own shows them from that namespace's root, which is its own root unless it
  // also chose another. Either way the executable's path with the root's taken off is its path
  // below the process's root, when it lies there at all.
  const std::optional<std::string_view> belowRoot = pathBelow(shown.root, shown.executable);
  // Below the process's own root, the mounts crossed are its mount namespace's.
  MountTable processMounts = ownMountTable;
  if (shown.rootDirectory.valid()) {
    processMounts = [&process] { return process.mountInfo(kMaxMountInfoBytes); };
  }
  PathOpener processView(std::move(shown.rootDirectory), rights, ownDescriptors_.get(),
                         std::move(processMounts));
  const auto view = [&](std::string path, std::optional<PathOpener> toolView = std::nullopt) {
    return std::make_unique<ProcProcessFileView>(
        process, knownLists_, std::move(path), std::move(processView),
        PathOpener(FileDescriptor(), rights, ownDescriptors_.get()), toolRights_.userNamespace,
        applicationFolders_, std::move(toolView));
  };
  if (belowRoot) {
    std::string path(*belowRoot);
    if (namesExecutable(processView, path, executable)) return view(std::move(path));
  }
  if (!shown.sharesToolsRoot) {
    PathOpener toolView(FileDescriptor(), rights, ownDescriptors_.get());
    if (namesExecutable(toolView, shown.executable, executable)) {
      return view(std::move(shown.executable), std::move(toolView));
    }
  }
  // No path names a removed executable, but the bundle around it mostly still stands (an upgrade
  // replaces the file while the old one runs on), whether or not the file has other names. Its
  // bundles are then read below the process's root, at the path it was started from there; one
  // started from outside its root has no path that view could check. With nothing left to check,
  // this trusts the tool's own root to be its mount namespace's, as it is unless the tool itself
  // was started under chroot.
  if (belowRoot && belowRoot->ends_with(kRemovedMark)) {
    return view(std::string(belowRoot->substr(0, belowRoot->size() - kRemovedMark.size())));
  }
  // Its bundles cannot be found, but its application ID is not a path's.
  return view(std::string());
}

}  // namespace audiosnap
