#pragma once

#include <string_view>

namespace audiosnap {

// What the poll loop asks of the host system beyond the audio service: the wall clock, standard
// output, the pause between polls, requests to stop and the per-poll release scope. They name
// no record and no inventory type, so the layer that provides them (the POSIX one for most)
// depends on nothing else of the tool.

class WallClock {
 public:
  virtual ~WallClock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual double secondsSince1970() = 0;
};

enum class WriteOutcome {
  handedOver,    // the whole line went out, or a write error dropped it (the poll goes on)
  outputClosed,  // nobody reads standard output any more
};

class LineOutput {
 public:
  virtual ~LineOutput() = default;
  // Hands the whole line over in one piece: never part of it.
  virtual WriteOutcome writeLine(std::string_view line) = 0;
};

class Pause {
 public:
  virtual ~Pause() = default;
  // Waits `seconds`, or less when the tool is asked to stop meanwhile.
  virtual void sleepFor(double seconds) = 0;
};

// Requests from outside to end the tool (SIGTERM, SIGINT and SIGHUP on POSIX). A request never
// cuts a poll or its line short: the loop asks between polls, and only the pause ends early.
class StopRequests {
 public:
  virtual ~StopRequests() = default;
  virtual bool stopRequested() = 0;
};

// Frees the platform's temporary objects made between open and close.
class ReleaseScope {
 public:
  virtual ~ReleaseScope() = default;
  virtual void open() = 0;
  virtual void close() = 0;
};

}  // namespace audiosnap
