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
