/*
 * Answers path lookups with a single proc_pidpath call, returning its result unchanged for the
 * caller to judge.
 */
#include "platform/macos/proc_executable_paths.h"

#include <libproc.h>

namespace audiosnap {

static_assert(kExecutablePathBufferSize == PROC_PIDPATHINFO_MAXSIZE,
              "the path buffer holds the longest path proc_pidpath gives");

std::int32_t ProcExecutablePaths::executablePath(std::int32_t pid, char* buffer,
                                                 std::uint32_t bufferSize) {
  return proc_pidpath(pid, buffer, bufferSize);
}

}  // namespace audiosnap
