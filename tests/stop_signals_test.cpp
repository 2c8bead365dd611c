/*
 * Checks that StopSignals keeps SIGTERM, SIGINT and SIGHUP blocked while it lives, reports a
 * pending one as a stop request and lets it end sleepFor early. Signals come from raise in the
 * test thread or from a helper thread's kill on the whole process. Mask, actions and pending
 * signals outlive a test body, so each test has to leave them as it found them: a leftover pending
 * signal would hit the process once unblocked.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/posix/stop_signals.h"

namespace audiosnap {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Far longer than any wait the tests expect, so that a pause that is not cut short stands out.
constexpr double kLongPause = 30.0;
// Sits between the 50 ms after which a sender fires and the 30 s pause, so a slow machine still
// passes while an uncut pause fails.
constexpr std::chrono::seconds kCutShort{10};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// With a null new set, pthread_sigmask changes nothing and only reads the calling thread's mask.
bool isBlocked(int number) {
  sigset_t mask;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  return sigismember(&mask, number) == 1;
}

TEST(StopSignals, ASignalBetweenPausesWaitsAsARequestInsteadOfEndingTheProcess) {
  for (const int number : kStopSignals) {
    // A new object for each signal, so the first check also shows that the previous round's
    // request did not carry over.
    StopSignals signals;
    EXPECT_FALSE(signals.stopRequested()) << number;
    ASSERT_EQ(::raise(number), 0);
    EXPECT_TRUE(signals.stopRequested()) << number;
    EXPECT_TRUE(signals.stopRequested()) << number << ": a request is not forgotten";
  }
  // Each request was still pending when its object went; this process lived on.
}

TEST(StopSignals, ASignalCutsThePauseShort) {
  for (const int number : kStopSignals) {
    StopSignals signals;
    // Started after the signals were blocked, so it cannot take the signal itself.
    std::thread sender([number] {
      // Gives the test thread time to enter sleepFor. If the signal comes sooner, it stays pending
      // and must still end the pause.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), number);
    });
    const auto start = std::chrono::steady_clock::now();
    signals.sleepFor(kLongPause);
    const double waited = secondsSince(start);
    sender.join();
    EXPECT_LT(waited, std::chrono::duration<double>(kCutShort).count()) << number;
    EXPECT_TRUE(signals.stopRequested()) << number;
  }
}

TEST(StopSignals, ARequestPendingBeforeThePauseEndsItAtOnce) {
  StopSignals signals;
  ASSERT_EQ(::raise(SIGTERM), 0);
  const auto start = std::chrono::steady_clock::now();
  signals.sleepFor(kLongPause);
  EXPECT_LT(secondsSince(start), std::chrono::duration<double>(kCutShort).count());
  EXPECT_TRUE(signals.stopRequested());
}

TEST(StopSignals, WithoutASignalThePauseLastsItsWholeInterval) {
  StopSignals signals;
  const auto start = std::chrono::steady_clock::now();
  signals.sleepFor(0.05);
  EXPECT_GE(secondsSince(start), 0.05);
  EXPECT_FALSE(signals.stopRequested());
}

// A host may start the tool with the stop signals blocked, to hold them back while it loads.
TEST(StopSignals, SignalsBlockedBeforeItWasMadeAreRequestsAndStillCutThePauseShort) {
  sigset_t stops;
  sigemptyset(&stops);
  for (const int number : kStopSignals) sigaddset(&stops, number);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &stops, nullptr), 0);
  // Already blocked here, so SIGINT stays pending before any StopSignals exists.
  ASSERT_EQ(::raise(SIGINT), 0);
  {
    StopSignals signals;
    EXPECT_TRUE(signals.stopRequested()) << "a request pending before it was made";
  }
  const timespec now{0, 0};
  // The zero timeout makes this a poll. It also consumes the SIGINT, without which the next pause
  // would end at once and never depend on the sender's SIGTERM.
  EXPECT_EQ(::sigtimedwait(&stops, nullptr, &now), SIGINT) << "the request was lost";
  {
    StopSignals signals;
    std::thread sender([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ::kill(::getpid(), SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    signals.sleepFor(kLongPause);
    const double waited = secondsSince(start);
    sender.join();
    EXPECT_LT(waited, std::chrono::duration<double>(kCutShort).count());
    EXPECT_TRUE(signals.stopRequested());
  }
  for (const int number : kStopSignals) {
    EXPECT_TRUE(isBlocked(number)) << number << ": the mask it found is given back";
  }
  // Drains what is still pending, such as the sender's SIGTERM, until the poll returns -1.
  // Unblocking with it pending would end the process by the default action.
  while (::sigtimedwait(&stops, nullptr, &now) > 0) {
  }
  ::pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

TEST(StopSignals, ASignalIgnoredAtStartStaysIgnored) {
  ASSERT_NE(::signal(SIGHUP, SIG_IGN), SIG_ERR);
  {
    StopSignals signals;
    EXPECT_FALSE(isBlocked(SIGHUP));
    // An ignored, unblocked signal is discarded when raised, so nothing is left pending to count
    // as a request.
    ASSERT_EQ(::raise(SIGHUP), 0);
    EXPECT_FALSE(signals.stopRequested());
    EXPECT_TRUE(isBlocked(SIGTERM));
  }
  struct sigaction after {};
  ::sigaction(SIGHUP, nullptr, &after);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
  ::signal(SIGHUP, SIG_DFL);
}

TEST(StopSignals, GivesBackTheMaskAndTheActionsItFound) {
  for (const int number : kStopSignals) {
    EXPECT_FALSE(isBlocked(number));
  }
  {
    StopSignals signals;
    for (const int number : kStopSignals) {
      EXPECT_TRUE(isBlocked(number)) << number;
    }
  }
  // Checked after the object's scope closes, since its destruction is what restores the mask.
  for (const int number : kStopSignals) {
    EXPECT_FALSE(isBlocked(number)) << number;
    struct sigaction after {};
    ::sigaction(number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, SIG_DFL) << number;
  }
}

}  // namespace
}  // namespace audiosnap
