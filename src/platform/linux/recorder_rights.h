#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/credentials.h"
#include "platform/linux/file_identity.h"
#include "platform/linux/process_table.h"

namespace audiosnap {

// The calling thread's own; none when its groups or its capabilities cannot be read.
std::optional<Credentials> threadCredentials();

// What the calling thread's file accesses reach, read once: the tool's own rights do not change
// while it runs, and reading them costs system calls at every recording process.
struct ThreadRights {
  // It is root or holds a capability that passes over file permissions or reaches other users'
  // processes. A thread that does not is never worth switching (recorder_rights.cpp,
  // reachesBeyondItsUser, which FilesystemIdentity asks too).
  bool reachBeyondItsUser = false;
  std::optional<Credentials> own;  // none when its groups or capabilities cannot be read
  // The user namespace the tool runs in (/proc/self/ns/user, as namespaceOfLink reads it), the
  // only one in which a recorder's capabilities reach what the tool's would; none when it cannot
  // be looked at. Only a process itself moves to another (setns, unshare), and the tool never
  // does.
  std::optional<FileIdentity> userNamespace;
};

ThreadRights callingThreadRights();

// `credentials` when file accesses with them could reach less than `rights`: other ids or groups,
// or fewer of the capabilities that pass over file permissions than the thread holds. None when
// the thread reaches no further than its user, or no further than `credentials`, so that the
// many opens of one owner lookup need no switch at all in the usual case.
std::optional<Credentials> narrowerThan(const ThreadRights& rights, const Credentials& credentials);

// The rights with which the tool opens the files of a recorder, held by the poll.
struct OpeningRights {
  // The recorder's credentials where the tool's own could reach further (narrowerThan); none
  // where they could not, and the tool's own serve.
  std::optional<Credentials> narrowed;
};

// Whose rights the recorder's files are opened with: its own, its ids and groups and the
// capabilities passing over file permissions that it holds, wherever the tool's reach further.
// Its capabilities count only in the tool's user namespace: in one of its own they pass over the
// permissions only of files whose owners that namespace maps.
// A tool that reaches no further than its user (not root, no such capability) needs not even
// read the recorder's credentials. None when they cannot be read: then nothing may be opened.
std::optional<OpeningRights> openingRights(const ThreadRights& tool, ProcessEntry& recorder);

// For as long as it lives, the calling thread's file accesses are checked against `credentials`
// instead of the tool's own, so that the tool, often root, reads a recorder's files only as far
// as the recorder could itself: its ids and groups where they differ, and the thread's effective
// set without the capabilities passing over file permissions that the recorder lacks. The tool's
// own are restored when it goes.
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
  bool capabilitiesChanged_ = false;
  // The thread's capability sets as they were, to be restored exactly (kernel's layout).
  std::array<std::uint32_t, 6> ownCapabilities_{};
  bool holds_ = false;
};

}  // namespace audiosnap
