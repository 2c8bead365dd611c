#pragma once

#include "inventory/executable_path_lookup.h"

namespace audiosnap {

// proc_pidpath: the path length on success, 0 on failure.
class ProcExecutablePaths final : public ExecutablePathLookup {
 public:
  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override;
};

}  // namespace audiosnap
