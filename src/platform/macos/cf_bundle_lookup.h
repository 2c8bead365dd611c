#pragma once

#include <memory>
#include <string>

#include "inventory/process_files.h"

namespace audiosnap {

// A directory's Info.plist, read afresh at each opening; released when its Bundle object goes.
class CFBundleLookup final {
 public:
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath);
};

}  // namespace audiosnap
