#pragma once

#include <fcntl.h>

#include <memory>
#include <optional>
#include <string>

#include "inventory/process_files.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/process_table.h"
#include "platform/linux/recorder_rights.h"

namespace audiosnap {

// A recording process's files as it sees them. Its view is chosen when it is opened: the path
// that /proc/PID/exe shows, in the view in which that path names the executable, below the
// process's root or in the tool's own; a path that names it in neither is no path, unless the
// kernel marks the executable removed. Each view has its own root and its own bound on the bundles
// it opens (BundleBudget).
//
// The owner lookup asks by pid alone, so a pid has a view only when the current poll confirmed it
// as the process of a client; any other pid could name a process that is not the client.
//
// Timing: `processes` knows the confirmed processes only within a poll, from the moment the audio
// service lists its processes (ServerViewAudioService's size query of the process list) to the
// end of that poll (its forgetView, which the poll's release scope calls: platform.cpp). So open
// gives a view only within that span, as listAudioProcesses asks, after the list and before the
// poll ends; at any other time every pid has none. A view borrows the poll's handle of the
// process and must go before the poll ends.
class ProcProcessFiles final : public ProcessFiles {
 public:
  explicit ProcProcessFiles(ConfirmedProcesses& processes) : processes_(processes) {}

  std::unique_ptr<ProcessFileView> open(std::int32_t pid) override;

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

  ConfirmedProcesses& processes_;
  const ThreadRights toolRights_ = callingThreadRights();
  const std::optional<MountedDirectory> ownRoot_ = mountedDirectory(AT_FDCWD, "/");
  // The tool's own descriptor table, through which each Info.plist is reopened for reading.
  const FileDescriptor ownDescriptors_{::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC)};
};

}  // namespace audiosnap
