#include "platform/linux/path_opener.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "platform/posix/bounded_read.h"

namespace audiosnap {
namespace {

constexpr int kMaxSymbolicLinks = 40;  // as the kernel allows in one lookup
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

FileDescriptor failWith(int error) {
  errno = error;
  return {};
}

// What `open` opens, with the rights of `credentials` when there are any. When they cannot be
// taken on, nothing is opened: the tool's own could reach more.
template <typename Open>
FileDescriptor openWithRights(const std::optional<Credentials>& credentials, Open open) {
  if (!credentials) return open();
  FileDescriptor file;
  int error = 0;
  {
    const FilesystemIdentity identity(*credentials);
    if (!identity.holds()) {
      error = EACCES;
    } else {
      file = open();
      error = errno;
    }
  }
  errno = error;
  return file;
}

// The root directory of a procfs has this inode number.
constexpr ino_t kProcRootInode = 1;

// Whether the link `link`, found in `directory`, is one that the kernel resolves by its own means
// rather than by its text: those of /proc/PID (fd/N, cwd, root, exe, map_files/, ns/), unlike the
// plain ones at the top of /proc ("self", "mounts").
bool isMagicLink(int directory, int link) {
  struct statfs fileSystem {};
  if (::fstatfs(link, &fileSystem) != 0) return true;
  if (fileSystem.f_type != PROC_SUPER_MAGIC) return false;
  struct stat status {};
  return ::fstat(directory, &status) != 0 || status.st_ino != kProcRootInode;
}

}  // namespace

FileDescriptor PathOpener::open(const std::string& path, int flags) const {
  return openWithRights(credentials_, [&] {
    if (!root_.valid()) return openInOwnRoot(path, flags);
    return openInRoot(root_.get(), path, flags);
  });
}

FileDescriptor PathOpener::reopen(const FileDescriptor& file, int flags) const {
  // The tool's own descriptor table, reached in the tool's own view.
  char path[32];
  if (ownDescriptors_ >= 0) {
    std::snprintf(path, sizeof path, "%d", file.get());
    return openWithRights(credentials_,
                          [&] { return FileDescriptor(::openat(ownDescriptors_, path, flags)); });
  }
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", file.get());
  return openWithRights(credentials_, [&] { return FileDescriptor(::open(path, flags)); });
}

PathOpener::FileRead PathOpener::readRegularFile(const std::string& path, std::size_t limit,
                                                 std::string& contents,
                                                 std::size_t& bytesRead) const {
  bytesRead = 0;
  FileDescriptor location;
  struct statx status {};
  const FileRead found = lookAtRegularFile(path, limit, location, status);
  if (found != FileRead::contents) return found;
  return readLookedAt(location, status, limit, contents, bytesRead);
}

PathOpener::FileRead PathOpener::lookAtRegularFile(const std::string& path, std::size_t limit,
                                                   FileDescriptor& location,
                                                   struct statx& status) const {
  location = open(path, O_PATH | O_CLOEXEC);
  if (!location.valid()) {
    return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::unusable;
  }
  constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_MNT_ID;
  if (::statx(location.get(), "", AT_EMPTY_PATH, kWanted, &status) != 0 ||
      (status.stx_mask & (STATX_TYPE | STATX_SIZE)) != (STATX_TYPE | STATX_SIZE) ||
      !S_ISREG(status.stx_mode) || status.stx_size > limit) {
    return FileRead::unusable;
  }
  return FileRead::contents;
}

PathOpener::FileRead PathOpener::readLookedAt(const FileDescriptor& location,
                                              const struct statx& status, std::size_t limit,
                                              std::string& contents, std::size_t& bytesRead) const {
  bytesRead = 0;
  // The same file, whatever has been renamed since; the reopening checks the permission to read.
  // O_NONBLOCK: a file under another process's lease would keep the open waiting until that
  // process lets go or the kernel breaks the lease (lease-break-time, 45 s by default); this way
  // it fails at once, and the file counts as unusable.
  const FileDescriptor file = reopen(location, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (!file.valid()) return FileRead::unusable;
  const std::optional<std::size_t> filled =
      readWithin(file.get(), static_cast<std::size_t>(status.stx_size), limit, contents);
  if (!filled) return FileRead::unusable;
  bytesRead = *filled;
  return *filled > limit ? FileRead::unusable : FileRead::contents;
}

FileDescriptor openInRoot(int root, const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS;
  // EAGAIN: a rename or mount elsewhere raced with a "..", and the kernel asks for another try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    if (errno != EAGAIN) break;
  }
  // A seccomp filter that does not know the call answers ENOSYS or EPERM.
  if (errno != ENOSYS && errno != EPERM) return {};
  return openInRootStepwise(root, path, flags);
}

FileDescriptor openInOwnRoot(const std::string& path, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
  if (errno != ENOSYS && errno != EPERM) return {};
  const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return {};
  return openInRootStepwise(root.get(), path, flags);
}

FileDescriptor openInRootStepwise(int root, std::string_view path, int flags) {
  const std::optional<FileIdentity> rootFile = fileIdentity(root);
  if (!rootFile) return {};
  FileDescriptor current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return {};
  std::string pending(path);
  std::size_t position = 0;
  int links = 0;
  while (true) {
    while (position < pending.size() && pending[position] == '/') ++position;
    if (position == pending.size()) return FileDescriptor(::openat(current.get(), ".", flags));
    std::size_t end = pending.find('/', position);
    if (end == std::string::npos) end = pending.size();
    const std::string name = pending.substr(position, end - position);
    position = end;
    const bool last = pending.find_first_not_of('/', position) == std::string::npos;
    if (name == ".") continue;
    if (name == "..") {
      if (fileIdentity(current.get()) != rootFile) {
        current = FileDescriptor(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current.valid()) return {};
      }
      continue;
    }
    FileDescriptor next(::openat(current.get(), name.c_str(), kStepFlags));
    struct stat status {};
    if (!next.valid() || ::fstat(next.get(), &status) != 0) return {};
    if (S_ISLNK(status.st_mode)) {
      if (++links > kMaxSymbolicLinks || isMagicLink(current.get(), next.get())) {
        return failWith(ELOOP);
      }
      std::array<char, kLinkTargetBufferSize> target{};
      const ssize_t length = ::readlinkat(next.get(), "", target.data(), target.size());
      if (length <= 0) return {};
      if (static_cast<std::size_t>(length) >= target.size()) return failWith(ENAMETOOLONG);
      pending =
          std::string(target.data(), static_cast<std::size_t>(length)) + pending.substr(position);
      position = 0;
      if (target[0] == '/') {
        current = FileDescriptor(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!current.valid()) return {};
      }
      continue;
    }
    if (last && position == pending.size()) {
      // Opened again by name: should it have become a link since, O_NOFOLLOW refuses it.
      return FileDescriptor(::openat(current.get(), name.c_str(), flags | O_NOFOLLOW));
    }
    if (!S_ISDIR(status.st_mode)) return failWith(ENOTDIR);
    current = std::move(next);
  }
}

}  // namespace audiosnap
