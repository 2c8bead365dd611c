/*
 * Replaces descriptor 2 with the null device, keeping it open when open itself returned 2.
 */
#include "platform/linux/standard_error.h"

#include <fcntl.h>
#include <unistd.h>

namespace audiosnap {

void silenceStandardError() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  if (null != STDERR_FILENO) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
}

}  // namespace audiosnap
