#include "platform/linux/property_list.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "records/utf8.h"

namespace audiosnap {
namespace {

constexpr std::string_view kIdentifierKey = "CFBundleIdentifier";

// The key as a binary list's UTF-16 string holds it, big-endian.
constexpr std::array<char, 2 * kIdentifierKey.size()> kIdentifierKeyUtf16 = [] {
  std::array<char, 2 * kIdentifierKey.size()> units{};
  for (std::size_t i = 0; i < kIdentifierKey.size(); ++i) units[2 * i + 1] = kIdentifierKey[i];
  return units;
}();
constexpr std::uint32_t kReplacementCharacter = 0xFFFD;

bool isSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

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
      if (verdict.reference != keyReference + 1) {
        const std::optional<BinaryObject> key = object(keyReference);
        verdict.reference = keyReference + 1;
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
    if (!value || !isString(*value)) return std::nullopt;
    return text(*value);
  }

 private:
  enum class KeyKind : std::uint8_t { notAString, identifier, other };
  struct KeyVerdict {
    std::uint64_t reference = 0;  // the key's reference plus one; 0 for none yet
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

  std::uint32_t utf16Unit(const BinaryObject& string, std::uint64_t index) const {
    return static_cast<std::uint32_t>(bigEndian(bytes_, string.contents + 2 * index, 2));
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
    for (std::uint64_t i = 0; i < string.count; ++i) {
      const std::uint32_t unit = utf16Unit(string, i);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < string.count) {
        const std::uint32_t low = utf16Unit(string, i + 1);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          appendUtf8(decoded, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
      appendUtf8(decoded, isSurrogate(unit) ? kReplacementCharacter : unit);
    }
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

// The XML form, read in one pass with the open containers on a heap stack.
class XmlPropertyList {
 public:
  explicit XmlPropertyList(std::string_view bytes) : bytes_(bytes) {}

  // The top dictionary's last value for the identifier key when it is a string. The whole
  // dictionary must be well formed: keys and values in turn, known elements only, balanced tags.
  // What follows the dictionary is not read.
  std::optional<std::string> identifier() {
    if (startsWith("\xEF\xBB\xBF")) at_ += 3;
    if (!skipMarkup(true)) return std::nullopt;
    std::optional<Tag> top = tag();
    if (top && !top->closing && !top->empty && top->element == Element::plist) {
      top = skipMarkup(false) ? tag() : std::nullopt;
    }
    if (!top || top->closing || top->empty || top->element != Element::dict) return std::nullopt;

    std::vector<Level> levels{Level::dictionaryKey};
    std::string key;
    bool atIdentifier = false;
    std::optional<std::string> identifier;
    while (!levels.empty()) {
      if (!skipMarkup(false)) return std::nullopt;
      const std::optional<Tag> next = tag();
      if (!next) return std::nullopt;
      const bool inTop = levels.size() == 1;
      if (next->closing) {
        const bool closes = levels.back() == Level::array ? next->element == Element::array
                            : levels.back() == Level::dictionaryKey ? next->element == Element::dict
                                                                    : false;
        if (!closes) return std::nullopt;
        levels.pop_back();
        valueEnded(levels);
      } else if (levels.back() == Level::dictionaryKey) {
        if (next->element != Element::key) return std::nullopt;
        key.clear();
        if (!next->empty && !text(Element::key, inTop ? &key : nullptr)) return std::nullopt;
        atIdentifier = inTop && key == kIdentifierKey;
        levels.back() = Level::dictionaryValue;
      } else if (next->element == Element::array || next->element == Element::dict) {
        if (inTop && atIdentifier) identifier.reset();
        if (next->empty) {
          valueEnded(levels);
        } else {
          levels.push_back(next->element == Element::array ? Level::array : Level::dictionaryKey);
        }
      } else if (next->element >= Element::string) {
        const bool wanted = inTop && atIdentifier && next->element == Element::string;
        std::string value;
        if (!next->empty && !text(next->element, wanted ? &value : nullptr)) return std::nullopt;
        if (inTop && atIdentifier) identifier.reset();
        if (wanted) identifier = decodeUtf8Lossy(value);
        valueEnded(levels);
      } else {
        return std::nullopt;
      }
    }
    return identifier;
  }

 private:
  enum class Level : std::uint8_t { array, dictionaryKey, dictionaryValue };

  // The scalars come last.
  enum class Element : std::uint8_t {
    other,
    plist,
    dict,
    array,
    key,
    string,
    integer,
    real,
    date,
    data,
    trueValue,
    falseValue
  };

  struct Tag {
    Element element = Element::other;
    bool closing = false;
    bool empty = false;
  };

  static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

  // Comparisons of a constant length, which compilers do inline: a list can hold a hundred
  // thousand tags.
  template <std::size_t size>
  static bool equal(std::string_view text, const char (&literal)[size]) {
    return text.size() == size - 1 && std::memcmp(text.data(), literal, size - 1) == 0;
  }

  static Element elementNamed(std::string_view name) {
    if (equal(name, "key")) return Element::key;
    if (equal(name, "string")) return Element::string;
    if (equal(name, "dict")) return Element::dict;
    if (equal(name, "array")) return Element::array;
    if (equal(name, "integer")) return Element::integer;
    if (equal(name, "true")) return Element::trueValue;
    if (equal(name, "false")) return Element::falseValue;
    if (equal(name, "real")) return Element::real;
    if (equal(name, "date")) return Element::date;
    if (equal(name, "data")) return Element::data;
    if (equal(name, "plist")) return Element::plist;
    return Element::other;
  }

  static void valueEnded(std::vector<Level>& levels) {
    if (!levels.empty() && levels.back() == Level::dictionaryValue) {
      levels.back() = Level::dictionaryKey;
    }
  }

  template <std::size_t size>
  bool startsWith(const char (&prefix)[size]) const {
    return bytes_.size() - at_ >= size - 1 &&
           std::memcmp(bytes_.data() + at_, prefix, size - 1) == 0;
  }

  bool skipPast(std::string_view end) {
    const std::size_t found = bytes_.find(end, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + end.size();
    return true;
  }

  // White space, comments and processing instructions between elements, and before the first
  // one a document type declaration; false when one of them is not closed.
  bool skipMarkup(bool prolog) {
    for (;;) {
      while (at_ < bytes_.size() && isSpace(bytes_[at_])) ++at_;
      if (at_ + 1 >= bytes_.size() || bytes_[at_] != '<') return true;
      if (startsWith("<?")) {
        if (!skipPast("?>")) return false;
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (prolog && startsWith("<!DOCTYPE")) {
        if (!skipDocumentType()) return false;
      } else {
        return true;
      }
    }
  }

  // Up to the '>' that is neither quoted nor inside the internal subset's brackets.
  bool skipDocumentType() {
    bool inSubset = false;
    for (char quote = 0; at_ < bytes_.size(); ++at_) {
      const char c = bytes_[at_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        inSubset = true;
      } else if (c == ']') {
        inSubset = false;
      } else if (c == '>' && !inSubset) {
        ++at_;
        return true;
      }
    }
    return false;
  }

  // An opening, closing or empty-element tag; attributes are skipped.
  std::optional<Tag> tag() {
    if (!startsWith("<")) return std::nullopt;
    ++at_;
    Tag found;
    if (startsWith("/")) {
      found.closing = true;
      ++at_;
    }
    const std::size_t nameStart = at_;
    while (at_ < bytes_.size() && !isSpace(bytes_[at_]) && bytes_[at_] != '>' &&
           bytes_[at_] != '/' && bytes_[at_] != '<') {
      ++at_;
    }
    const std::string_view name = bytes_.substr(nameStart, at_ - nameStart);
    if (name.empty()) return std::nullopt;
    found.element = elementNamed(name);
    while (at_ < bytes_.size()) {
      const char c = bytes_[at_];
      if (c == '>') {
        ++at_;
        return found;
      }
      if (found.closing && !isSpace(c)) return std::nullopt;
      if (c == '/') {
        if (!startsWith("/>")) return std::nullopt;
        at_ += 2;
        found.empty = true;
        return found;
      }
      if (c == '<') return std::nullopt;
      if (c == '"' || c == '\'') {
        const std::size_t end = bytes_.find(c, at_ + 1);
        if (end == std::string_view::npos) return std::nullopt;
        at_ = end;
      }
      ++at_;
    }
    return std::nullopt;
  }

  // The character data of an element whose opening tag was just read, through its closing tag:
  // references resolved, CDATA sections taken as they stand, comments left out. Appended to
  // `into` unless it is null; false when the text is malformed or holds an element.
  bool text(Element element, std::string* into) {
    for (;;) {
      std::size_t special = at_;
      while (special < bytes_.size() && bytes_[special] != '<' && bytes_[special] != '&') ++special;
      if (special == bytes_.size()) return false;
      if (into != nullptr) into->append(bytes_.substr(at_, special - at_));
      at_ = special;
      if (bytes_[at_] == '&') {
        if (!reference(into)) return false;
      } else if (startsWith("<![CDATA[")) {
        at_ += 9;
        const std::size_t end = bytes_.find("]]>", at_);
        if (end == std::string_view::npos) return false;
        if (into != nullptr) into->append(bytes_.substr(at_, end - at_));
        at_ = end + 3;
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else {
        const std::optional<Tag> closing = tag();
        return closing && closing->closing && closing->element == element;
      }
    }
  }

  // One entity or character reference at '&'. A reference to a surrogate stands for U+FFFD, as
  // lone surrogates elsewhere; one to U+0000 or past U+10FFFF is malformed.
  bool reference(std::string* into) {
    const std::size_t end = bytes_.find(';', at_);
    if (end == std::string_view::npos) return false;
    const std::string_view name = bytes_.substr(at_ + 1, end - at_ - 1);
    at_ = end + 1;
    char named = 0;
    if (equal(name, "amp")) named = '&';
    if (equal(name, "lt")) named = '<';
    if (equal(name, "gt")) named = '>';
    if (equal(name, "quot")) named = '"';
    if (equal(name, "apos")) named = '\'';
    if (named != 0) {
      if (into != nullptr) into->push_back(named);
      return true;
    }
    if (name.size() < 2 || name[0] != '#') return false;
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return false;
    std::uint32_t codePoint = 0;
    for (const char c : digits) {
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (hex && c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (hex && c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      codePoint = codePoint * (hex ? 16 : 10) + digit;
      if (codePoint > 0x10FFFF) return false;
    }
    if (codePoint == 0) return false;
    if (into != nullptr)
      appendUtf8(*into, isSurrogate(codePoint) ? kReplacementCharacter : codePoint);
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<std::string> bundleIdentifierFromPropertyList(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > kMaxInfoPlistBytes) return std::nullopt;
  if (bytes.substr(0, kBinaryMagic.size()) == kBinaryMagic) {
    BinaryPropertyList binary;
    return binary.open(bytes) ? binary.identifier() : std::nullopt;
  }
  return XmlPropertyList(bytes).identifier();
}

}  // namespace audiosnap
