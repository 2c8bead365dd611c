// Any bytes as an Info.plist: the reader never crashes, hangs, leaks or overflows its stack, and
// an identifier it finds is valid UTF-8 within the identifier bound.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "inventory/identifier_bound.h"
#include "property_list/property_list.h"
#include "records/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::optional<std::string> identifier = audiosnap::bundleIdentifierFromPropertyList(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (identifier && (!audiosnap::isValidUtf8(*identifier) ||
                     identifier->size() > audiosnap::kMaxIdentifierBytes)) {
    std::abort();
  }
  return 0;
}
