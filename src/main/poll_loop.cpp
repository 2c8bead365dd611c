#include "main/poll_loop.h"

#include <cmath>

#include "audiosnap/records/snapshot.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

class ReleaseScopeGuard {
 public:
  explicit ReleaseScopeGuard(ReleaseScope& scope) : scope_(scope) { scope_.open(); }
  ~ReleaseScopeGuard() { scope_.close(); }
  ReleaseScopeGuard(const ReleaseScopeGuard&) = delete;
  ReleaseScopeGuard& operator=(const ReleaseScopeGuard&) = delete;

 private:
  ReleaseScope& scope_;
};

}  // namespace

std::optional<std::int64_t> millisecondsSince1970(double seconds) {
  const double milliseconds = seconds * 1000.0;
  // 2^63 is exact in a double; the range check keeps the conversion defined.
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  // -2^63 itself fits the result type and 2^63 does not, hence `<` beside `>=`. A reading of
  // 1.9996 gives 1999.6 and so 1999.
  if (!std::isfinite(milliseconds) || milliseconds >= kTwoToThe63 || milliseconds < -kTwoToThe63) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(milliseconds);
}

PollOutcome pollOnce(const DriverServices& services) {
  ReleaseScopeGuard scope(services.releaseScope);
  std::vector<ProcessSnapshot> processes = services.audioProcesses.list();
  const std::optional<std::int64_t> timestamp =
      millisecondsSince1970(services.clock.secondsSince1970());
  if (!timestamp) return PollOutcome::noLine;

  std::optional<std::string> line = encodeJson(Snapshot(*timestamp, std::move(processes)));
  if (!line || !isValidUtf8(*line)) return PollOutcome::noLine;
  line->push_back('\n');
  return services.output.writeLine(*line) == WriteOutcome::outputClosed ? PollOutcome::outputClosed
                                                                        : PollOutcome::lineWritten;
}

int runPollLoop(bool once, const DriverServices& services) {
  StopRequests& stop = services.stopRequests;
  while (!stop.stopRequested()) {
    if (pollOnce(services) == PollOutcome::outputClosed || once || stop.stopRequested()) break;
    services.pause.sleepFor(kPauseSeconds);
  }
  return 0;
}

}  // namespace audiosnap
