// Runs the tool's poll, with this build's real platform services, back to back without the pause,
// and reports what it costs the process: CPU time per poll and resident memory at checkpoints,
// split into private memory (what a leak grows) and mapped files (code paged in as it first runs).
// The lines go to /dev/null through the same whole-line write the tool uses. The platform layer
// silences standard error, so the report goes to standard output.
//
//   audiosnap_poll_bench [CHECKPOINT...]     (default: 1000 100000)

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main/platform.h"
#include "main/poll_loop.h"
#include "platform/posix/standard_output.h"

namespace audiosnap::bench {
namespace {

constexpr int kWarmUpPolls = 10;

class NullDeviceOutput final : public LineOutput {
 public:
  NullDeviceOutput() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~NullDeviceOutput() override {
    if (fd_ >= 0) ::close(fd_);
  }
  NullDeviceOutput(const NullDeviceOutput&) = delete;
  NullDeviceOutput& operator=(const NullDeviceOutput&) = delete;

  bool isOpen() const { return fd_ >= 0; }
  WriteOutcome writeLine(std::string_view line) override { return outcomeOf(writeAll(fd_, line)); }

 private:
  int fd_;
};

// Keeps the last line, to show what a poll found.
class KeepingOutput final : public LineOutput {
 public:
  WriteOutcome writeLine(std::string_view line) override {
    line_.assign(line);
    return WriteOutcome::handedOver;
  }
  const std::string& line() const { return line_; }

 private:
  std::string line_;
};

double cpuMicroseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

long peakResidentKilobytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct ResidentSet {
  long anonymousKb = -1;  // heap, stacks and other private memory: what a leak would grow
  long fileKb = -1;       // pages of the program and its libraries, mapped in as code runs
};

// From /proc/self/status; -1 for what it does not say.
ResidentSet currentResidentSet() {
  ResidentSet resident;
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return resident;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    long value = 0;
    if (std::sscanf(line, "RssAnon: %ld kB", &value) == 1) resident.anonymousKb = value;
    if (std::sscanf(line, "RssFile: %ld kB", &value) == 1) resident.fileKb = value;
  }
  std::fclose(status);
  return resident;
}

std::vector<long> checkpointsFrom(int argc, char** argv) {
  std::vector<long> checkpoints;
  for (int i = 1; i < argc; ++i) {
    const std::string_view text(argv[i]);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value <= 0) return {};
    checkpoints.push_back(value);
  }
  if (argc == 1) checkpoints = {1000, 100000};
  std::sort(checkpoints.begin(), checkpoints.end());
  return checkpoints;
}

std::size_t countOf(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

// The platform's services with the output replaced.
DriverServices withOutput(const DriverServices& real, LineOutput& output) {
  return {real.audioProcesses, real.clock,        output,
          real.pause,          real.releaseScope, real.stopRequests};
}

int run(int argc, char** argv) {
  const std::vector<long> checkpoints = checkpointsFrom(argc, argv);
  if (checkpoints.empty()) {
    std::printf("usage: %s [CHECKPOINT...]  (positive poll counts)\n", argv[0]);
    return 2;
  }
  const std::unique_ptr<Platform> platform = makePlatform();
  const DriverServices real = platform->services();

  KeepingOutput keeping;
  const DriverServices kept = withOutput(real, keeping);
  for (int i = 0; i < kWarmUpPolls; ++i) (void)pollOnce(kept);
  const std::string_view line = keeping.line();
  std::printf("warm-up: %d polls; last line %zu bytes, %zu processes, %zu running input\n",
              kWarmUpPolls, line.size(), countOf(line, "\"pid\":"),
              countOf(line, "\"isRunningInput\":true"));

  NullDeviceOutput nullDevice;
  if (!nullDevice.isOpen()) {
    std::printf("cannot open /dev/null\n");
    return 1;
  }
  const DriverServices measured = withOutput(real, nullDevice);
  std::printf("%10s %12s %13s %12s %12s %12s %8s\n", "polls", "cpu_us/poll", "wall_us/poll",
              "rss_anon_kb", "rss_file_kb", "peak_rss_kb", "no_line");
  const double cpuStart = cpuMicroseconds();
  timespec wallStart{};
  ::clock_gettime(CLOCK_MONOTONIC, &wallStart);
  long polls = 0;
  long withoutLine = 0;
  for (const long checkpoint : checkpoints) {
    for (; polls < checkpoint; ++polls) {
      if (pollOnce(measured) != PollOutcome::lineWritten) ++withoutLine;
    }
    timespec wallNow{};
    ::clock_gettime(CLOCK_MONOTONIC, &wallNow);
    const double wallMicros = static_cast<double>(wallNow.tv_sec - wallStart.tv_sec) * 1e6 +
                              static_cast<double>(wallNow.tv_nsec - wallStart.tv_nsec) / 1e3;
    const ResidentSet resident = currentResidentSet();
    std::printf("%10ld %12.1f %13.1f %12ld %12ld %12ld %8ld\n", polls,
                (cpuMicroseconds() - cpuStart) / static_cast<double>(polls),
                wallMicros / static_cast<double>(polls), resident.anonymousKb, resident.fileKb,
                peakResidentKilobytes(), withoutLine);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace
}  // namespace audiosnap::bench

int main(int argc, char** argv) {
  return audiosnap::bench::run(argc, argv);
}
