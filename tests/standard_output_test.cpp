#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// A file that takes bytes only up to a size limit (RLIMIT_FSIZE) stands in for a full disk: a
// write across the limit is cut short and the next one fails (EFBIG, with SIGXFSZ ignored). The
// limit belongs to the process, so it is set in a child, whose standard output is the file.
class SizeLimitedOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "audiosnap-output-XXXXXX";
    const int fd = ::mkstemp(path_.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    rlimit limits{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limits), 0);
    largestLimit_ = limits.rlim_max;
  }
  void TearDown() override { ::unlink(path_.c_str()); }

  // Runs `body` in a child with standard output on the file; its exit status, or -signal when a
  // signal ended it.
  int runWithOutputOnTheFile(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(100);
      ::close(fd);
      ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  bool setLimit(rlim_t size) {
    rlimit limits{};
    ::getrlimit(RLIMIT_FSIZE, &limits);
    limits.rlim_cur = std::min(size, largestLimit_);
    return ::setrlimit(RLIMIT_FSIZE, &limits) == 0;
  }

  std::string fileContents() {
    const int fd = ::open(path_.c_str(), O_RDONLY);
    std::string bytes = fd < 0 ? std::string() : readAll(fd);
    if (fd >= 0) ::close(fd);
    return bytes;
  }

  std::string path_;
  rlim_t largestLimit_ = RLIM_INFINITY;
};

// After a line cut short, the next line written starts on a line of its own, so every line that
// went out whole stays whole and the fragment stands alone.
TEST_F(SizeLimitedOutput, ALineCutShortNeverGluesToTheNextLine) {
  if (largestLimit_ != RLIM_INFINITY && largestLimit_ < 4096) GTEST_SKIP() << "hard size limit";
  // 11 bytes, then 23 whose first 5 fit under a limit of 16.
  const std::string first = "first line\n";
  const std::string second = "second line, cut short\n";
  const std::string third = "third line\n";
  const std::string fourth = "fourth line\n";
  struct Step {
    rlim_t limit;
    std::string line;
    int error;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
  };
  const Case cases[] = {
      {"a cut line is ended by the next line's own line feed",
       {{16, first, 0}, {16, second, EFBIG}, {RLIM_INFINITY, third, 0}, {RLIM_INFINITY, fourth, 0}},
       first + "secon\n" + third + fourth},
      {"a write that failed before its first byte leaves nothing to end",
       {{11, first, 0}, {11, second, EFBIG}, {RLIM_INFINITY, third, 0}},
       first + third},
      {"a cut line stays cut through failures that write nothing",
       {{16, first, 0}, {16, second, EFBIG}, {16, third, EFBIG}, {RLIM_INFINITY, fourth, 0}},
       first + "secon\n" + fourth},
      {"room for the line feed alone ends the fragment, and no empty line follows",
       {{16, first, 0}, {16, second, EFBIG}, {17, third, EFBIG}, {RLIM_INFINITY, fourth, 0}},
       first + "secon\n" + fourth},
      {"the line after a fragment, itself cut short, is ended in turn",
       {{16, first, 0}, {16, second, EFBIG}, {21, third, EFBIG}, {RLIM_INFINITY, fourth, 0}},
       first + "secon\n" + "thir\n" + fourth},
  };
  for (const Case& c : cases) {
    const int status = runWithOutputOnTheFile([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      const StandardDescriptors descriptors(StandardDescriptors::StandardError::keep);
      StandardOutput output(descriptors);
      for (std::size_t i = 0; i < c.steps.size(); ++i) {
        if (!setLimit(c.steps[i].limit)) return 101;
        if (output.write(c.steps[i].line) != c.steps[i].error) return static_cast<int>(i + 1);
      }
      return 0;
    });
    EXPECT_EQ(status, 0) << c.name << ": 1 + the step whose error was not the one expected";
    EXPECT_EQ(fileContents(), c.expected) << c.name;
  }
}

// A limit on the size of files, which whoever starts the tool may set, loses lines as a full disk
// does rather than ending the tool with SIGXFSZ.
TEST_F(SizeLimitedOutput, AFileSizeLimitLosesTheLineInsteadOfEndingTheProcess) {
  const int status = runWithOutputOnTheFile([&] {
    ::signal(SIGXFSZ, SIG_DFL);
    const StandardDescriptors descriptors(StandardDescriptors::StandardError::keep);
    StandardOutput output(descriptors);
    if (!setLimit(0)) return 101;
    return output.writeLine("line\n") == WriteOutcome::handedOver ? 0 : 1;
  });
  EXPECT_EQ(status, 0) << (status < 0 ? "ended by a signal" : "the write's outcome");
  EXPECT_EQ(fileContents(), "");
}

}  // namespace
}  // namespace audiosnap
