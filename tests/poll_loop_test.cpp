/*
 * Drives the polling loop with fakes for its clock, output, pause, release scope and stop flag, so
 * that no test waits or touches real audio. A poll lists the processes, reads the clock and writes
 * one JSON line inside a scope; the loop then pauses unless it runs once. Scope and pause write to
 * one shared log, which is how their order is checked. A loop that would run on is ended by the
 * fake pause, which throws after a set number of pauses.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "fakes/fake_audio_service.h"
#include "fakes/fake_platform.h"
#include "inventory/inventory.h"
#include "main/poll_loop.h"

namespace audiosnap {
namespace {

using namespace audiosnap::testing;

// Declaration order matters: log must exist before pause and scope, which take it, and audio and
// files before processes. The services refer to these members, so a Driver must outlive the loop
// run on it, and its fields show the results afterwards.
struct Driver {
  EventLog log;
  FakeAudioService audio;
  FakeProcessFiles files;
  AudioServiceProcesses processes{{audio, files}};
  FakeClock clock;
  FakeOutput output;
  FakePause pause{log};
  FakeReleaseScope scope{log};
  FakeStopRequests stop;

  DriverServices services() { return {processes, clock, output, pause, scope, stop}; }
};

TEST(Timestamp, TruncatesTowardZero) {
  struct Case {
    double seconds;
    std::int64_t milliseconds;
  };
  // Truncation differs from rounding down for negative values: -0.0015 s is -1.5 ms and gives -1,
  // not -2. In the last row the product is near 2^63, where doubles lie 1024 apart, so
  // 9223372036854700000 becomes 9223372036854700032.
  const Case cases[] = {{0.9999, 999}, {0.0009, 0},
                        {-0.0015, -1}, {0.0, 0},
                        {-0.0009, 0},  {1718000002.5179, 1718000002517},
                        {-1.0, -1000}, {9.2233720368547e15, 9223372036854700032}};
  for (const Case& c : cases) {
    EXPECT_EQ(millisecondsSince1970(c.seconds), c.milliseconds) << c.seconds;
  }
}

TEST(Timestamp, ReadingsOutsideTheSigned64BitRangeGiveNone) {
  // 2^63 ms is one more than the largest signed 64-bit value, so it gives none, while -2^63 is
  // exactly the smallest and converts. Converting a double outside the range would be undefined
  // behaviour in C++, so the range has to be checked first.
  const double twoTo63Seconds = 9223372036854775808.0 / 1000.0;
  for (const double seconds :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(), twoTo63Seconds, -twoTo63Seconds * 1.0000001,
        1e300, -1e300}) {
    EXPECT_FALSE(millisecondsSince1970(seconds).has_value()) << seconds;
  }
  EXPECT_EQ(millisecondsSince1970(-twoTo63Seconds), std::numeric_limits<std::int64_t>::min());
}

TEST(PollLoop, OncePollsOnceWritesOneLineAndDoesNotPause) {
  Driver d;
  d.clock.readings = {1718000000.0};
  EXPECT_EQ(runPollLoop(true, d.services()), 0);
  EXPECT_EQ(d.output.lines,
            std::vector<std::string>{"{\"timestamp\":1718000000000,\"processes\":[]}\n"});
  EXPECT_TRUE(d.pause.pauses.empty());
  EXPECT_EQ(d.log.events, (std::vector<std::string>{"open", "close"}));
  EXPECT_EQ(d.audio.calls.size(), 1u);  // the service was asked, and had nothing
}

TEST(PollLoop, WithoutOnceEveryPollWritesALineThenPausesOneSecond) {
  Driver d;
  d.clock.readings = {10.0, 11.5, 12.75};
  // The object ID 5 and the pid 55 differ on purpose, as the line must carry the pid. The newline
  // in the bundle ID must come out escaped, since a raw one would split the record.
  d.audio.addProcess(5, {kNoErr, 55, kNoErr, std::string("a\nb"), kNoErr, 0});
  d.pause.stopAfter = 3;
  EXPECT_THROW(runPollLoop(false, d.services()), FakePause::Stop);
  ASSERT_EQ(d.output.lines.size(), 3u);
  EXPECT_EQ(d.output.lines[0],
            "{\"timestamp\":10000,\"processes\":[{\"pid\":55,\"bundleId\":\"a\\nb\","
            "\"isRunningInput\":false}]}\n");
  EXPECT_EQ(d.output.lines[2].substr(0, 24), "{\"timestamp\":12750,\"proc");
  for (const std::string& line : d.output.lines) {
    // The first newline is also the last character, so each poll yields exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
  EXPECT_EQ(d.pause.pauses, (std::vector<double>{1.0, 1.0, 1.0}));
  // The pause lies outside every scope.
  EXPECT_EQ(d.log.events, (std::vector<std::string>{"open", "close", "pause", "open", "close",
                                                    "pause", "open", "close", "pause"}));
  EXPECT_EQ(d.scope.depth, 0);
}

TEST(PollLoop, PollThatCannotBeEncodedWritesNothingAndTheLoopGoesOn) {
  Driver d;
  d.clock.readings = {1.0};
  // FF is not valid UTF-8, so this bundle ID cannot be put into JSON and the whole line is
  // dropped, not just the process.
  d.audio.addProcess(5, {kNoErr, 55, kNoErr, std::string("bad\xFF"), kNoErr, 0});
  EXPECT_EQ(pollOnce(d.services()), PollOutcome::noLine);
  EXPECT_TRUE(d.output.lines.empty());
  EXPECT_TRUE(d.audio.allStringsReleased());
  // A poll without a line is not an error for the loop: the status is still 0.
  EXPECT_EQ(runPollLoop(true, d.services()), 0);
  EXPECT_TRUE(d.output.lines.empty());
  EXPECT_EQ(d.scope.depth, 0);
}

TEST(PollLoop, ClockReadingThatCannotBeConvertedWritesNoLine) {
  Driver d;
  d.clock.readings = {std::nan(""), 2.0};
  d.pause.stopAfter = 2;
  EXPECT_THROW(runPollLoop(false, d.services()), FakePause::Stop);
  EXPECT_EQ(d.output.lines, std::vector<std::string>{"{\"timestamp\":2000,\"processes\":[]}\n"});
}

TEST(PollLoop, ClockIsReadAfterTheListIsComplete) {
  Driver d;
  struct OrderedClock : WallClock {
    FakeAudioService* audio;
    std::size_t callsSeen = 0;
    double secondsSince1970() override {
      // Notes how many service calls had been made when the clock was read. If that equals the
      // final count, no call came after the reading.
      callsSeen = audio->calls.size();
      return 0;
    }
  } clock;
  clock.audio = &d.audio;
  d.audio.addProcess(5, {kNoErr, 55, kNoErr, std::string("a"), kNoErr, 0});
  // Assembled by hand because Driver::services() would pass the Driver's own clock.
  DriverServices services{d.processes, clock, d.output, d.pause, d.scope, d.stop};
  EXPECT_EQ(pollOnce(services), PollOutcome::lineWritten);
  EXPECT_EQ(clock.callsSeen, d.audio.calls.size());
}

TEST(PollLoop, EndsWithStatusZeroWhenStandardOutputIsGone) {
  Driver d;
  // Two lines go out, each followed by a pause; the third write finds the output closed and ends
  // the loop before another pause.
  d.output.closeAfter = 2;
  d.pause.stopAfter = 10;
  EXPECT_EQ(runPollLoop(false, d.services()), 0);
  EXPECT_EQ(d.output.lines.size(), 2u);
  EXPECT_EQ(d.pause.pauses.size(), 2u);
}

TEST(PollLoop, AStopRequestLetsTheLineBeingWrittenFinishAndStartsNoPollAfterIt) {
  enum class Arrives { beforeStart, whileWriting, whilePausing };
  struct Case {
    const char* name;
    bool once;
    Arrives arrives;
    std::size_t atEvent;  // which write or pause it arrives in, counted from 1
    std::size_t lines;
    std::size_t pauses;
  };
  // In the third row, lines one and two are each followed by a pause, the third is finished, and
  // the loop ends without pausing: 3 lines, 2 pauses. A request during the second pause comes
  // after 2 lines and prevents a third poll.
  const Case cases[] = {
      {"before the first poll", false, Arrives::beforeStart, 0, 0, 0},
      {"during the first line", false, Arrives::whileWriting, 1, 1, 0},
      {"during the third line", false, Arrives::whileWriting, 3, 3, 2},
      {"during the second pause", false, Arrives::whilePausing, 2, 2, 2},
      {"during the only line with --once", true, Arrives::whileWriting, 1, 1, 0},
  };
  for (const Case& c : cases) {
    Driver d;
    d.pause.stopAfter = 10;  // a loop that ignored the request ends here, by exception
    d.stop.requested = c.arrives == Arrives::beforeStart;
    std::size_t writes = 0;
    d.output.whileWriting = [&] {
      if (c.arrives == Arrives::whileWriting && ++writes == c.atEvent) d.stop.requested = true;
    };
    d.pause.whilePausing = [&] {
      // The pause under way is already in the list, so a size of 2 means the second pause.
      if (c.arrives == Arrives::whilePausing && d.pause.pauses.size() == c.atEvent) {
        d.stop.requested = true;
      }
    };
    EXPECT_EQ(runPollLoop(c.once, d.services()), 0) << c.name;
    EXPECT_EQ(d.output.lines.size(), c.lines) << c.name;
    EXPECT_EQ(d.pause.pauses.size(), c.pauses) << c.name;
    // A poll opens the scope once, so the "open" events count the polls, including one that wrote
    // nothing.
    const auto polls = std::count(d.log.events.begin(), d.log.events.end(), "open");
    EXPECT_EQ(static_cast<std::size_t>(polls), c.lines) << c.name << ": a poll after the request";
    EXPECT_EQ(d.scope.depth, 0) << c.name;
  }
}

}  // namespace
}  // namespace audiosnap
