#pragma once

#include <memory>
#include <string>

#include "inventory/bundle_lookup.h"
#include "platform/linux/process_root.h"
#include "platform/linux/property_list.h"

namespace audiosnap {

// Bundles as directories with an Info.plist: Contents/Info.plist, or Info.plist at the top of a
// flat bundle that has no Contents/Info.plist. Paths open in `root`: there the owner walk's
// directories name what the process whose executable was looked up last sees.
class PlistBundles final : public BundleLookup {
 public:
  explicit PlistBundles(const ProcessRoot& root) : root_(root) {}

  // A bundle opens at any existing directory; one without a readable, well-formed Info.plist has
  // no identifier.
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override;

 private:
  const ProcessRoot& root_;
};

}  // namespace audiosnap
