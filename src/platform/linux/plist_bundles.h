#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/bundle_lookup.h"
#include "platform/linux/process_root.h"

namespace audiosnap {

// Property lists larger than this are not read: an Info.plist is a few kilobytes.
constexpr std::size_t kMaxInfoPlistBytes = 1024 * 1024;

// The CFBundleIdentifier string of a property list in XML or binary form, as valid UTF-8; none
// when the bytes are not a property list, its top is not a dictionary, or the identifier is
// missing or not a string.
std::optional<std::string> bundleIdentifierFromPropertyList(std::string_view bytes);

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
