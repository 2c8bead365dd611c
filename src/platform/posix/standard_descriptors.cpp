#include "platform/posix/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace audiosnap {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

void pointAtDevNull(int fd, int access) {
  const int null = ::open("/dev/null", access);
  if (null < 0 || null == fd) return;
  ::dup2(null, fd);
  ::close(null);
}

}  // namespace

StandardDescriptors::StandardDescriptors(StandardError standardError)
    : outputWasOpen_(isOpen(STDOUT_FILENO)) {
  // Lowest first, so that each /dev/null opened lands on the descriptor it is meant for. A closed
  // standard input is claimed for writing only, so that reading it still fails (EBADF) as it
  // would have: a reader must not take a missing input for an empty one.
  if (!isOpen(STDIN_FILENO)) pointAtDevNull(STDIN_FILENO, O_WRONLY);
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (!isOpen(fd)) pointAtDevNull(fd, O_RDWR);
  }
  if (standardError == StandardError::discard) pointAtDevNull(STDERR_FILENO, O_RDWR);
}

}  // namespace audiosnap
