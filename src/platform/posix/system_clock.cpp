/*
 * Reads the realtime clock as fractional seconds, so adjustments of the system time show in it.
 */
#include "platform/posix/system_clock.h"

#include <time.h>

namespace audiosnap {

double SystemClock::secondsSince1970() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace audiosnap
