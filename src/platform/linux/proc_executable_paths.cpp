#include "platform/linux/proc_executable_paths.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace audiosnap {

std::int32_t ProcExecutablePaths::executablePath(std::int32_t pid, char* buffer,
                                                 std::uint32_t bufferSize) {
  if (bufferSize == 0) return 0;
  // The pid goes into the path as it is: /proc has no entry for 0 or a negative number.
  char link[32];
  std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
  const ssize_t length = ::readlink(link, buffer, bufferSize);
  // readlink cuts a long target short without saying so: a target that fills the whole buffer
  // may have been cut.
  if (length <= 0 || static_cast<std::size_t>(length) >= bufferSize || buffer[0] != '/') {
    if (length > 0) std::memset(buffer, 0, static_cast<std::size_t>(length));
    return 0;
  }
  buffer[length] = '\0';
  return static_cast<std::int32_t>(length);
}

}  // namespace audiosnap
