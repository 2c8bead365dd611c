#pragma once

#include <fcntl.h>

#include <memory>
#include <optional>
#include <string>

#include "inventory/process_files.h"
#include "platform/linux/application_id.h"
#include "platform/linux/known_bundle_lists.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/process_table.h"
#include "platform/linux/recorder_rights.h"

namespace audiosnap {

// A recording process's files as it sees them. Its view is chosen when it is opened: the path
// that /proc/PID/exe shows, in the view in which that path names the executable, below the
// process's root or in the tool's own; a path that names it in neither is no path, unless the
// kernel marks the executable removed. Each view has its own root and its own bound on the bundles
// it opens (BundleBudget). A view borrows the process it is opened for, which must outlive it.
class ProcProcessFiles {
 public:
  // `applicationFolders` tells where the desktop entries of a user's applications lie.
  explicit ProcProcessFiles(ApplicationFoldersOfUser applicationFolders = applicationFoldersOfUser)
      : applicationFolders_(std::move(applicationFolders)) {}

  // The view of `process`, or null when its files cannot be looked at.
  std::unique_ptr<ProcessFileView> open(ProcessEntry& process);

 private:
  // The process's executable and root as the kernel shows their paths (/proc/PID/exe and root),
  // and its root opened unless it is the tool's own.
  struct ShownPaths {
    bool sharesToolsRoot = false;
    FileDescriptor rootDirectory;
    std::string executable;
    std::string root;
  };

  std::optional<ShownPaths> shownPaths(ProcessEntry& process) const;
  // The view in which a path names the file `executable` is, with `rights`.
  std::unique_ptr<ProcessFileView> viewOfExecutable(ProcessEntry& process, ShownPaths shown,
                                                    const std::optional<Credentials>& rights,
                                                    const FileIdentity& executable) const;

  ApplicationFoldersOfUser applicationFolders_;
  const ThreadRights toolRights_ = callingThreadRights();
  // What the bundle lists read for earlier views gave, while their files stay as they were.
  mutable KnownBundleLists knownLists_;
  const std::optional<MountedDirectory> ownRoot_ = mountedDirectory(AT_FDCWD, "/");
  // The tool's own descriptor table, through which each Info.plist is reopened for reading.
  const FileDescriptor ownDescriptors_{::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)};
};

// The files of the recording processes that one listing holds, by pid, as the owner lookup asks
// for them: a pid that the listing does not hold has no view, since it could name a process that
// is not the client. A view goes before the processes it was opened from.
class HeldProcessFiles final : public ProcessFiles {
 public:
  HeldProcessFiles(ProcProcessFiles& files, const HeldProcesses& processes)
      : files_(files), processes_(processes) {}

  std::unique_ptr<ProcessFileView> open(std::int32_t pid) override;

 private:
  ProcProcessFiles& files_;
  const HeldProcesses& processes_;
};

}  // namespace audiosnap
