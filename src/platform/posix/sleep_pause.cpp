/*
 * Blocks the calling thread for a number of seconds.
 */
#include "platform/posix/sleep_pause.h"

#include <time.h>

#include <cerrno>
#include <cmath>

namespace audiosnap {

void SleepPause::sleepFor(double seconds) {
  double whole = 0;
  const double fraction = std::modf(seconds, &whole);
  // 2.5 becomes 2 s and 500000000 ns.
  timespec remaining{static_cast<time_t>(whole), static_cast<long>(fraction * 1e9)};
  // nanosleep stores the unslept time in remaining, so a retry does not start over.
  while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
  }
}

}  // namespace audiosnap
