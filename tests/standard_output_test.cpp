#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/posix/standard_output.h"

namespace audiosnap {
namespace {

struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void closeEnd(int i) {
    ::close(fds[i]);
    fds[i] = -1;
  }
};

std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

TEST(WriteWhole, HandsOverALineLargerThanThePipeInFull) {
  // Larger than a pipe's buffer, so write(2) returns short counts and must be resumed.
  const std::string line = std::string(1 << 20, 'x') + "\n";
  for (const bool nonBlocking : {false, true}) {
    Pipe pipe;
    if (nonBlocking) ::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK);
    std::string received;
    std::thread reader([&] { received = readAll(pipe.fds[0]); });
    EXPECT_EQ(writeWhole(pipe.fds[1], line), WriteOutcome::handedOver);
    pipe.closeEnd(1);
    reader.join();
    EXPECT_EQ(received, line) << "non-blocking " << nonBlocking;
  }
}

TEST(WriteWhole, ClosedReaderOrDescriptorMeansOutputClosed) {
  const StandardDescriptors descriptors(StandardDescriptors::StandardError::keep);
  StandardOutput ignoresSigpipe(descriptors);  // a closed pipe must give EPIPE, not kill the test
  Pipe pipe;
  pipe.closeEnd(0);
  EXPECT_EQ(writeWhole(pipe.fds[1], "line\n"), WriteOutcome::outputClosed);
  const int closedFd = ::dup(pipe.fds[1]);
  ::close(closedFd);
  EXPECT_EQ(writeWhole(closedFd, "line\n"), WriteOutcome::outputClosed);
}

TEST(WriteWhole, OtherErrorsDropTheLineWithoutEndingOutput) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) GTEST_SKIP() << "/dev/full is not available";
  EXPECT_EQ(writeWhole(full, "line\n"), WriteOutcome::handedOver);
  ::close(full);
}

}  // namespace
}  // namespace audiosnap
