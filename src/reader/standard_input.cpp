/*
 * Wraps read(2) on standard input, telling data, end of input and failure apart.
 */
#include "reader/standard_input.h"

#include <unistd.h>

#include <cerrno>

namespace audiosnap {

ReadOutcome readStandardInput(char* buffer, std::size_t capacity, std::size_t& count) {
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, capacity);
    if (got > 0) {
      count = static_cast<std::size_t>(got);
      return ReadOutcome::someBytes;
    }
    if (got == 0) return ReadOutcome::endOfInput;
    // An interrupted read took no bytes, so trying again loses nothing.
    if (errno != EINTR) return ReadOutcome::failed;
  }
}

}  // namespace audiosnap
