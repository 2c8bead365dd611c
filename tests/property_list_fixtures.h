// Property lists built byte by byte, for the tests and benchmarks of the property list reader.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "property_list/property_list.h"

namespace audiosnap::plist_fixtures {

constexpr std::string_view kKey = "CFBundleIdentifier";

inline std::string bigEndian(std::uint64_t value, unsigned width) {
  std::string bytes(width, '\0');
  for (unsigned i = 0; i < width; ++i) {
    bytes[width - 1 - i] = static_cast<char>(i < 8 ? (value >> (8 * i)) & 0xFF : 0);
  }
  return bytes;
}

// A marker byte with its count: in the low nibble, or after it as an integer object.
inline std::string marker(unsigned kind, std::uint64_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind << 4 | count));
  const unsigned power = count < 0x100 ? 0 : count < 0x10000 ? 1 : count < 0x100000000 ? 2 : 3;
  return std::string(1, static_cast<char>(kind << 4 | 0xF)) + static_cast<char>(0x10 | power) +
         bigEndian(count, 1u << power);
}

inline std::string ascii(std::string_view text) {
  return marker(0x5, text.size()) + std::string(text);
}

inline std::string utf16(const std::u16string& text) {
  std::string object = marker(0x6, text.size());
  for (const char16_t unit : text) object += bigEndian(unit, 2);
  return object;
}

inline std::string references(const std::vector<std::uint64_t>& refs, unsigned width) {
  std::string bytes;
  for (const std::uint64_t ref : refs) bytes += bigEndian(ref, width);
  return bytes;
}

inline std::string dictionary(const std::vector<std::uint64_t>& keys,
                              const std::vector<std::uint64_t>& values, unsigned width = 1) {
  return marker(0xD, keys.size()) + references(keys, width) + references(values, width);
}

inline std::string array(const std::vector<std::uint64_t>& elements, unsigned width = 1) {
  return marker(0xA, elements.size()) + references(elements, width);
}

// A binary property list of the given objects, object 0 at the top unless told; the trailer's
// fields can be bent after the offsets are laid out.
struct BinaryList {
  explicit BinaryList(std::vector<std::string> objectsInOrder = {})
      : objects(std::move(objectsInOrder)) {}

  std::vector<std::string> objects;
  unsigned offsetWidth = 1;
  unsigned referenceWidth = 1;
  std::optional<std::uint64_t> objectCount;
  std::uint64_t topObject = 0;
  std::optional<std::uint64_t> tableOffset;
  std::vector<std::pair<std::size_t, std::uint64_t>> bentOffsets;

  std::string bytes() const {
    std::string out = "bplist00";
    std::vector<std::uint64_t> offsets;
    for (const std::string& object : objects) {
      offsets.push_back(out.size());
      out += object;
    }
    for (const auto& [index, offset] : bentOffsets) offsets[index] = offset;
    const std::uint64_t table = out.size();
    for (const std::uint64_t offset : offsets) out += bigEndian(offset, offsetWidth);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetWidth);
    out += static_cast<char>(referenceWidth);
    out += bigEndian(objectCount.value_or(objects.size()), 8);
    out += bigEndian(topObject, 8);
    out += bigEndian(tableOffset.value_or(table), 8);
    return out;
  }
};

// {CFBundleIdentifier: <value>}, with the value as object 2.
inline BinaryList identifierList(std::string value) {
  return BinaryList{{dictionary({1}, {2}), ascii(kKey), std::move(value)}};
}

// Arrays `depth` deep, each the only element of the one before: object `first` holds
// object first + 1, and so on to an empty array.
inline void appendNestedArrays(BinaryList& list, std::size_t first, std::size_t depth) {
  for (std::size_t i = 0; i + 1 < depth; ++i) list.objects.push_back(array({first + i + 1}, 4));
  list.objects.push_back(array({}, 4));
}

inline std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

inline constexpr std::size_t kBinaryDepth = 100000;

inline BinaryList deepBinaryArrays() {
  BinaryList list;
  list.offsetWidth = 4;
  list.referenceWidth = 4;
  appendNestedArrays(list, 0, kBinaryDepth);
  return list;
}

inline BinaryList identifierBesideDeepArrays() {
  BinaryList list;
  list.offsetWidth = 4;
  list.referenceWidth = 4;
  list.objects = {dictionary({1, 3}, {2, 4}, 4), ascii(kKey), ascii("beside.deep"),
                  ascii("Nested")};
  appendNestedArrays(list, 4, kBinaryDepth);
  return list;
}

