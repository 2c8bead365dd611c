#include "platform/posix/standard_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace audiosnap {

StandardOutput::StandardOutput(const StandardDescriptors& descriptors)
    : wasOpen_(descriptors.outputWasOpen()) {
  ::signal(SIGPIPE, SIG_IGN);
}

WriteOutcome StandardOutput::writeLine(std::string_view line) {
  return outcomeOf(write(line));
}

int StandardOutput::write(std::string_view bytes) {
  return wasOpen_ ? writeAll(STDOUT_FILENO, bytes) : EBADF;
}

int writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // Once the descriptor is writable, or broken, the next write tells which.
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return errno;
  }
  return 0;
}

WriteOutcome outcomeOf(int writeError) {
  // Any other error (a full device, say) drops this line; the next poll tries again.
  return writeError == EPIPE || writeError == EBADF ? WriteOutcome::outputClosed
                                                    : WriteOutcome::handedOver;
}

}  // namespace audiosnap
