/*
 * Turns what statx or a /proc namespace link shows into small values that can be compared with ==.
 * Both file lookups share one statx helper and differ only in how they name the file: by an open
 * descriptor with an empty path, or by a path. Failures come back as none, so callers never
 * compare a half-filled identity.
 */
#include "platform/linux/file_identity.h"

#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string_view>

namespace audiosnap {

namespace {

std::optional<FileIdentity> identityAt(int directory, const char* path, int flags) {
  struct statx status {};
  // The returned mask is checked as well, because statx can succeed without having filled in a
  // field that was asked for.
  if (::statx(directory, path, flags | AT_STATX_DONT_SYNC, STATX_INO, &status) != 0 ||
      (status.stx_mask & STATX_INO) == 0) {
    return std::nullopt;
  }
  return FileIdentity{::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
}

}  // namespace

std::optional<FileIdentity> fileIdentity(int fd) {
  return identityAt(fd, "", AT_EMPTY_PATH);
}

std::optional<FileIdentity> fileIdentityAt(int directory, const char* path) {
  return identityAt(directory, path, 0);
}

std::optional<MountedDirectory> mountedDirectory(int directory, const char* path) {
  struct statx status {};
  constexpr unsigned kWanted = STATX_INO | STATX_MNT_ID;
  if (::statx(directory, path, AT_STATX_DONT_SYNC, kWanted, &status) != 0 ||
      (status.stx_mask & kWanted) != kWanted) {
    return std::nullopt;
  }
  return MountedDirectory{status.stx_mnt_id,
                          {::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino}};
}

std::optional<FileIdentity> namespaceOfLink(int directory, const char* path) {
  std::array<char, 64> link{};
  const ssize_t length = ::readlinkat(directory, path, link.data(), link.size());
  // A text that fills the whole buffer may have been cut short by readlinkat, so it counts as
  // unreadable.
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
  std::string_view text(link.data(), static_cast<std::size_t>(length));
  const std::size_t open = text.find(":[");
  if (open == std::string_view::npos || !text.ends_with(']')) return std::nullopt;
  // For "user:[4026531837]", 17 characters with open at 4, this takes 17 - 4 - 3 = 10 characters
  // from position 6: the digits alone.
  text = text.substr(open + 2, text.size() - open - 3);
  ino_t inode = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), inode);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return FileIdentity{0, inode};
}

}  // namespace audiosnap