// 524,000 keys, all the one string that differs from the identifier key in its last character,
// then the identifier key: about the most key comparisons that fit in the size limit.
inline BinaryList mostKeys(bool utf16Keys = false) {
  constexpr std::size_t kEntries = 524000;
  std::vector<std::uint64_t> keys(kEntries, 1);
  std::vector<std::uint64_t> values(kEntries, 1);
  keys.back() = 2;
  values.back() = 3;
  BinaryList list{{dictionary(keys, values),
                   utf16Keys ? utf16(u"CFBundleIdentifieR") : ascii("CFBundleIdentifieR"),
                   ascii(kKey), ascii("after.many.keys")}};
  list.offsetWidth = 4;
  return list;
}

// `entries` keys that cycle through `distinct` key objects (empty strings, then the identifier
// key last of all): with more than 256 of them, a cache of the verdicts on the last 256 keys
// misses on every entry.
inline BinaryList cyclingKeys(std::size_t distinct, std::size_t entries) {
  BinaryList list;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint64_t> values;
  for (std::size_t entry = 0; entry + 1 < entries; ++entry) {
    keys.push_back(2 + entry % distinct);
    values.push_back(1);
  }
  keys.push_back(2 + distinct);
  values.push_back(1);
  list.referenceWidth = 2;
  list.offsetWidth = 4;
  list.objects = {dictionary(keys, values, 2), ascii("cycling.keys")};
  for (std::size_t i = 0; i < distinct; ++i) list.objects.push_back(ascii(""));
  list.objects.push_back(ascii(kKey));
  return list;
}

// The deepest well-formed XML nesting within the size limit: no prolog and no plist element
// (both optional), and each level an <array></array> pair of 15 bytes: 69,899 levels.
constexpr std::string_view kXmlHead =
    "<dict><key>CFBundleIdentifier</key><string>deep.xml</string><key>A</key>";
constexpr std::string_view kXmlTail = "</dict>";
constexpr std::size_t kXmlDepth = (kMaxInfoPlistBytes - kXmlHead.size() - kXmlTail.size()) / 15;
inline std::string deepestXml() {
  return std::string(kXmlHead) + repeat("<array>", kXmlDepth) + repeat("</array>", kXmlDepth) +
         std::string(kXmlTail);
}

// An XML property list as the usual writer lays it out, around `body`.
inline std::string xmlPlist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n" +
         body + "\n</plist>\n";
}

inline std::string xmlWithIdentifier(const std::string& identifierXml) {
  return xmlPlist(
      "<dict><key>CFBundleName</key><string>Name</string>"
      "<key>CFBundleIdentifier</key>" +
      identifierXml + "</dict>");
}

// Binary property lists as another writer makes them.
inline const std::string kBinaryWithIdentifier(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c"
    "\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5c\x43\x46\x42\x75\x6e\x64\x6c\x65\x4e\x61\x6d"
    "\x65\x5f\x10\x12\x63\x6f\x6d\x2e\x65\x78\x61\x6d\x70\x6c\x65\x2e\x62\x69\x6e\x61\x72\x79\x53"
    "\x42\x69\x6e\x08\x0d\x22\x2f\x44\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
    "\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x48",
    109);
// {"CFBundleIdentifier": "béta☃"}, the identifier stored as UTF-16.
inline const std::string kBinaryUtf16Identifier(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49"
    "\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x65\x00\x62\x00\xe9\x00\x74\x00\x61\x26\x03\x08\x0b\x20"
    "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x2b",
    78);
// {"CFBundleIdentifier": 42}
inline const std::string kBinaryIntegerIdentifier(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49"
    "\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x10\x2a\x08\x0b\x20\x00\x00\x00\x00\x00\x00\x01\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x22",
    69);

// An XML property list of exactly `size` bytes, padded inside a comment.
inline std::string xmlOfSize(std::size_t size, const std::string& identifier) {
  const std::string head = xmlWithIdentifier("<string>" + identifier + "</string>");
  const std::string open = "<!--";
  const std::string close = "-->\n";
  return head + open + std::string(size - head.size() - open.size() - close.size(), 'x') + close;
}

// One row of a table of lists and the identifier each must give.
struct PropertyListCase {
  const char* name;
  std::string bytes;
  std::optional<std::string> identifier;
};

// gtest names a failing row by this.
inline void PrintTo(const PropertyListCase& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace audiosnap::plist_fixtures
