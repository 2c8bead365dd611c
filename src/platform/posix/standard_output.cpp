#include "platform/posix/standard_output.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace audiosnap {

StandardOutput::StandardOutput(const StandardDescriptors& descriptors)
    : wasOpen_(descriptors.outputWasOpen()) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

WriteOutcome StandardOutput::writeLine(std::string_view line) {
  return outcomeOf(write(line));
}

int StandardOutput::write(std::string_view lines) {
  if (!wasOpen_) return EBADF;
  // Rare enough (a write failed part-way before) that a copy costs nothing that matters.
  std::string ended;
  if (lineCutShort_) {
    ended.reserve(lines.size() + 1);
    ended.push_back('\n');
    ended.append(lines);
  }
  const std::string_view bytes = lineCutShort_ ? std::string_view(ended) : lines;
  const WriteProgress progress = writeAllCounted(STDOUT_FILENO, bytes);
  // A write that took nothing leaves the output as it was, cut or not. One that stopped just
  // after a line feed, the one put before this line included, leaves nothing to end.
  if (progress.written > 0) lineCutShort_ = bytes[progress.written - 1] != '\n';
  return progress.error;
}

WriteProgress writeAllCounted(int fd, std::string_view bytes) {
  WriteProgress progress;
  while (progress.written < bytes.size()) {
    const std::string_view rest = bytes.substr(progress.written);
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written > 0) {
      progress.written += static_cast<std::size_t>(written);
      continue;
    }
    if (written == 0) {
      progress.error = EIO;
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      progress.error = errno;
      break;
    }
    // Once the descriptor is writable, or broken, the next write tells which.
    pollfd writable{fd, POLLOUT, 0};
    if (::poll(&writable, 1, -1) < 0 && errno != EINTR) {
      progress.error = errno;
      break;
    }
  }
  return progress;
}

int writeAll(int fd, std::string_view bytes) {
  return writeAllCounted(fd, bytes).error;
}

WriteOutcome outcomeOf(int writeError) {
  // Any other error (a full device, say) drops this line; the next poll tries again.
  return writeError == EPIPE || writeError == EBADF ? WriteOutcome::outputClosed
                                                    : WriteOutcome::handedOver;
}

}  // namespace audiosnap
