#pragma once

#include <cstdint>
#include <optional>

#include "main/driver_services.h"

namespace audiosnap {

constexpr double kPauseSeconds = 1.0;

// Milliseconds since the epoch, truncated toward zero; none when the reading is not finite or
// its millisecond value does not fit a signed 64-bit integer.
std::optional<std::int64_t> millisecondsSince1970(double seconds);

enum class PollOutcome { lineWritten, noLine, outputClosed };

// One poll: enumerate, stamp, encode, write one line. Everything it makes is released before it
// returns.
PollOutcome pollOnce(const DriverServices& services);

// Polls once with `once`, otherwise forever with a pause after each poll; it ends early when
// standard output is gone, and before the next poll once the tool is asked to stop. Returns the
// exit status, always 0.
int runPollLoop(bool once, const DriverServices& services);

}  // namespace audiosnap
