#include "platform/macos/cf_bundle_lookup.h"

#include "platform/macos/cf_owned.h"
#include "platform/macos/cf_string_text.h"

namespace audiosnap {
namespace {

class OpenedBundle final : public Bundle {
 public:
  explicit OpenedBundle(CFOwned<CFBundleRef> bundle) : bundle_(std::move(bundle)) {}

  std::optional<std::string> identifier() override {
    // Get rule: the bundle owns the identifier, so it is read here and never released. It is
    // whatever the bundle's Info.plist holds under the key, declared a string but not promised to
    // be one; a string call on a number or an array would fault, so any other value gives none.
    const CFStringRef identifier = CFBundleGetIdentifier(bundle_.get());
    if (identifier == nullptr || CFGetTypeID(identifier) != CFStringGetTypeID()) {
      return std::nullopt;
    }
    return utf8TextOf(identifier);
  }

 private:
  CFOwned<CFBundleRef> bundle_;
};

}  // namespace

std::unique_ptr<Bundle> CFBundleLookup::openBundle(const std::string& directoryPath) {
  const CFOwned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(directoryPath.data()),
      static_cast<CFIndex>(directoryPath.size()), true));
  if (!url) return nullptr;
  // CFBundleCreate may hand back a bundle it keeps cached; ours is one reference to release.
  CFOwned<CFBundleRef> bundle(CFBundleCreate(kCFAllocatorDefault, url.get()));
  if (!bundle) return nullptr;
  return std::make_unique<OpenedBundle>(std::move(bundle));
}

}  // namespace audiosnap
