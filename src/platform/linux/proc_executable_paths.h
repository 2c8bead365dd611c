#pragma once

#include "inventory/executable_path_lookup.h"

namespace audiosnap {

// The executable of a process as the kernel shows it under /proc/PID/exe.
class ProcExecutablePaths final : public ExecutablePathLookup {
 public:
  // A path that does not fit in the buffer with its zero byte is no path, never a truncated one.
  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override;
};

}  // namespace audiosnap
