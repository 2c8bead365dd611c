#pragma once

#include <memory>
#include <string>

#include "inventory/bundle_budget.h"
#include "inventory/process_files.h"

namespace audiosnap {

// Bundles as CoreFoundation reads their lists: the Info.plist that readBundleInfoList chooses
// (inventory/bundle_info_list.h), read by the tool itself (readInfoPlistFile: a regular file
// only, never waited on, within `budget`) and parsed by CoreFoundation in whichever form it is
// (XML, binary or the older text form). Read afresh at each opening; what a Bundle object holds
// is released when it goes.
class CFBundleLookup final {
 public:
  explicit CFBundleLookup(BundleBudget& budget) : budget_(budget) {}

  // Null once the budget has no bundle left, and for a directory without a list that reads and
  // parses into a dictionary.
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath);

 private:
  BundleBudget& budget_;
};

}  // namespace audiosnap
