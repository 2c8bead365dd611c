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
  if (!wasOpen_) return WriteOutcome::outputClosed;
  return writeWhole(STDOUT_FILENO, line);
}

WriteOutcome writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd writable{fd, POLLOUT, 0};
      if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return WriteOutcome::handedOver;
      if ((writable.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
        return WriteOutcome::outputClosed;
      continue;
    }
    if (written < 0 && (errno == EPIPE || errno == EBADF)) return WriteOutcome::outputClosed;
    // Any other error (a full device, say) drops this line; the next poll tries again.
    return WriteOutcome::handedOver;
  }
  return WriteOutcome::handedOver;
}

}  // namespace audiosnap
