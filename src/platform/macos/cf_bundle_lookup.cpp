#include "platform/macos/cf_bundle_lookup.h"

#include "platform/macos/cf_owned.h"
#include "platform/macos/cf_string_text.h"

namespace audiosnap {
namespace {

// The info dictionary of one directory as it was when opened. Not a CFBundle: CoreFoundation
// keeps every bundle it creates, with the dictionary it read first, for the life of the process,
// so a bundle would hide an app updated or installed since and hold on to every one examined.
class InfoDictionary final : public Bundle {
 public:
  explicit InfoDictionary(CFOwned<CFDictionaryRef> dictionary)
      : dictionary_(std::move(dictionary)) {}

  std::optional<std::string> identifier() override {
    // Get rule: the dictionary owns the value. It is whatever the Info.plist holds under the key,
    // declared a string but not promised to be one; a string call on a number or an array would
    // fault, so any other value gives none.
    const CFTypeRef value = CFDictionaryGetValue(dictionary_.get(), kCFBundleIdentifierKey);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID()) return std::nullopt;
    return utf8TextOf(static_cast<CFStringRef>(value));
  }

 private:
  CFOwned<CFDictionaryRef> dictionary_;
};

}  // namespace

std::unique_ptr<Bundle> CFBundleLookup::openBundle(const std::string& directoryPath) {
  const CFOwned<CFURLRef> url(CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(directoryPath.data()),
      static_cast<CFIndex>(directoryPath.size()), true));
  if (!url) return nullptr;
  // Read from disk at every call; empty for a directory without an Info.plist, or with none.
  CFOwned<CFDictionaryRef> dictionary(CFBundleCopyInfoDictionaryInDirectory(url.get()));
  if (!dictionary) return nullptr;
  return std::make_unique<InfoDictionary>(std::move(dictionary));
}

}  // namespace audiosnap
