#pragma once

#include "inventory/process_files.h"
#include "platform/macos/cf_bundle_lookup.h"

namespace audiosnap {

// Every process shares one view of the file system, so a view holds nothing but the pid and what
// its one owner lookup may still spend (BundleBudget): its executable's path is proc_pidpath's,
// its bundles those that CFBundleLookup reads.
//
// proc_pidpath's header documents no result. The code assumes a value above zero (the path's
// length) with a zero-terminated path on success, and zero or below on failure. That is safe
// either way: the inventory takes no path from zero or below, and takes one only when a zero byte
// ends it inside its zero-filled buffer.
class PidPathProcessFiles final : public ProcessFiles {
 public:
  std::unique_ptr<ProcessFileView> open(std::int32_t pid) override;
};

}  // namespace audiosnap
