#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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

TEST(WriteAll, HandsOverALineLargerThanThePipeInFull) {
  // Larger than a pipe's buffer, so write(2) returns short counts and must be resumed.
  const std::string line = std::string(1 << 20, 'x') + "\n";
  for (const bool nonBlocking : {false, true}) {
    Pipe pipe;
    if (nonBlocking) ::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK);
    std::string received;
    std::thread reader([&] { received = readAll(pipe.fds[0]); });
    EXPECT_EQ(writeAll(pipe.fds[1], line), 0);
    pipe.closeEnd(1);
    reader.join();
    EXPECT_EQ(received, line) << "non-blocking " << nonBlocking;
  }
}

// The error of the failed write, for the reader's message; for the tool's own lines a reader
// that left or a descriptor that is not open ends the output, and anything else loses the line.
TEST(WriteAll, GivesTheErrorThatStoppedItAndTheToolsOutcomeOfIt) {
  const StandardDescriptors descriptors(StandardDescriptors::StandardError::keep);
  StandardOutput ignoresSigpipe(descriptors);  // a closed pipe must give EPIPE, not kill the test
  Pipe noReader;
  noReader.closeEnd(0);
  const int readOnly = ::open("/dev/null", O_RDONLY);
  const int full = ::open("/dev/full", O_WRONLY);
  // Made last, so that no descriptor opened here takes its number.
  const int closedFd = ::dup(noReader.fds[1]);
  ::close(closedFd);
  struct Case {
    const char* name;
    int fd;
    int error;
    WriteOutcome outcome;
  };
  const Case cases[] = {
      {"pipe without a reader", noReader.fds[1], EPIPE, WriteOutcome::outputClosed},
      {"closed descriptor", closedFd, EBADF, WriteOutcome::outputClosed},
      {"read-only descriptor", readOnly, EBADF, WriteOutcome::outputClosed},
      {"full device", full, ENOSPC, WriteOutcome::handedOver},
  };
  for (const Case& c : cases) {
    if (c.fd < 0) continue;  // no /dev/full here
    EXPECT_EQ(writeAll(c.fd, "line\n"), c.error) << c.name;
    EXPECT_EQ(outcomeOf(writeAll(c.fd, "line\n")), c.outcome) << c.name;
  }
  for (const int fd : {readOnly, full}) {
    if (fd >= 0) ::close(fd);
  }
}

TEST(WriteAll, AReaderThatLeavesWhileANonBlockingWriteWaitsGivesEpipe) {
  const StandardDescriptors descriptors(StandardDescriptors::StandardError::keep);
  StandardOutput ignoresSigpipe(descriptors);
  Pipe pipe;
  ::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK);
  std::thread leaver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.closeEnd(0);
  });
  EXPECT_EQ(writeAll(pipe.fds[1], std::string(1 << 20, 'x')), EPIPE);
  leaver.join();
}

}  // namespace
}  // namespace audiosnap
