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

#include "platform/linux/mount_table.h"
#include "platform/linux/proc_file.h"
#include "platform/linux/served_file_systems.h"
#include "platform/posix/bounded_read.h"

namespace audiosnap {
namespace {

constexpr int kMaxSymbolicLinks = 40;  // as the kernel allows in one lookup
constexpr int kStepFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// What the kernel holds of a step's file: its type and the mount it lies on.
struct Step {
  mode_t type = 0;
  std::optional<std::uint64_t> mount;  // none before Linux 5.8
};

// Asked without waiting on the file's file system (AT_STATX_DONT_SYNC): one that a process serves
// would otherwise be asked, and could keep the look waiting.
std::optional<Step> stepOf(int fd) {
  struct statx status {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
              STATX_TYPE | STATX_MNT_ID, &status) != 0 ||
      (status.stx_mask & STATX_TYPE) == 0) {
    return std::nullopt;
  }
  Step step{static_cast<mode_t>(status.stx_mode & S_IFMT), std::nullopt};
  if ((status.stx_mask & STATX_MNT_ID) != 0) step.mount = status.stx_mnt_id;
  return step;
}

// Which mounts one walk may go into, each mount table read at the first step that needs it.
class MountGate {
 public:
  explicit MountGate(const MountTable& mounts) : mounts_(mounts) {}

  // Whether a step from a file on `from` may go on to one on `to`: the same mount, or one that a
  // table lists and no process serves. The view's own table may not list it (a process under
  // chroot sees no mount above its root), and then the tool's may. Listed in neither, it may have
  // gone or lie in a namespace that neither shows, and nothing says what serves it; without
  // mount ids nothing tells. Neither is entered.
  bool mayEnter(const std::optional<std::uint64_t>& from, const std::optional<std::uint64_t>& to) {
    if (!to) return false;
    if (from == to) return true;
    if (!viewTable_) viewTable_ = mounts_();
    std::optional<bool> may = *viewTable_ ? mayLookInto(**viewTable_, *to) : std::nullopt;
    if (!may) {
      if (!ownTable_) ownTable_ = ownMountTable();
      may = *ownTable_ ? mayLookInto(**ownTable_, *to) : std::nullopt;
    }
    return may.value_or(false);
  }

 private:
  const MountTable& mounts_;
  std::optional<std::optional<std::string>> viewTable_;
  std::optional<std::optional<std::string>> ownTable_;
};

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

std::optional<std::string> ownMountTable() {
  return procFile(AT_FDCWD, "/proc/self/mountinfo", kMaxMountInfoBytes, FileEnd::atReportedSize);
}

FileDescriptor PathOpener::open(const std::string& path, int flags) const {
  return openWithRights(credentials_, [&] {
    if (!root_.valid()) return openInOwnRoot(path, flags);
    return openInRoot(root_.get(), path, flags, mounts_);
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

namespace {

// openInRootStepwise with `gate`, which may have read the mount tables already.
FileDescriptor walkStepwise(int root, std::string_view path, int flags, MountGate& gate) {
  const std::optional<Step> rootStep = stepOf(root);
  if (!rootStep || !gate.mayEnter(std::nullopt, rootStep->mount)) return failWith(EACCES);
  const std::optional<FileIdentity> rootFile = fileIdentity(root);
  if (!rootFile) return {};
  FileDescriptor current(::openat(root, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return {};
  std::optional<std::uint64_t> currentMount = rootStep->mount;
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
        FileDescriptor parent(::openat(current.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!parent.valid()) return {};
        const std::optional<Step> step = stepOf(parent.get());
        if (!step || !gate.mayEnter(currentMount, step->mount)) return failWith(EACCES);
        current = std::move(parent);
        currentMount = step->mount;
      }
      continue;
    }
    FileDescriptor next(::openat(current.get(), name.c_str(), kStepFlags));
    if (!next.valid()) return {};
    const std::optional<Step> step = stepOf(next.get());
    if (!step) return {};
    // A mount point leads onto the mounted file system's root without asking it; nothing is
    // looked up there, nor the root itself looked at, before its mount is judged.
    if (!gate.mayEnter(currentMount, step->mount)) return failWith(EACCES);
    if (S_ISLNK(step->type)) {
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
        currentMount = rootStep->mount;
      }
      continue;
    }
    if (last && position == pending.size()) {
      // The file judged, not whatever the name leads to by now: a mount made over it since
      // would lead the open into that.
      if ((flags & O_PATH) != 0) {
        if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(step->type)) return failWith(ENOTDIR);
        return next;
      }
      char reopened[32];
      std::snprintf(reopened, sizeof reopened, "/proc/self/fd/%d", next.get());
      return FileDescriptor(::open(reopened, flags & ~O_NOFOLLOW));
    }
    if (!S_ISDIR(step->type)) return failWith(ENOTDIR);
    current = std::move(next);
    currentMount = step->mount;
  }
}

}  // namespace

FileDescriptor openInRoot(int root, const std::string& path, int flags, const MountTable& mounts) {
  // The walk below starts on the root's mount, which may be any of the process's.
  MountGate gate(mounts);
  const std::optional<Step> start = stepOf(root);
  if (!start || !gate.mayEnter(std::nullopt, start->mount)) return failWith(EACCES);
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  // EAGAIN: a rename or mount elsewhere raced with a "..", and the kernel asks for another try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
    if (errno != EAGAIN) break;
  }
  // EXDEV: the path crosses into another mount, which must be judged before anything is looked
  // up in it. A seccomp filter that does not know the call answers ENOSYS or EPERM.
  if (errno != EXDEV && errno != ENOSYS && errno != EPERM) return {};
  return walkStepwise(root, path, flags, gate);
}

FileDescriptor openInOwnRoot(const std::string& path, int flags) {
  // The tool's own root's mount is no user's, and a path that stays on it needs no other look.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags);
  how.resolve = RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
  if (errno != EXDEV && errno != ENOSYS && errno != EPERM) return {};
  const FileDescriptor root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) return {};
  return openInRootStepwise(root.get(), path, flags, ownMountTable);
}

FileDescriptor openInRootStepwise(int root, std::string_view path, int flags,
                                  const MountTable& mounts) {
  MountGate gate(mounts);
  return walkStepwise(root, path, flags, gate);
}

}  // namespace audiosnap
