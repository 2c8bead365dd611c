#pragma once

#include "inventory/executable_path_lookup.h"
#include "platform/linux/bundle_budget.h"
#include "platform/linux/process_root.h"
#include "platform/linux/process_table.h"

namespace audiosnap {

// The executable of a process as the kernel shows it under /proc/PID/exe. Every lookup also makes
// `root` open the paths that follow (the bundles around that executable) with that process's own
// rights, in the view in which that path names the executable: below the process's root, else in
// the tool's own; a path that names it in neither is no path. It also renews `budget`, which those
// bundles spend: each lookup starts here.
//
// The owner lookup asks by pid alone, so a pid gets a path only when the current poll confirmed
// it as the process of a client; any other pid could name a process that is not the client.
class ProcExecutablePaths final : public ExecutablePathLookup {
 public:
  ProcExecutablePaths(ConfirmedProcesses& processes, ProcessRoot& root, BundleBudget& budget)
      : processes_(processes), root_(root), budget_(budget) {}

  // A path that does not fit in the buffer with its zero byte is no path, never a truncated one.
  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override;

 private:
  ConfirmedProcesses& processes_;
  ProcessRoot& root_;
  BundleBudget& budget_;
};

}  // namespace audiosnap
