#pragma once

#include <string>
#include <string_view>

#include "platform/linux/file_descriptor.h"

namespace audiosnap {

// Opens absolute paths as one process sees them: below its root directory (/proc/PID/root), so
// that its mount namespace decides which file a path names, and an absolute symbolic link or a
// ".." met on the way stays inside that root, as it does for the process.
class ProcessRoot {
 public:
  // Until a root is entered, paths open in the tool's own view.
  void enter(FileDescriptor root) { root_ = std::move(root); }
  void leave() { root_.reset(); }

  // `flags` as for open(2), without O_CREAT. On failure the descriptor is invalid and errno
  // tells why.
  FileDescriptor open(const std::string& path, int flags) const;

 private:
  FileDescriptor root_;
};

// `path` opened below the directory `root` as if `root` were "/": with openat2 and
// RESOLVE_IN_ROOT where the kernel offers it, else with openInRootStepwise.
FileDescriptor openInRoot(int root, const std::string& path, int flags);

// The same resolution one component at a time, for kernels without openat2 (before 5.6) or with a
// filter that refuses it: every symbolic link is read and followed, from `root` when it is
// absolute; ".." never climbs above `root`; more than 40 links fail with ELOOP.
FileDescriptor openInRootStepwise(int root, std::string_view path, int flags);

}  // namespace audiosnap
