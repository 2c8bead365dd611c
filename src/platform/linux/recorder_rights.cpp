#include "platform/linux/recorder_rights.h"

#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace audiosnap {
namespace {

constexpr std::uint32_t capabilityBit(int capability) {
  return std::uint32_t{1} << capability;
}

// The calling thread's effective capabilities among the first 32, which hold all those that
// matter here.
std::optional<std::uint32_t> readEffectiveCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
  if (::syscall(SYS_capget, &header, data.data()) != 0) return std::nullopt;
  return data[0].effective;
}

// All of them when they cannot be read: where the question is what the tool may reach.
std::uint32_t effectiveCapabilities() {
  return readEffectiveCapabilities().value_or(~std::uint32_t{0});
}

// Those that pass over file permissions.
constexpr std::uint32_t kFileOverrides =
    capabilityBit(CAP_DAC_OVERRIDE) | capabilityBit(CAP_DAC_READ_SEARCH);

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

}  // namespace

std::optional<Credentials> threadCredentials() {
  std::optional<std::vector<gid_t>> groups = threadGroups();
  if (!groups) return std::nullopt;
  return Credentials{currentFilesystemUser(), currentFilesystemGroup(), std::move(*groups)};
}

ThreadRights callingThreadRights() {
  const std::optional<std::uint32_t> capabilities = readEffectiveCapabilities();
  const bool root = currentFilesystemUser() == 0;
  // Unknown capabilities reach everywhere, but never read as root: that would spare a switch.
  return {root || !capabilities ||
              (*capabilities & (kFileOverrides | capabilityBit(CAP_SYS_PTRACE))) != 0,
          root && capabilities && (*capabilities & kFileOverrides) != 0, threadCredentials()};
}

bool reachesAsFarAsTheThread(const ThreadRights& rights, uid_t effectiveUser) {
  return rights.readsAsRoot && effectiveUser == 0;
}

std::optional<Credentials> narrowerThan(const ThreadRights& rights,
                                        const Credentials& credentials) {
  if (!rights.reachBeyondItsUser) return std::nullopt;
  Credentials wanted = credentials;
  std::sort(wanted.groups.begin(), wanted.groups.end());
  // Unknown own groups cannot be compared: the switch decides, and refuses if it must.
  if (rights.own == wanted) return std::nullopt;
  return wanted;
}

FilesystemIdentity::FilesystemIdentity(const Credentials& credentials) {
  // Without its own groups known, the tool could not restore them.
  std::optional<Credentials> own = threadCredentials();
  if (!own) return;
  own_ = std::move(*own);
  std::vector<gid_t> wanted = credentials.groups;
  std::sort(wanted.begin(), wanted.end());
  if (own_.filesystemUser == credentials.filesystemUser &&
      own_.filesystemGroup == credentials.filesystemGroup && own_.groups == wanted) {
    holds_ = true;
    return;
  }
  // A tool that is not root and passes over no file permission cannot change its ids, and need
  // not: it reads no more than its own user could, and without CAP_SYS_PTRACE the kernel gives it
  // the root and executable only of processes that run as that user.
  if (own_.filesystemUser != 0 &&
      (effectiveCapabilities() & (kFileOverrides | capabilityBit(CAP_SYS_PTRACE))) == 0) {
    holds_ = true;
    return;
  }
  if (!setThreadGroups(wanted)) return;
  groupsChanged_ = true;
  groupChanged_ = true;
  ::setfsgid(credentials.filesystemGroup);
  userChanged_ = true;
  ::setfsuid(credentials.filesystemUser);
  // Leaving fsuid 0 drops the capabilities that pass over file permissions; a tool that held them
  // with another fsuid keeps them, and then reads more than the recorder could.
  holds_ = currentFilesystemUser() == credentials.filesystemUser &&
           currentFilesystemGroup() == credentials.filesystemGroup && threadGroups() == wanted &&
           (credentials.filesystemUser == 0 || (effectiveCapabilities() & kFileOverrides) == 0);
}

FilesystemIdentity::~FilesystemIdentity() {
  if (userChanged_) ::setfsuid(own_.filesystemUser);
  if (groupChanged_) ::setfsgid(own_.filesystemGroup);
  if (groupsChanged_) setThreadGroups(own_.groups);
}

}  // namespace audiosnap
