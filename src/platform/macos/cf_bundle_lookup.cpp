#include "platform/macos/cf_bundle_lookup.h"

#include "platform/macos/cf_owned.h"
#include "platform/macos/cf_string_text.h"
#include "platform/macos/info_plist_file.h"

namespace audiosnap {
namespace {

// The info dictionary of one directory as it was when opened. Not a CFBundle: CoreFoundation
// keeps every bundle it creates, with the dictionary it read first, for the life of the process,
// so a bundle would hide an app updated or installed since and hold on to every one examined.
// Nor the dictionary CFBundle would read for the directory: it reads whatever file lies there,
// as long as it takes and however large it is.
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

// The dictionary at the top of a property list, or null when the bytes are no property list or
// hold something else at the top (the calls on a dictionary would fault on an array or a string).
CFOwned<CFDictionaryRef> topDictionary(const std::string& bytes) {
  const CFOwned<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                             reinterpret_cast<const UInt8*>(bytes.data()),
                                             static_cast<CFIndex>(bytes.size())));
  if (!data) return nullptr;
  // No error object is asked for: one would only be released unread.
  CFOwned<CFTypeRef> list(CFPropertyListCreateWithData(kCFAllocatorDefault, data.get(),
                                                       kCFPropertyListImmutable, nullptr, nullptr));
  if (!list || CFGetTypeID(list.get()) != CFDictionaryGetTypeID()) return nullptr;
  return CFOwned<CFDictionaryRef>(static_cast<CFDictionaryRef>(list.release()));
}

}  // namespace

std::unique_ptr<Bundle> CFBundleLookup::openBundle(const std::string& directoryPath) {
  // Every examined directory counts: each walks a path the process chose.
  if (!budget_.takeBundle()) return nullptr;
  std::string bytes;
  const auto readFile = [this](const std::string& path, std::string& contents) {
    return readInfoPlistFile(path, budget_, contents);
  };
  if (readBundleInfoList(directoryPath, readFile, bytes) != ListFileRead::contents) return nullptr;
  CFOwned<CFDictionaryRef> dictionary = topDictionary(bytes);
  if (!dictionary) return nullptr;
  return std::make_unique<InfoDictionary>(std::move(dictionary));
}

}  // namespace audiosnap
