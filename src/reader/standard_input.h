#pragma once

#include <cstddef>

namespace audiosnap {

enum class ReadOutcome { someBytes, endOfInput, failed };

// Reads what standard input has ready, up to `capacity` bytes, waiting until there is something;
// resumes after EINTR. `count` is set for someBytes.
ReadOutcome readStandardInput(char* buffer, std::size_t capacity, std::size_t& count);

}  // namespace audiosnap
