#include "platform/posix/stop_signals.h"

#include <pthread.h>
#include <sys/select.h>
#include <time.h>

#include <cerrno>
#include <cmath>
#include <cstddef>

namespace audiosnap {
namespace {

constexpr std::array<int, 3> kStopSignals{SIGTERM, SIGINT, SIGHUP};

// Runs only inside the pause, whose wait it ends by being there.
void endPause(int) {}

bool contains(const sigset_t& set, int number) {
  return sigismember(&set, number) == 1;
}

timespec intervalOf(double seconds) {
  if (!(seconds > 0)) return {0, 0};
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  return {static_cast<time_t>(whole), static_cast<long>(fraction * 1e9)};
}

}  // namespace

StopSignals::StopSignals() {
  sigemptyset(&watched_);
  for (const int number : kStopSignals) {
    struct sigaction current {};
    if (::sigaction(number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
      sigaddset(&watched_, number);
    }
  }
  ::pthread_sigmask(SIG_BLOCK, &watched_, &startMask_);
  pauseMask_ = startMask_;
  for (const int number : kStopSignals) {
    if (contains(watched_, number)) sigdelset(&pauseMask_, number);
  }
  // Only once they are blocked, so that outside the pause none of them can reach the handler
  // and be lost there.
  struct sigaction wake {};
  wake.sa_handler = endPause;
  sigemptyset(&wake.sa_mask);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (contains(watched_, kStopSignals[i])) {
      ::sigaction(kStopSignals[i], &wake, &startActions_[i]);
    }
  }
}

StopSignals::~StopSignals() {
  // Unblocked while the handler is still in place, a request that is pending now ends there:
  // the tool is ending already.
  ::pthread_sigmask(SIG_SETMASK, &startMask_, nullptr);
  for (std::size_t i = 0; i < kStopSignals.size(); ++i) {
    if (contains(watched_, kStopSignals[i])) {
      ::sigaction(kStopSignals[i], &startActions_[i], nullptr);
    }
  }
}

bool StopSignals::stopRequested() {
  sigset_t pending;
  if (!requested_ && ::sigpending(&pending) == 0) {
    for (const int number : kStopSignals) {
      if (contains(watched_, number) && contains(pending, number)) requested_ = true;
    }
  }
  return requested_;
}

void StopSignals::sleepFor(double seconds) {
  timespec interval = intervalOf(seconds);
  // A request that is already pending is delivered as soon as pselect unblocks it, so none slips
  // in between a check and the wait. The tool installs no other handler: an interrupted wait
  // means one of the watched signals arrived.
  if (::pselect(0, nullptr, nullptr, nullptr, &interval, &pauseMask_) == 0) return;
  if (errno == EINTR) {
    requested_ = true;
    return;
  }
  // pselect refused the call (nothing here gives it reason to): pause all the same.
  while (::nanosleep(&interval, &interval) != 0 && errno == EINTR) {
  }
}

}  // namespace audiosnap
