#pragma once

#include "inventory/bundle_lookup.h"

namespace audiosnap {

// A directory's Info.plist, read afresh at each opening; released when its Bundle object goes.
class CFBundleLookup final : public BundleLookup {
 public:
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override;
};

}  // namespace audiosnap
