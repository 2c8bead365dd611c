#pragma once

#include <cstddef>
#include <string_view>

#include "main/host_services.h"
#include "platform/posix/standard_descriptors.h"

namespace audiosnap {

// Standard output through write(2). Ignores SIGPIPE for the process so that a closed pipe shows
// up as EPIPE, which ends the poll loop, rather than as a signal, and SIGXFSZ so that a limit on
// the size of files loses a line as a full disk does. Output that was not open at start counts as
// closed from the first line on.
//
// Lines stay whole across failed writes. A write that fails part-way (a full disk: a short write,
// then ENOSPC) leaves the start of its line behind with no line feed; the next write begins with
// one, in the same write, so that start stands alone as a line that readers refuse instead of
// being glued to the front of the next line.
class StandardOutput final : public LineOutput {
 public:
  explicit StandardOutput(const StandardDescriptors& descriptors);
  WriteOutcome writeLine(std::string_view line) override;
  // Writes all of `lines`: 0, or the error that stopped it (EBADF when standard output was not
  // open at start).
  int write(std::string_view lines);

 private:
  bool wasOpen_;
  bool lineCutShort_ = false;
};

// How far a write got: all of it when `error` is 0, else `written` bytes and then that errno.
struct WriteProgress {
  std::size_t written = 0;
  int error = 0;
};

// Writes all of `bytes` to `fd`, resuming after short writes and EINTR and waiting while a
// non-blocking descriptor is full, until done or a write fails.
WriteProgress writeAllCounted(int fd, std::string_view bytes);

// writeAllCounted for callers that need only the error: 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes);

// What a write's error means for the tool's output: a reader that went away (EPIPE) or no
// output at all (EBADF) closes it; any other error loses just that line.
WriteOutcome outcomeOf(int writeError);

}  // namespace audiosnap
