#pragma once

#include <memory>
#include <string>

#include "inventory/bundle_lookup.h"
#include "platform/linux/property_list.h"

namespace audiosnap {

// Bundles as directories with an Info.plist: Contents/Info.plist, or Info.plist at the top of a
// flat bundle that has no Contents/Info.plist.
class PlistBundles final : public BundleLookup {
 public:
  // A bundle opens at any existing directory; one without a readable, well-formed Info.plist has
  // no identifier.
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override;
};

}  // namespace audiosnap
