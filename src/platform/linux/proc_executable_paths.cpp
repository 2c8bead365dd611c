#include "platform/linux/proc_executable_paths.h"

namespace audiosnap {

std::int32_t ProcExecutablePaths::executablePath(std::int32_t pid, char* buffer,
                                                 std::uint32_t bufferSize) {
  root_.leave();
  budget_.renew();
  ProcessEntry* const process = processes_.confirmedProcess(pid);
  if (process == nullptr) return 0;
  // Without its root, the path would be opened in the tool's view, where it may name another
  // file.
  FileDescriptor root = process->openRoot();
  if (!root.valid()) return 0;
  const std::int32_t length = process->executablePath(buffer, bufferSize);
  if (length > 0) root_.enter(std::move(root));
  return length;
}

}  // namespace audiosnap
