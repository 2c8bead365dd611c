#include "platform/linux/recorder_rights.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "platform/linux/process_table.h"

namespace audiosnap {
namespace {

constexpr CapabilitySet capabilityBit(int capability) {
  return CapabilitySet{1} << capability;
}

// The calling thread's capability sets, as the kernel lays them out: effective, permitted and
// inheritable of the first 32, then of the next 32.
using CapabilitySets = std::array<std::uint32_t, 6>;

bool readCapabilitySets(CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    sets[3 * i] = data[i].effective;
    sets[3 * i + 1] = data[i].permitted;
    sets[3 * i + 2] = data[i].inheritable;
  }
  return true;
}

// Sets the calling thread's capabilities (capset changes only the caller's when given pid 0).
bool writeCapabilitySets(const CapabilitySets& sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = {sets[3 * i], sets[3 * i + 1], sets[3 * i + 2]};
  }
  return ::syscall(SYS_capset, &header, data.data()) == 0;
}

// The calling thread's effective capabilities among the first 32.
std::optional<CapabilitySet> readEffectiveCapabilities() {
  CapabilitySets sets{};
  if (!readCapabilitySets(sets)) return std::nullopt;
  return sets[0];
}

// All of them when they cannot be read: where the question is what the tool may reach.
CapabilitySet effectiveCapabilities() {
  return readEffectiveCapabilities().value_or(~CapabilitySet{0});
}

// glibc's setgroups() changes the groups of every thread of the process, by signalling each one;
// the system call changes only the calling thread's, as setfsuid and setfsgid do.
bool setThreadGroups(const std::vector<gid_t>& groups) {
#ifdef SYS_setgroups32
  constexpr long kSetGroups = SYS_setgroups32;  // 32-bit ids where the plain call takes 16-bit
#else
  constexpr long kSetGroups = SYS_setgroups;
#endif
  return ::syscall(kSetGroups, groups.size(), groups.data()) == 0;
}

std::optional<std::vector<gid_t>> threadGroups() {
  const int count = ::getgroups(0, nullptr);
  if (count < 0) return std::nullopt;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  if (got < 0) return std::nullopt;
  groups.resize(static_cast<std::size_t>(got));
  std::sort(groups.begin(), groups.end());
  return groups;
}

// setfsuid and setfsgid give no error: with an id that cannot be valid they change nothing and
// return the current one.
uid_t currentFilesystemUser() {
  return static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1)));
}
gid_t currentFilesystemGroup() {
  return static_cast<gid_t>(::setfsgid(static_cast<gid_t>(-1)));
}

// The calling thread's credentials, with `effective` its effective capabilities.
std::optional<Credentials> threadCredentialsWith(CapabilitySet effective) {
  std::optional<std::vector<gid_t>> groups = threadGroups();
  if (!groups) return std::nullopt;
  return Credentials{currentFilesystemUser(), currentFilesystemGroup(), std::move(*groups),
                     effective & kFileOverrideCapabilities};
}

// Whether a thread with this filesystem uid and these effective capabilities (none: unknown)
// reaches beyond its user's own files and processes: it is root or holds a capability that passes
// over file permissions or reaches other users' processes. One that does not is never worth
// switching: it reads no more than its own user could, and without CAP_SYS_PTRACE the kernel
// gives it the root and executable only of processes that run as that user.
bool reachesBeyondItsUser(uid_t filesystemUser, std::optional<CapabilitySet> effective) {
  return filesystemUser == 0 || !effective ||
         (*effective & (kFileOverrideCapabilities | capabilityBit(CAP_SYS_PTRACE))) != 0;
}

std::optional<FileIdentity> ownUserNamespace() {
  return namespaceOfLink(AT_FDCWD, "/proc/self/ns/user");
}

// `held`, capabilities the recorder was just seen to hold, where they count: none unless the
// recorder runs in the tool's user namespace, looked at after they were read, so that a recorder
// that moved to a namespace of its own before they were read is seen there.
CapabilitySet countingOverrides(const ThreadRights& tool, ProcessEntry& recorder,
                                CapabilitySet held) {
  if (held == 0) return 0;
  const std::optional<FileIdentity> space = recorder.userNamespace();
  return tool.userNamespace && space == tool.userNamespace ? held : 0;
}

}  // namespace

static_assert(kFileOverrideCapabilities ==
              (capabilityBit(CAP_DAC_OVERRIDE) | capabilityBit(CAP_DAC_READ_SEARCH)));

std::optional<Credentials> threadCredentials() {
  const std::optional<CapabilitySet> capabilities = readEffectiveCapabilities();
  if (!capabilities) return std::nullopt;
  return threadCredentialsWith(*capabilities);
}

ThreadRights callingThreadRights() {
  return {reachesBeyondItsUser(currentFilesystemUser(), readEffectiveCapabilities()),
          threadCredentials(), ownUserNamespace()};
}

