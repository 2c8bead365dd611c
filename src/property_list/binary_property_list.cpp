// The binary form of a property list, as bundleIdentifierFromPropertyList reads it.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/identifier_bound.h"
#include "property_list/property_list_forms.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

// The key as a binary list's UTF-16 string holds it, big-endian.
constexpr std::array<char, 2 * kIdentifierKey.size()> kIdentifierKeyUtf16 = [] {
  std::array<char, 2 * kIdentifierKey.size()> units{};
  for (std::size_t i = 0; i < kIdentifierKey.size(); ++i) units[2 * i + 1] = kIdentifierKey[i];
  return units;
}();
// The binary form: a header, the objects, a table of their offsets, and a trailer that gives the
// table's place, the widths of offsets and object references, and the top object.
constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerSize = 32;

enum BinaryKind : unsigned { kAsciiString = 0x5, kUtf16String = 0x6, kDictionary = 0xD };

std::uint64_t bigEndian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

struct BinaryObject {
  unsigned kind = 0;
  // For strings and dictionaries: the number of characters (UTF-16 units) or entries, and
  // where they start. Both are checked to lie inside the objects.
  std::uint64_t count = 0;
  std::size_t contents = 0;
};

class BinaryPropertyList {
 public:
  // False when the bytes are no binary property list: a trailer with a width outside 1-8 bytes,
  // no objects, a top object past their count, or an offset table that does not lie between the
  // header and the trailer.
  bool open(std::string_view bytes) {
    if (bytes.size() < kBinaryMagic.size() + 1 + kTrailerSize) return false;
    bytes_ = bytes;
    const std::size_t trailer = bytes.size() - kTrailerSize;
    offsetWidth_ = static_cast<unsigned char>(bytes[trailer + 6]);
    referenceWidth_ = static_cast<unsigned char>(bytes[trailer + 7]);
    objectCount_ = bigEndian(bytes, trailer + 8, 8);
    topObject_ = bigEndian(bytes, trailer + 16, 8);
    const std::uint64_t table = bigEndian(bytes, trailer + 24, 8);
    if (offsetWidth_ < 1 || offsetWidth_ > 8 || referenceWidth_ < 1 || referenceWidth_ > 8) {
      return false;
    }
    if (objectCount_ == 0 || topObject_ >= objectCount_) return false;
    if (table <= kBinaryMagic.size() || table > trailer) return false;
    objectsEnd_ = static_cast<std::size_t>(table);
    return objectCount_ <= (trailer - objectsEnd_) / offsetWidth_;
  }

  // The top dictionary's value for the identifier key when it is a string. Every key must be a
  // string and every reference name an object, as in a well-formed list; nothing beyond the
  // dictionary's own keys and the one value is read.
  std::optional<std::string> identifier() const {
    const std::optional<BinaryObject> top = object(topObject_);
    if (!top || top->kind != kDictionary) return std::nullopt;
    // A large dictionary can name the same few key objects over and over. The verdict on a key
    // object is kept in one of 256 slots chosen by its reference, so that a list made of such
    // repeats costs no more than one with a distinct object for every key.
    std::array<KeyVerdict, 256> verdicts{};
    std::optional<std::uint64_t> identifierValue;
    for (std::uint64_t entry = 0; entry < top->count; ++entry) {
      const std::uint64_t keyReference = reference(*top, entry);
      KeyVerdict& verdict = verdicts[keyReference % verdicts.size()];
      if (!verdict.known || verdict.reference != keyReference) {
        const std::optional<BinaryObject> key = object(keyReference);
        verdict.known = true;
        verdict.reference = keyReference;
        verdict.kind = !key || !isString(*key) ? KeyKind::notAString
                       : isIdentifierKey(*key) ? KeyKind::identifier
                                               : KeyKind::other;
      }
      const std::uint64_t value = reference(*top, top->count + entry);
      if (verdict.kind == KeyKind::notAString || value >= objectCount_) return std::nullopt;
      if (!identifierValue && verdict.kind == KeyKind::identifier) identifierValue = value;
    }
    if (!identifierValue) return std::nullopt;
    const std::optional<BinaryObject> value = object(*identifierValue);
    // Every character takes at least one byte of UTF-8, so a longer string is never decoded.
    if (!value || !isString(*value) || value->count > kMaxIdentifierBytes) return std::nullopt;
    return text(*value);
  }

