#pragma once

#include "inventory/executable_path_lookup.h"

namespace audiosnap {

// proc_pidpath, whose header documents no result. The code assumes a value above zero (the path's
// length) with a zero-terminated path on success, and zero or below on failure. That is safe
// either way: the inventory takes no path from zero or below, and takes one only when a zero byte
// ends it inside its zero-filled buffer.
class ProcExecutablePaths final : public ExecutablePathLookup {
 public:
  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override;
};

}  // namespace audiosnap
