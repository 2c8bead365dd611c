#pragma once

#include <memory>
#include <string>

#include "inventory/bundle_lookup.h"
#include "platform/linux/bundle_budget.h"
#include "platform/linux/process_root.h"
#include "platform/linux/property_list.h"

namespace audiosnap {

// Bundles as directories with an Info.plist: Contents/Info.plist, or Info.plist at the top of a
// flat bundle that has no Contents/Info.plist. Paths open in `root`: there the owner walk's
// directories name what the process whose executable was looked up last sees. What is opened and
// read is spent from `budget`, which the executable-path lookup renews.
class PlistBundles final : public BundleLookup {
 public:
  PlistBundles(const ProcessRoot& root, BundleBudget& budget) : root_(root), budget_(budget) {}

  // A bundle opens at any existing directory while the budget lasts; one without a readable,
  // well-formed Info.plist that fits in what is left of the budget has no identifier.
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override;

 private:
  const ProcessRoot& root_;
  BundleBudget& budget_;
};

}  // namespace audiosnap
