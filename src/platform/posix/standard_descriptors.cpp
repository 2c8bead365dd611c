#include "platform/posix/standard_descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <initializer_list>

namespace audiosnap {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

void pointAtDevNull(int fd) {
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0 || null == fd) return;
  ::dup2(null, fd);
  ::close(null);
}

}  // namespace

StandardDescriptors::StandardDescriptors(StandardError standardError)
    : outputWasOpen_(isOpen(STDOUT_FILENO)) {
  // Lowest first, so that each /dev/null opened lands on the descriptor it is meant for.
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (!isOpen(fd)) pointAtDevNull(fd);
  }
  if (standardError == StandardError::discard) pointAtDevNull(STDERR_FILENO);
}

}  // namespace audiosnap
