#pragma once

#include "main/host_services.h"
#include "platform/posix/standard_descriptors.h"

namespace audiosnap {

// Standard output through write(2). Ignores SIGPIPE for the process so that a closed pipe shows
// up as EPIPE, which ends the poll loop, rather than as a signal. Output that was not open at
// start counts as closed from the first line on.
class StandardOutput final : public LineOutput {
 public:
  explicit StandardOutput(const StandardDescriptors& descriptors);
  WriteOutcome writeLine(std::string_view line) override;
  // Writes all of `bytes`: 0, or the error that stopped it (EBADF when standard output was not
  // open at start).
  int write(std::string_view bytes);

 private:
  bool wasOpen_;
};

// Writes all of `bytes` to `fd`, resuming after short writes and EINTR and waiting while a
// non-blocking descriptor is full. Returns 0, or the errno of the write that failed.
int writeAll(int fd, std::string_view bytes);

// What a write's error means for the tool's output: a reader that went away (EPIPE) or no
// output at all (EBADF) closes it; any other error loses just that line.
WriteOutcome outcomeOf(int writeError);

}  // namespace audiosnap