std::optional<Credentials> narrowerThan(const ThreadRights& rights,
                                        const Credentials& credentials) {
  if (!rights.reachBeyondItsUser) return std::nullopt;
  Credentials wanted = credentials;
  std::sort(wanted.groups.begin(), wanted.groups.end());
  wanted.fileOverrides &= kFileOverrideCapabilities;
  // Unknown own rights cannot be compared: the switch decides, and refuses if it must.
  const std::optional<Credentials>& own = rights.own;
  if (own && own->filesystemUser == wanted.filesystemUser &&
      own->filesystemGroup == wanted.filesystemGroup && own->groups == wanted.groups &&
      (own->fileOverrides & ~wanted.fileOverrides) == 0) {
    return std::nullopt;
  }
  return wanted;
}

std::optional<OpeningRights> openingRights(const ThreadRights& tool, ProcessEntry& recorder) {
  if (!tool.reachBeyondItsUser) return OpeningRights{};
  // Either capability passing over file permissions lets its holder search every directory and
  // read every file, whatever its ids: a recorder that holds each one the tool holds reads all
  // that the tool reads, and its status file, the costliest read of a lookup, is not read.
  const CapabilitySet toolOverrides = tool.own ? tool.own->fileOverrides : 0;
  if (toolOverrides != 0) {
    const std::optional<CapabilitySet> held = recorder.fileOverrides();
    if (held && (toolOverrides & ~countingOverrides(tool, recorder, *held)) == 0) {
      return OpeningRights{};
    }
  }
  std::optional<Credentials> credentials = recorder.credentials();
  if (!credentials) return std::nullopt;
  credentials->fileOverrides = countingOverrides(tool, recorder, credentials->fileOverrides);
  return OpeningRights{narrowerThan(tool, *credentials)};
}

FilesystemIdentity::FilesystemIdentity(const Credentials& credentials) {
  // Without its own rights known, the tool could not restore them.
  if (!readCapabilitySets(ownCapabilities_)) return;
  std::optional<Credentials> own = threadCredentialsWith(ownCapabilities_[0]);
  if (!own) return;
  own_ = std::move(*own);
  std::vector<gid_t> wanted = credentials.groups;
  std::sort(wanted.begin(), wanted.end());
  const bool sameIds = own_.filesystemUser == credentials.filesystemUser &&
                       own_.filesystemGroup == credentials.filesystemGroup && own_.groups == wanted;
  // A thread that reaches no further than its user cannot change its ids, and need not.
  if (!sameIds && !reachesBeyondItsUser(own_.filesystemUser, ownCapabilities_[0])) {
    holds_ = true;
    return;
  }
  // Only what differs changes: a tool whose ids are the recorder's may lack the right to set any.
  if (own_.groups != wanted) {
    if (!setThreadGroups(wanted)) return;
    groupsChanged_ = true;
  }
  if (own_.filesystemGroup != credentials.filesystemGroup) {
    groupChanged_ = true;
    ::setfsgid(credentials.filesystemGroup);
  }
  if (own_.filesystemUser != credentials.filesystemUser) {
    userChanged_ = true;
    ::setfsuid(credentials.filesystemUser);
  }
  if (currentFilesystemUser() != credentials.filesystemUser ||
      currentFilesystemGroup() != credentials.filesystemGroup || threadGroups() != wanted) {
    return;
  }
  // Leaving fsuid 0 drops the capabilities that pass over file permissions, but a thread keeps
  // them with any other change, and a recorder may lack them with the tool's very ids (root that
  // dropped them, root in a user namespace of its own, a tool given one as a file capability).
  // The thread holds those the recorder holds, as far as it is permitted them: lowering the
  // effective set needs no privilege, and raising it nothing beyond the permitted set.
  CapabilitySets sets{};
  if (!readCapabilitySets(sets)) return;
  const CapabilitySet effective = (sets[0] & ~kFileOverrideCapabilities) |
                                  (credentials.fileOverrides & sets[1] & kFileOverrideCapabilities);
  if (effective != sets[0]) {
    sets[0] = effective;
    capabilitiesChanged_ = true;
    if (!writeCapabilitySets(sets)) return;
  }
  holds_ = (effectiveCapabilities() & kFileOverrideCapabilities & ~credentials.fileOverrides) == 0;
}

FilesystemIdentity::~FilesystemIdentity() {
  if (userChanged_) ::setfsuid(own_.filesystemUser);
  if (groupChanged_) ::setfsgid(own_.filesystemGroup);
  if (groupsChanged_) setThreadGroups(own_.groups);
  // Coming back to fsuid 0 raises every file capability the thread is permitted, which may be
  // more than it held: its sets as they were put back exactly what it held.
  if (userChanged_ || capabilitiesChanged_) writeCapabilitySets(ownCapabilities_);
}

}  // namespace audiosnap
