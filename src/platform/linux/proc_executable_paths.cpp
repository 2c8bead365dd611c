#include "platform/linux/proc_executable_paths.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

namespace audiosnap {
namespace {

// Whether `path`, opened in the view `root` gives, is the file `executable`.
bool namesExecutable(const ProcessRoot& root, const char* path, const FileIdentity& executable) {
  const FileDescriptor file = root.open(path, O_PATH | O_CLOEXEC);
  struct stat status {};
  return file.valid() && ::fstat(file.get(), &status) == 0 &&
         FileIdentity{status.st_dev, status.st_ino} == executable;
}

}  // namespace

std::int32_t ProcExecutablePaths::executablePath(std::int32_t pid, char* buffer,
                                                 std::uint32_t bufferSize) {
  root_.leave();
  budget_.renew();
  ProcessEntry* const process = processes_.confirmedProcess(pid);
  if (process == nullptr) return 0;
  FileDescriptor root = process->openRoot();
  if (!root.valid()) return 0;
  const std::int32_t length = process->executablePath(buffer, bufferSize);
  if (length <= 0) return length;
  // The kernel writes the link from the reader's root (d_path) where that root reaches the
  // executable: a process in the tool's mount namespace under chroot, whether it chose its root
  // before exec or after, shows the tool's path, which below its root names another file or none;
  // one in a mount namespace of its own shows the path from that namespace's root. So the bundles
  // are opened in the view in which the path names the executable itself, and a path that names
  // it in neither gives no owner.
  // In either view, the paths open with the process's own rights.
  const std::optional<ExecutableFile> executable = process->executableFile();
  const std::optional<Credentials> credentials = process->credentials();
  if (executable && credentials) {
    root_.enter(std::move(root), *credentials);
    if (namesExecutable(root_, buffer, executable->identity)) return length;
    // No path names a removed executable, but the bundle around it mostly still stands (an
    // upgrade replaces the file while the old one runs on): the walk goes in the process's own
    // view, whose contents at that path the process chose itself when it started from there.
    if (executable->removed) return length;
    root_.enter(FileDescriptor(), *credentials);
    if (namesExecutable(root_, buffer, executable->identity)) return length;
    root_.leave();
  }
  std::memset(buffer, 0, static_cast<std::size_t>(length));
  return 0;
}

}  // namespace audiosnap
