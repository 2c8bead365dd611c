#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/file_identity.h"
#include "platform/linux/process_table.h"
#include "platform/linux/recorder_rights.h"
#include "platform/posix/file_descriptor.h"

namespace audiosnap {

// The mount table (a mountinfo text) of the mount namespace in which a view's paths open; none
// when it cannot be read.
using MountTable = std::function<std::optional<std::string>()>;

// The tool's own: /proc/self/mountinfo.
std::optional<std::string> ownMountTable();

// Opens absolute paths as one process sees them: below its root directory (/proc/PID/root), so
// that its mount namespace decides which file a path names, and an absolute symbolic link or a
// ".." met on the way stays inside that root, as it does for the process. Every open is checked
// against the process's own credentials, so that a process cannot make the tool, often root,
// reach a file that it could not reach itself. No path goes into a file system that a process
// serves (served_file_systems.h): a look there could wait for as long as that process lets it.
class PathOpener {
 public:
  // Paths open in the tool's own view with the tool's own rights.
  PathOpener() = default;
  // Paths open below `root`, the process's root directory, or in the tool's own view when it is
  // invalid; either way with `credentials`, the process's rights, or with the tool's own when
  // there are none (where those reach no further than the process's: see narrowerThan). Either
  // view refuses the links of /proc that lead to a file by the kernel's own means.
  // `ownDescriptors`, when not -1, is the tool's /proc/self/fd, borrowed for as long as this
  // lives, so that reopen looks up one name instead of a path of four. `mounts` is the mount
  // table of the process's mount namespace, read where a path crosses into another mount or
  // starts below `root`.
  PathOpener(FileDescriptor root, std::optional<Credentials> credentials, int ownDescriptors = -1,
             MountTable mounts = ownMountTable)
      : root_(std::move(root)),
        credentials_(std::move(credentials)),
        ownDescriptors_(ownDescriptors),
        mounts_(std::move(mounts)) {}

  // `flags` as for open(2), without O_CREAT. On failure the descriptor is invalid and errno
  // tells why.
  FileDescriptor open(const std::string& path, int flags) const;

  // The file that `file`, an O_PATH descriptor, stands for, opened anew with `flags` and the same
  // rights as open: so that its type can be checked before it is opened for reading.
  FileDescriptor reopen(const FileDescriptor& file, int flags) const;

  // What reading a small file gave: its bytes, no such file (nor the directory it would be in),
  // or a file that is there but is not read (refused, unreadable, not regular, too large).
  enum class FileRead { contents, missing, unusable };

  // Reads the regular file at `path`, of at most `limit` bytes, as open opens it; `bytesRead` is
  // what was read, the bytes that a file which outgrew the limit while it was read included.
  // Anything but a regular file is never opened for reading: opening a device, a FIFO or a socket
  // can act (a terminal allocated at /dev/ptmx, a writer woken on a FIFO). Nor is a regular file
  // waited on: one that another process holds a lease on is unusable.
  FileRead readRegularFile(const std::string& path, std::size_t limit, std::string& contents,
                           std::size_t& bytesRead) const;

  // readRegularFile in two steps, so that what a look shows can decide whether the file need be
  // read. First the file at `path` is found, as open opens it but not for reading (O_PATH), and
  // `status` is what statx showed of it: `contents` when it is a regular file of at most `limit`
  // bytes, with `location` holding it.
  FileRead lookAtRegularFile(const std::string& path, std::size_t limit, FileDescriptor& location,
                             struct statx& status) const;
  // Then that file, opened anew for reading, is read as readRegularFile reads it.
  FileRead readLookedAt(const FileDescriptor& location, const struct statx& status,
                        std::size_t limit, std::string& contents, std::size_t& bytesRead) const;

  // The rights with which files open: none for the tool's own.
  const std::optional<Credentials>& credentials() const { return credentials_; }

 private:
  FileDescriptor root_;
  std::optional<Credentials> credentials_;
  int ownDescriptors_ = -1;
  MountTable mounts_ = ownMountTable;
};

// `path` opened below the directory `root` as if `root` were "/": with openat2 and
// RESOLVE_IN_ROOT where the kernel offers it, else with openInRootStepwise. `mounts` is the mount
// table of the namespace `root` lies in: the root's mount must be one the tool may look into, and
// so must each mount the path crosses into, which openInRootStepwise then checks.
FileDescriptor openInRoot(int root, const std::string& path, int flags,
                          const MountTable& mounts = ownMountTable);

// The same resolution one component at a time, for kernels without openat2 (before 5.6) or with a
// filter that refuses it, and for a path that crosses into another mount: every symbolic link is
// read and followed, from `root` when it is absolute; ".." never climbs above `root`; more than 40
// links fail with ELOOP, and so does a link of /proc that leads to a file by the kernel's own
// means (a process's fd/, cwd, root, exe), which openat2 refuses as well. Each step into another
// mount than the last one's, `root`'s own included, goes on only where `mounts` lists that mount
// and a process does not serve it (EACCES otherwise); what the kernel holds of each step is asked
// without asking its file system.
FileDescriptor openInRootStepwise(int root, std::string_view path, int flags,
                                  const MountTable& mounts = ownMountTable);

// `path` opened as the tool itself resolves it, but for the links of /proc that lead to a file by
// the kernel's own means (a process's fd/, cwd, root, exe), which it refuses with ELOOP: with
// openat2 and RESOLVE_NO_MAGICLINKS where the kernel offers it, and no mount crossed but the
// tool's root's; else (no openat2, or a path that crosses into another mount) with
// openInRootStepwise below "/" and the tool's own mount table.
FileDescriptor openInOwnRoot(const std::string& path, int flags);

}  // namespace audiosnap
