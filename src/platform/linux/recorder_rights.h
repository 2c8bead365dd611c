#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

namespace audiosnap {

// What the kernel checks a process's file accesses against: its filesystem uid and gid and its
// supplementary groups.
struct Credentials {
  uid_t filesystemUser = 0;
  gid_t filesystemGroup = 0;
  std::vector<gid_t> groups;
  bool operator==(const Credentials&) const = default;
};

// The calling thread's own; none when its groups cannot be read.
std::optional<Credentials> threadCredentials();

// What the calling thread's file accesses reach, read once: the tool's own rights do not change
// while it runs, and reading them costs system calls at every recording process.
struct ThreadRights {
  // It is root or holds a capability that passes over file permissions or reaches other users'
  // processes. A thread that does not is never worth switching, as FilesystemIdentity explains.
  bool reachBeyondItsUser = false;
  // Its filesystem uid is 0 and it holds a capability that passes over the permissions to search
  // directories and read files (CAP_DAC_OVERRIDE or CAP_DAC_READ_SEARCH).
  bool readsAsRoot = false;
  std::optional<Credentials> own;  // none when its groups cannot be read
};

ThreadRights callingThreadRights();

// Whether file accesses of a process with this effective uid may reach what the thread's own
// reach, whatever its other ids and groups, so that those need not even be read: uid 0 on a
// thread that reads as root. Such a process takes filesystem uid 0 whenever it likes (setfsuid
// accepts any of its own uids), and a switch that keeps the filesystem uid 0 keeps the
// capabilities that pass over file permissions, the groups then never asked.
bool reachesAsFarAsTheThread(const ThreadRights& rights, uid_t effectiveUser);

// `credentials` when file accesses with them could reach less than `rights`; none when they are
// the thread's own or the thread reaches no further than its user, so that the many opens of one
// owner lookup need no switch at all in the usual case.
std::optional<Credentials> narrowerThan(const ThreadRights& rights, const Credentials& credentials);

// For as long as it lives, the calling thread's file accesses are checked against `credentials`
// instead of the tool's own, so that the tool, often root, reads a recorder's files only as far
// as the recorder could itself; the tool's own are restored when it goes.
//
// Only the calling thread changes: the tool does all of its work on one thread, and none of the
// sound server library's threads opens a file meanwhile.
class FilesystemIdentity {
 public:
  explicit FilesystemIdentity(const Credentials& credentials);
  ~FilesystemIdentity();
  FilesystemIdentity(const FilesystemIdentity&) = delete;
  FilesystemIdentity& operator=(const FilesystemIdentity&) = delete;

  // False when the switch failed: then nothing may be opened for the recorder, since the tool's
  // own rights could reach what the recorder's do not.
  bool holds() const { return holds_; }

 private:
  Credentials own_;
  bool groupsChanged_ = false;
  bool groupChanged_ = false;
  bool userChanged_ = false;
  bool holds_ = false;
};

}  // namespace audiosnap
