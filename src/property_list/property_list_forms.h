#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/code_points.h"
#include "records/utf8.h"

namespace audiosnap {

// The two forms of a property list that bundleIdentifierFromPropertyList (property_list.h) reads,
// each in a file of its own, and what both share. Each reader gives the identifier's text with
// the rules of property_list.h but the bound on the list's size and the identifier's, which the
// caller checks.

constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";

// UTF-16 code units, two bytes each, as UTF-8: pairs of surrogates joined, lone ones replaced.
// False when one was replaced, for a reader that refuses them instead. Inline: the XML form
// transcodes a whole UTF-16 list through it.
inline bool appendUtf16AsUtf8(std::string& text, std::string_view units, bool bigEndian) {
  const auto unitAt = [&](std::size_t at) {
    const auto first = static_cast<unsigned char>(units[at]);
    const auto second = static_cast<unsigned char>(units[at + 1]);
    return bigEndian ? std::uint32_t{first} << 8 | second : std::uint32_t{second} << 8 | first;
  };
  bool paired = true;
  for (std::size_t at = 0; at + 1 < units.size(); at += 2) {
    const std::uint32_t unit = unitAt(at);
    if (isHighSurrogate(unit) && at + 3 < units.size()) {
      const std::uint32_t low = unitAt(at + 2);
      if (isLowSurrogate(low)) {
        appendUtf8(text, codePointOfSurrogatePair(unit, low));
        at += 2;
        continue;
      }
    }
    if (isSurrogate(unit)) paired = false;
    appendUtf8(text, isSurrogate(unit) ? kReplacementCodePoint : unit);
  }
  return paired;
}

// Whether the bytes begin as a binary list does, "bplist00". (binary_property_list.cpp)
bool isBinaryPropertyList(std::string_view bytes);

// The CFBundleIdentifier of a binary list; none when it is none. (binary_property_list.cpp)
std::optional<std::string> identifierOfBinaryList(std::string_view bytes);

// The CFBundleIdentifier of an XML list, in any encoding it may be in; none when it is none.
// (xml_property_list.cpp)
std::optional<std::string> identifierOfXmlList(std::string_view bytes);

}  // namespace audiosnap
