#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace audiosnap {

// An opened bundle; the platform's handle is released when this object goes.
class Bundle {
 public:
  virtual ~Bundle() = default;

  // The bundle's identifier as valid UTF-8 (the empty text included), or none.
  virtual std::optional<std::string> identifier() = 0;
};

class BundleLookup {
 public:
  virtual ~BundleLookup() = default;

  // The bundle at an absolute directory path, or null when no bundle opens there.
  virtual std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) = 0;
};

}  // namespace audiosnap
