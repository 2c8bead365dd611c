#pragma once

#include "main/driver_services.h"
#include "platform/posix/standard_descriptors.h"

namespace audiosnap {

// Standard output through write(2). Ignores SIGPIPE for the process so that a closed pipe shows
// up as EPIPE, which ends the poll loop, rather than as a signal. Output that was not open at
// start counts as closed from the first line on.
class StandardOutput final : public LineOutput {
 public:
  explicit StandardOutput(const StandardDescriptors& descriptors);
  WriteOutcome writeLine(std::string_view line) override;

 private:
  bool wasOpen_;
};

// Writes all of `bytes` to `fd`, resuming after short writes and EINTR and waiting while a
// non-blocking descriptor is full.
WriteOutcome writeWhole(int fd, std::string_view bytes);

}  // namespace audiosnap
