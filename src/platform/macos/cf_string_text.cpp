#include "platform/macos/cf_string_text.h"

#include "records/utf8.h"

namespace audiosnap {
namespace {

// Stands in for each character that does not convert. The code assumes that a lone surrogate is
// such a character, which the SDK does not say. 0xFF never occurs in UTF-8, so the lossy decode
// below turns each one into exactly one U+FFFD and leaves every converted byte as it is. Should
// the conversion instead write a lone surrogate as its three bytes, which are ill-formed UTF-8,
// or stop before it, the decode still gives valid UTF-8: U+FFFD for each ill-formed part, or the
// text up to there.
constexpr UInt8 kUnconvertibleMarker = 0xFF;

}  // namespace

std::string utf8TextOf(CFStringRef string) {
  const CFRange whole = CFRangeMake(0, CFStringGetLength(string));
  CFIndex size = 0;
  CFStringGetBytes(string, whole, kCFStringEncodingUTF8, kUnconvertibleMarker, false, nullptr, 0,
                   &size);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  CFIndex written = 0;
  CFStringGetBytes(string, whole, kCFStringEncodingUTF8, kUnconvertibleMarker, false,
                   reinterpret_cast<UInt8*>(bytes.data()), size, &written);
  bytes.resize(static_cast<std::size_t>(written));
  return decodeUtf8Lossy(bytes);
}

}  // namespace audiosnap
