#include "platform/linux/file_identity.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace audiosnap {

std::optional<FileIdentity> fileIdentity(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return fileIdentity(status);
}

std::optional<MountedDirectory> mountedDirectory(int directory, const char* path) {
  struct statx status {};
  constexpr unsigned kWanted = STATX_INO | STATX_MNT_ID;
  if (::statx(directory, path, 0, kWanted, &status) != 0 ||
      (status.stx_mask & kWanted) != kWanted) {
    return std::nullopt;
  }
  return MountedDirectory{status.stx_mnt_id,
                          {::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino}};
}

}  // namespace audiosnap
