#pragma once

#include <sys/types.h>

#include <climits>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/credentials.h"
#include "platform/linux/file_identity.h"
#include "platform/posix/file_descriptor.h"

namespace audiosnap {

// Room for a path that the kernel shows as a link's target (/proc/PID/exe and root, a symbolic
// link met on the way down a path) and its zero byte: a longer path names no file that any call
// the tool makes can open, so a link that does not fit is no path.
constexpr std::uint32_t kLinkTargetBufferSize = PATH_MAX;

// What the kernel appends to a path that it shows once what the path named has been removed: a
// file's directory entry (as by an upgrade that replaced it, whatever other names the file still
// has), or a control group.
constexpr std::string_view kRemovedMark = " (deleted)";

// Pids from here up no Linux kernel gives (PID_MAX_LIMIT, the most that pid_max may be).
constexpr std::int32_t kPidLimit = 4 * 1024 * 1024;

// Whether some Linux kernel could give this pid to a process: the one test of a pid, wherever a
// client declares one, the server vouches for one or /proc is asked about one.
constexpr bool kernelCanGive(std::int32_t pid) {
  return pid > 0 && pid < kPidLimit;
}

// The file a process runs.
struct ExecutableFile {
  FileIdentity identity;
};

// One process, held by its /proc directory: while it is held, reads through it concern this
// process or fail once it has ended, even when its pid has come to name another process since.
class ProcessEntry {
 public:
  virtual ~ProcessEntry() = default;

  // The path of its executable as the kernel shows it (/proc/PID/exe), with the contract of
  // ProcessFileView::executablePath; kRemovedMark ends it once its directory entry is removed.
  virtual std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) = 0;

  // Whether the kernel refused to show its executable's path (EACCES, EPERM), as it does for a
  // process that may not be dumped or another user's process where the tool may not trace it:
  // the process lives and runs something, which is no sign of another program than declared.
  virtual bool executableHidden() = 0;

  // The name the kernel keeps for it (/proc/PID/comm), which the process may set itself; none
  // when it cannot be read.
  virtual std::optional<std::string> commandName() = 0;

  // The file that its executable is, whatever path names it; none when the process ended or
  // another user's process hides it.
  virtual std::optional<ExecutableFile> executableFile() = 0;

  // Its root directory, opened; invalid when it cannot be (the process ended, or another user's
  // process hides it).
  virtual FileDescriptor openRoot() = 0;

  // Where its root directory is, without opening it, looked at once for the entry; none when
  // that cannot be looked at, as for openRoot, or the kernel gives no mount id (before Linux 5.8).
  virtual std::optional<MountedDirectory> rootDirectory() = 0;

  // What its file accesses are checked against now, its capabilities as its own user namespace
  // holds them; none when the process ended.
  virtual std::optional<Credentials> credentials() = 0;

  // Of those, only the capabilities passing over file permissions that it holds in its effective
  // set: at a fraction of the cost of the status file that credentials() reads. None when they
  // cannot be read. The answer is the process's own only where a read through this entry
  // afterwards (executableFile, say) shows that it still ran, since the kernel is asked by pid.
  virtual std::optional<CapabilitySet> fileOverrides() = 0;

  // The user namespace it runs in now (/proc/PID/ns/user, as namespaceOfLink reads it), in which
  // its capabilities count; none when it cannot be looked at.
  virtual std::optional<FileIdentity> userNamespace() = 0;

  // Its control groups as /proc/PID/cgroup lists them, a line per hierarchy
  // ("ID:CONTROLLERS:PATH", "0::PATH" for the unified one), read once for the entry; none when
  // the process ended or the list is longer than any real one.
  virtual std::optional<std::string> controlGroups() = 0;

  // Its mounts as /proc/PID/mountinfo lists them, their paths from its own root; none when the
  // process ended or the list is longer than `limit`. The answer is the process's own only where
  // a read through this entry afterwards (executableFile, say) shows that it still ran.
  virtual std::optional<std::string> mountInfo(std::size_t limit) = 0;

  // Its effective uid now, without its groups: the owner of its /proc directory, which the kernel
  // shows as that uid whether or not the process may be dumped (the files inside turn root's for
  // one that may not), at a fraction of the cost of the status file that credentials() reads.
  // None when the directory cannot be looked at. The directory of a process that ended shows
  // root's uid: the answer is its own only where a read through this entry afterwards
  // (executableFile, say) shows that it still ran.
  virtual std::optional<uid_t> effectiveUser() = 0;

  // The path of its root directory as the kernel shows it, with the contract of executablePath:
  // from the tool's root where that reaches it ("/" when the process shares the tool's root),
  // else from the root of the process's mount namespace, as its executable's path is shown.
  virtual std::int32_t rootPath(char* buffer, std::uint32_t bufferSize) = 0;
};

// A process that runs in a pid namespace nested below the tool's.
struct NestedProcess {
  std::int32_t pid;           // in the tool's pid namespace
  std::int32_t innermostPid;  // in its own pid namespace, as it knows itself
};

// The processes of nested pid namespaces, as one look of the table finds them.
class NestedProcessLook {
 public:
  virtual ~NestedProcessLook() = default;

  // Each one that leads its thread group and has `innermostPid` in its innermost pid namespace,
  // every one of them read from /proc by this call or by the look's own start.
  virtual std::vector<NestedProcess> withInnermostPid(std::int32_t innermostPid) = 0;
};

// The processes of the tool's pid namespace, as /proc shows them.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;

  // The process with this pid in the tool's pid namespace, or null when there is none. Each entry
  // reads anew what it reads once; a table may keep its hold on the process for the next listing.
  virtual std::unique_ptr<ProcessEntry> open(std::int32_t pid) = 0;

  // A listing of the sound server's clients is complete: what the table kept of the processes
  // that it did not open during that listing may go.
  virtual void endListing() {}

  // The path of the executable of the process that has this pid now, as
  // ProcessEntry::executablePath gives it: for a look that need not hold the process.
  virtual std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) = 0;

  // A look at the processes that run in nested pid namespaces, for one poll: what it gives
  // stands for the moment it gives it, found through the NSpid lines of /proc/*/status.
  virtual std::unique_ptr<NestedProcessLook> lookAtNestedProcesses() = 0;
};

// The processes that one listing of the sound server's clients confirmed and holds for its poll,
// by their pid in the tool's pid namespace: while one is held, its pid reaches it even when the
// pid has come to name another process since.
using HeldProcesses = std::map<std::int32_t, std::unique_ptr<ProcessEntry>>;

}  // namespace audiosnap