 private:
  enum class KeyKind : std::uint8_t { notAString, identifier, other };
  // Known apart from the reference: every 64-bit value is a reference a list can hold.
  struct KeyVerdict {
    bool known = false;
    std::uint64_t reference = 0;
    KeyKind kind = KeyKind::other;
  };

  static bool isString(const BinaryObject& object) {
    return object.kind == kAsciiString || object.kind == kUtf16String;
  }

  std::uint64_t reference(const BinaryObject& dictionary, std::uint64_t index) const {
    return bigEndian(bytes_, dictionary.contents + index * referenceWidth_, referenceWidth_);
  }

  std::optional<BinaryObject> object(std::uint64_t reference) const {
    if (reference >= objectCount_) return std::nullopt;
    const std::uint64_t offset =
        bigEndian(bytes_, objectsEnd_ + reference * offsetWidth_, offsetWidth_);
    if (offset < kBinaryMagic.size() || offset >= objectsEnd_) return std::nullopt;
    auto at = static_cast<std::size_t>(offset);
    const auto marker = static_cast<unsigned char>(bytes_[at++]);
    BinaryObject found;
    found.kind = marker >> 4;
    std::size_t unitSize = 0;
    if (found.kind == kAsciiString) unitSize = 1;
    if (found.kind == kUtf16String) unitSize = 2;
    if (found.kind == kDictionary) unitSize = 2 * referenceWidth_;
    if (unitSize == 0) return found;
    found.count = marker & 0x0F;
    if (found.count == 0x0F) {
      // A longer count follows as an integer object of 1, 2, 4 or 8 bytes.
      if (at >= objectsEnd_) return std::nullopt;
      const auto countMarker = static_cast<unsigned char>(bytes_[at++]);
      const std::size_t width = std::size_t{1} << (countMarker & 0x0F);
      if (countMarker >> 4 != 1 || width > 8 || width > objectsEnd_ - at) return std::nullopt;
      found.count = bigEndian(bytes_, at, width);
      at += width;
    }
    // No division: this runs for every key of a dictionary. The count is at most the bytes left,
    // so the product cannot overflow.
    const std::size_t left = objectsEnd_ - at;
    if (found.count > left || found.count * unitSize > left) return std::nullopt;
    found.contents = at;
    return found;
  }

  // Comparisons of a constant length, which compilers do inline: a dictionary can hold half a
  // million keys.
  bool isIdentifierKey(const BinaryObject& key) const {
    if (key.count != kIdentifierKey.size()) return false;
    const char* const text = bytes_.data() + key.contents;
    if (key.kind == kAsciiString) {
      return std::memcmp(text, kIdentifierKey.data(), kIdentifierKey.size()) == 0;
    }
    return std::memcmp(text, kIdentifierKeyUtf16.data(), kIdentifierKeyUtf16.size()) == 0;
  }

  std::string text(const BinaryObject& string) const {
    if (string.kind == kAsciiString) {
      return decodeUtf8Lossy(
          bytes_.substr(string.contents, static_cast<std::size_t>(string.count)));
    }
    std::string decoded;
    appendUtf16AsUtf8(
        decoded, bytes_.substr(string.contents, 2 * static_cast<std::size_t>(string.count)), true);
    return decoded;
  }

  std::string_view bytes_;
  std::size_t offsetWidth_ = 0;
  std::size_t referenceWidth_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t topObject_ = 0;
  // The offset table's start: every object lies between the header and here.
  std::size_t objectsEnd_ = 0;
};

}  // namespace

bool isBinaryPropertyList(std::string_view bytes) {
  return bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic;
}

std::optional<std::string> identifierOfBinaryList(std::string_view bytes) {
  BinaryPropertyList binary;
  if (!binary.open(bytes)) return std::nullopt;
  return binary.identifier();
}

}  // namespace audiosnap
