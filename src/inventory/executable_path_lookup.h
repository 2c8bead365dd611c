#pragma once

#include <cstdint>

namespace audiosnap {

constexpr std::uint32_t kExecutablePathBufferSize = 4096;

// The path of a process's executable file.
class ExecutablePathLookup {
 public:
  virtual ~ExecutablePathLookup() = default;

  // Above zero: `buffer` holds the bytes of the absolute path followed by a zero byte, all within
  // bufferSize bytes. They need not be valid UTF-8: they name the file as the filesystem does.
  // Zero or below: there is no path.
  virtual std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) = 0;
};

}  // namespace audiosnap
