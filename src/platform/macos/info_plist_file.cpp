#include "platform/macos/info_plist_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/posix/bounded_read.h"
#include "platform/posix/file_descriptor.h"

namespace audiosnap {
namespace {

bool isSameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// While it lasts, this thread's reads of a dataless file (one a file provider such as iCloud
// Drive has evicted, leaving only its name and size) fail instead of materialising it, which
// fetches its contents and waits for them as long as that takes. The thread's own policy comes
// back at the end.
class DatalessFilesStayDataless {
 public:
  DatalessFilesStayDataless()
      : previous_(getiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES, IOPOL_SCOPE_THREAD)),
        inForce_(previous_ >= 0 &&
                 setiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES, IOPOL_SCOPE_THREAD,
                                IOPOL_MATERIALIZE_DATALESS_FILES_OFF) == 0) {}
  ~DatalessFilesStayDataless() {
    if (inForce_ && previous_ != IOPOL_MATERIALIZE_DATALESS_FILES_OFF) {
      setiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES, IOPOL_SCOPE_THREAD, previous_);
    }
  }
  DatalessFilesStayDataless(const DatalessFilesStayDataless&) = delete;
  DatalessFilesStayDataless& operator=(const DatalessFilesStayDataless&) = delete;

  bool inForce() const { return inForce_; }

 private:
  int previous_;
  bool inForce_;
};

}  // namespace

ListFileRead readInfoPlistFile(const std::string& path, BundleBudget& budget,
                               std::string& contents) {
  // What the path names, links followed, before anything is opened: opening a FIFO without
  // O_NONBLOCK waits for a writer for as long as none comes, and opening a device can act.
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    return errno == ENOENT || errno == ENOTDIR ? ListFileRead::missing : ListFileRead::unusable;
  }
  const std::size_t limit = budget.listByteLimit();
  if (!S_ISREG(named.st_mode) || named.st_size < 0 ||
      static_cast<std::size_t>(named.st_size) > limit) {
    return ListFileRead::unusable;
  }
  // A list that could only be read by fetching it is no list: where the policy cannot be set,
  // nothing is read.
  const DatalessFilesStayDataless dataless;
  if (!dataless.inForce()) return ListFileRead::unusable;
  // Should something else take the file's place after the stat, O_NONBLOCK lets its opening
  // return at once, O_NOCTTY keeps a terminal from becoming the tool's, and the check below
  // refuses it before any read.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file.valid()) return ListFileRead::unusable;
  struct stat opened {};
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) || !isSameFile(opened, named) ||
      opened.st_size < 0 || static_cast<std::size_t>(opened.st_size) > limit) {
    return ListFileRead::unusable;
  }
  const std::optional<std::size_t> filled =
      readWithin(file.get(), static_cast<std::size_t>(opened.st_size), limit, contents);
  if (!filled) return ListFileRead::unusable;
  budget.spendBytes(*filled);
  return *filled > limit ? ListFileRead::unusable : ListFileRead::contents;
}

}  // namespace audiosnap
