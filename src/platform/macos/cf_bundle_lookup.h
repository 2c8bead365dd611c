#pragma once

#include "inventory/bundle_lookup.h"

namespace audiosnap {

// CFBundle over a directory path; each opened bundle is released when its Bundle object goes.
class CFBundleLookup final : public BundleLookup {
 public:
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override;
};

}  // namespace audiosnap
