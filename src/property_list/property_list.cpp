#include "property_list/property_list.h"

#include "inventory/identifier_bound.h"
#include "property_list/property_list_forms.h"

namespace audiosnap {

std::optional<std::string> bundleIdentifierFromPropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxInfoPlistBytes) return std::nullopt;
  std::optional<std::string> identifier =
      isBinaryPropertyList(bytes) ? identifierOfBinaryList(bytes) : identifierOfXmlList(bytes);
  // Repairing ill-formed UTF-8 can lengthen a text that was within the bound.
  if (identifier && identifier->size() > kMaxIdentifierBytes) return std::nullopt;
  return identifier;
}

}  // namespace audiosnap
