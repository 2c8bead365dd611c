// The XML form of a property list, as bundleIdentifierFromPropertyList reads it.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "inventory/identifier_bound.h"
#include "property_list/property_list_forms.h"
#include "records/code_points.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

// The encodings that every XML processor knows by name: UTF-8 (US-ASCII being part of it), UTF-16
// in either byte order, and ISO-8859-1. A list declared in any other is not read.
enum class XmlEncoding : std::uint8_t { utf8, utf16BigEndian, utf16LittleEndian };

bool isXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool equalIgnoringAsciiCase(std::string_view text, std::string_view upperCase) {
  if (text.size() != upperCase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upperCase[i]) return false;
  }
  return true;
}

// What the first bytes tell: a byte order mark, or else the zero byte that UTF-16 gives the
// document's first character, which is ASCII.
struct ByteEncoding {
  XmlEncoding encoding = XmlEncoding::utf8;
  std::size_t markSize = 0;
};

ByteEncoding byteEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return {XmlEncoding::utf8, 3};
  if (bytes.size() < 2) return {};
  const auto first = static_cast<unsigned char>(bytes[0]);
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (first == 0xFE && second == 0xFF) return {XmlEncoding::utf16BigEndian, 2};
  if (first == 0xFF && second == 0xFE) return {XmlEncoding::utf16LittleEndian, 2};
  if (first == 0) return {XmlEncoding::utf16BigEndian, 0};
  if (second == 0) return {XmlEncoding::utf16LittleEndian, 0};
  return {};
}

// The encoding that the XML declaration at the start of `text` names; empty when there is no
// declaration or it names none, and none when it is malformed.
std::optional<std::string_view> declaredEncoding(std::string_view text) {
  constexpr std::string_view kOpening = "<?xml";
  if (text.size() <= kOpening.size() || text.substr(0, kOpening.size()) != kOpening ||
      !isXmlSpace(text[kOpening.size()])) {
    return std::string_view();
  }
  const std::size_t end = text.find("?>");
  if (end == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(kOpening.size(), end - kOpening.size());
  std::string_view encoding;
  const auto skipSpace = [&rest] {
    while (!rest.empty() && isXmlSpace(rest.front())) rest.remove_prefix(1);
  };
  for (skipSpace(); !rest.empty(); skipSpace()) {
    std::size_t nameEnd = 0;
    while (nameEnd < rest.size() && rest[nameEnd] != '=' && !isXmlSpace(rest[nameEnd])) ++nameEnd;
    const std::string_view name = rest.substr(0, nameEnd);
    rest.remove_prefix(nameEnd);
    skipSpace();
    if (name.empty() || rest.empty() || rest.front() != '=') return std::nullopt;
    rest.remove_prefix(1);
    skipSpace();
    if (rest.empty() || (rest.front() != '"' && rest.front() != '\'')) return std::nullopt;
    const std::size_t close = rest.find(rest.front(), 1);
    if (close == std::string_view::npos) return std::nullopt;
    if (name == "encoding") encoding = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  }
  return encoding;
}

// An XML list as UTF-8 text: the bytes themselves, or their transcoding kept in `transcoded`.
// None when the declaration names an encoding that the bytes cannot be in (UTF-8 in UTF-16
// bytes, say) or one not known here.
std::optional<std::string_view> xmlAsUtf8(std::string_view bytes, std::string& transcoded) {
  const ByteEncoding found = byteEncoding(bytes);
  bytes.remove_prefix(found.markSize);
  if (found.encoding != XmlEncoding::utf8) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const bool bigEndian = found.encoding == XmlEncoding::utf16BigEndian;
    transcoded.reserve(bytes.size());
    // An unpaired surrogate is no character, and an XML processor refuses the document.
    if (!appendUtf16AsUtf8(transcoded, bytes, bigEndian)) return std::nullopt;
    const std::optional<std::string_view> declared = declaredEncoding(transcoded);
    if (!declared) return std::nullopt;
    if (declared->empty() || equalIgnoringAsciiCase(*declared, "UTF-16") ||
        equalIgnoringAsciiCase(*declared, bigEndian ? "UTF-16BE" : "UTF-16LE")) {
      return std::string_view(transcoded);
    }
    return std::nullopt;
  }
  const std::optional<std::string_view> declared = declaredEncoding(bytes);
  if (!declared) return std::nullopt;
  if (declared->empty() || equalIgnoringAsciiCase(*declared, "UTF-8")) return bytes;
  if (equalIgnoringAsciiCase(*declared, "US-ASCII")) {
    const bool ascii = std::all_of(bytes.begin(), bytes.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii ? std::optional<std::string_view>(bytes) : std::nullopt;
  }
  if (!equalIgnoringAsciiCase(*declared, "ISO-8859-1")) return std::nullopt;
  transcoded.reserve(2 * bytes.size());
  for (const char c : bytes) appendUtf8(transcoded, static_cast<unsigned char>(c));
  return std::string_view(transcoded);
}

// Where an element's text goes: nowhere, or into a string of at most `limit` bytes. Text past
// the limit is dropped and leaves the sink overflowed, so that a megabyte of references costs no
// more memory than the limit, and no copying.
class TextSink {
 public:
  TextSink() = default;
  TextSink(std::string& text, std::size_t limit) : text_(&text), limit_(limit) {}

  bool collecting() const { return text_ != nullptr; }
  bool overflowed() const { return overflowed_; }

  void append(std::string_view part) {
    if (text_ == nullptr) return;
    if (part.size() > limit_ - text_->size()) return overflow();
    text_->append(part);
  }

  void appendCodePoint(std::uint32_t codePoint) {
    if (text_ == nullptr) return;
    appendUtf8(*text_, codePoint);
    if (text_->size() > limit_) overflow();
  }

 private:
  void overflow() {
    text_->clear();
    text_ = nullptr;
    overflowed_ = true;
  }

  std::string* text_ = nullptr;
  std::size_t limit_ = 0;
  bool overflowed_ = false;
};

// Character data with each line end, CR LF or a CR alone, read as one LF, as XML reads it.
void appendCharacterData(TextSink& sink, std::string_view data) {
  if (!sink.collecting()) return;
  for (;;) {
    const void* const found = std::memchr(data.data(), '\r', data.size());
    if (found == nullptr) return sink.append(data);
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(found) - data.data());
    sink.append(data.substr(0, at));
    sink.append("\n");
    at += at + 1 < data.size() && data[at + 1] == '\n' ? 2 : 1;
    data.remove_prefix(at);
  }
}

// The value of each byte as a hexadecimal digit, 16 for bytes that are none.
constexpr std::array<unsigned char, 256> kDigitValues = [] {
  std::array<unsigned char, 256> values{};
  for (unsigned byte = 0; byte < values.size(); ++byte) {
    const int digit = hexDigitValue(static_cast<char>(byte));
    values[byte] = static_cast<unsigned char>(digit < 0 ? 16 : digit);
  }
  return values;
}();

// What XML 1.0 takes for a character (its production Char): a document that holds any other,
// raw or as a reference, is not well formed, and XML processors refuse it.
constexpr bool isXmlCharacter(std::uint32_t codePoint) {
  return codePoint >= 0x20 ? codePoint <= 0xD7FF || (codePoint >= 0xE000 && codePoint <= 0xFFFD) ||
                                 (codePoint >= 0x10000 && codePoint <= 0x10FFFF)
                           : codePoint == '\t' || codePoint == '\n' || codePoint == '\r';
}

// The value of digits in a base, each digit known to be one.
inline std::uint32_t digitsValue(std::string_view digits, unsigned base) {
  std::uint32_t value = 0;
  for (const char c : digits) value = value * base + kDigitValues[static_cast<unsigned char>(c)];
  return value;
}

// A character reference's character.
struct CharacterReference {
  std::uint32_t codePoint = 0;
};

// The "&#...;" reference at `reference`: where it ends, or null when it is malformed (no
// digits, no ';', a value past U+10FFFF) or names no character (U+0000, most controls, a
// surrogate, U+FFFE, U+FFFF). The range is told from the number of digits, and only at the
// largest number by comparing them, so that no value of many digits is computed.
inline const char* characterReference(const char* reference, const char* end,
                                      CharacterReference& found) {
  const char* p = reference + 2;
  const bool hex = p != end && (*p == 'x' || *p == 'X');
  if (hex) ++p;
  const unsigned base = hex ? 16 : 10;
  const char* const digits = p;
  while (p != end && *p == '0') ++p;
  const char* const significant = p;
  while (p != end && kDigitValues[static_cast<unsigned char>(*p)] < base) ++p;
  if (p == digits || p == end || *p != ';' || p == significant) return nullptr;
  // U+10FFFF: 1114111 in decimal, 10FFFF in hexadecimal.
  const std::string_view significantDigits(significant, static_cast<std::size_t>(p - significant));
  const std::size_t count = significantDigits.size();
  if (hex ? count > 6 || (count == 6 && (significant[0] != '1' || significant[1] != '0'))
          : count > 7 || (count == 7 && significantDigits > "1114111")) {
    return nullptr;
  }
  found.codePoint = digitsValue(significantDigits, base);
  if (!isXmlCharacter(found.codePoint)) return nullptr;
  return p + 1;
}

// The size of the reference "&#...;" at `reference`, at least six bytes from the end, when it
// has one to three decimal digits or one or two hexadecimal ones and names a character; 0 when
// it has not, for characterReference to decide.
inline std::size_t shortCharacterReference(const char* reference) {
  const auto sizeWhenCharacter = [](std::uint32_t value, std::size_t size) {
    return isXmlCharacter(value) ? size : 0;
  };
  if ((reference[2] | 0x20) == 'x') {
    const unsigned first = kDigitValues[static_cast<unsigned char>(reference[3])];
    if (first > 15) return 0;
    if (reference[4] == ';') return sizeWhenCharacter(first, 5);
    const unsigned second = kDigitValues[static_cast<unsigned char>(reference[4])];
    if (second > 15 || reference[5] != ';') return 0;
    return sizeWhenCharacter(first * 16 + second, 6);
  }
  const auto digit = [reference](std::size_t at) {
    return static_cast<unsigned char>(reference[at]) - unsigned{'0'};
  };
  const unsigned first = digit(2);
  if (first > 9) return 0;
  if (reference[3] == ';') return sizeWhenCharacter(first, 4);
  const unsigned second = digit(3);
  if (second > 9) return 0;
  if (reference[4] == ';') return sizeWhenCharacter(first * 10 + second, 5);
  const unsigned third = digit(4);
  if (third > 9 || reference[5] != ';') return 0;
  return sizeWhenCharacter(first * 100 + second * 10 + third, 6);
}

// The eight bytes at `p`, the first in the lowest byte.
inline std::uint64_t littleEndianWord(const char* p) {
  std::uint64_t word = 0;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t swapped = 0;
    for (unsigned i = 0; i < 8; ++i) swapped = swapped << 8 | ((word >> (8 * i)) & 0xFF);
    word = swapped;
  }
  return word;
}

// The word that littleEndianWord reads from the eight characters of `text`.
constexpr std::uint64_t wordOf(const char (&text)[9]) {
  std::uint64_t word = 0;
  for (unsigned i = 0; i < 8; ++i) {
    word |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
  }
  return word;
}

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// 0x80 in each byte of `word` that lies between `low` and `high` (both below 0x80), 0 in the
// others. Sums of the low seven bits of a byte stay within it.
constexpr std::uint64_t bytesBetween(std::uint64_t word, unsigned low, unsigned high) {
  const std::uint64_t lowBits = word & ~kHighBits;
  const std::uint64_t atLeastLow = lowBits + kEveryByte * (0x80 - low);
  const std::uint64_t aboveHigh = lowBits + kEveryByte * (0x7F - high);
  return atLeastLow & ~aboveHigh & ~word & kHighBits;
}

// Whether the UTF-8 `text` is well formed and holds XML characters only, as an XML processor
// requires of a document before any of its markup counts. ASCII without controls, most of any
// list, is taken a word at a time.
bool isXmlText(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (end - p >= 8) {
      const std::uint64_t word = littleEndianWord(p);
      const std::uint64_t controls =
          bytesBetween(word, 0, 0x1F) &
          ~(bytesBetween(word, '\t', '\n') | bytesBetween(word, '\r', '\r'));
      if (((word & kHighBits) | controls) == 0) {
        p += 8;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(*p);
    if (lead < 0x80) {
      if (!isXmlCharacter(lead)) return false;
      ++p;
      continue;
    }
    const std::size_t length =
        wellFormedSequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (length == 0) return false;
    // Of what UTF-8 spells well beyond ASCII, only U+FFFE and U+FFFF (EF BF BE, EF BF BF) are
    // no character.
    if (lead == 0xEF && static_cast<unsigned char>(p[1]) == 0xBF &&
        static_cast<unsigned char>(p[2]) >= 0xBE) {
      return false;
    }
    p += length;
  }
  return true;
}

// The size of the decimal reference "&#...;" at `reference`, at least ten bytes from the end,
// when its digits, counted in one word, show it well formed; 0 when they cannot (a leading
// zero, eight digits or more) or it is not, for characterReference to decide. Counting digits
// one by one costs several times as much for the longer references.
inline std::size_t decimalReferenceByWord(const char* reference) {
  const char* const digits = reference + 2;
  if (static_cast<unsigned char>(*digits) - unsigned{'1'} > 8) return 0;
  const std::uint64_t others = ~bytesBetween(littleEndianWord(digits), '0', '9') & kHighBits;
  if (others == 0) return 0;
  const auto count = static_cast<std::size_t>(std::countr_zero(others)) / 8;
  if (digits[count] != ';') return 0;
  if (count == 7 && std::string_view(digits, 7) > "1114111") return 0;
  // Only these counts hold values that are no character: below 32, or from 55296 (a surrogate)
  // to 65535.
  if ((count <= 2 || count == 5) && !isXmlCharacter(digitsValue({digits, count}, 10))) return 0;
  return count + 3;
}

// The same for the hexadecimal reference "&#x...;" at `reference`, at least eleven bytes from the
// end: 0 for a leading zero, seven digits or more, or one it is not.
inline std::size_t hexadecimalReferenceByWord(const char* reference) {
  const char* const digits = reference + 3;
  if (kDigitValues[static_cast<unsigned char>(*digits)] - 1U > 14) return 0;
  const std::uint64_t word = littleEndianWord(digits);
  const std::uint64_t hexDigits =
      bytesBetween(word, '0', '9') | bytesBetween(word, 'a', 'f') | bytesBetween(word, 'A', 'F');
  const std::uint64_t others = ~hexDigits & kHighBits;
  const auto count = static_cast<std::size_t>(std::countr_zero(others)) / 8;
  if (count > 6 || digits[count] != ';') return 0;
  // U+10FFFF is the largest: six digits only from 10.
  if (count == 6 && (digits[0] != '1' || digits[1] != '0')) return 0;
  // Only these counts hold values that are no character: below 0x20, or from 0xD800 to 0xFFFF.
  if ((count <= 2 || count == 4) && !isXmlCharacter(digitsValue({digits, count}, 16))) return 0;
  return count + 4;
}

// One of XML's five entity references: its size, '&' and ';' included, and its character.
struct NamedReference {
  std::size_t size = 0;
  char character = 0;
};

inline std::optional<NamedReference> namedReference(const char* reference, const char* end) {
  static constexpr std::array<std::pair<std::string_view, char>, 5> kEntities{{
      {"&amp;", '&'},
      {"&lt;", '<'},
      {"&gt;", '>'},
      {"&quot;", '"'},
      {"&apos;", '\''},
  }};
  const auto left = static_cast<std::size_t>(end - reference);
  for (const auto& [name, character] : kEntities) {
    if (left >= name.size() && std::memcmp(reference, name.data(), name.size()) == 0) {
      return NamedReference{name.size(), character};
    }
  }
  return std::nullopt;
}

// The XML form, read in one pass with the open containers on a heap stack.
class XmlPropertyList {
 public:
  // `text` is UTF-8, without a byte order mark.
  explicit XmlPropertyList(std::string_view text) : bytes_(text) {}

  // The top dictionary's last value for the identifier key when it is a string. The whole
  // dictionary must be well formed: keys and values in turn, known elements only, balanced tags.
  // What follows the dictionary is not read.
  std::optional<std::string> identifier() {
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
        // A key longer than the identifier key is not it, and is not kept.
        key.clear();
        TextSink keyText = inTop ? TextSink(key, kIdentifierKey.size()) : TextSink();
        if (!next->empty && !text(Element::key, keyText)) return std::nullopt;
        atIdentifier = inTop && !keyText.overflowed() && key == kIdentifierKey;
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
        TextSink valueText = wanted ? TextSink(value, kMaxIdentifierBytes) : TextSink();
        if (!next->empty && !text(next->element, valueText)) return std::nullopt;
        if (inTop && atIdentifier) identifier.reset();
        if (wanted && !valueText.overflowed()) identifier = std::move(value);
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

  void skipSpace() {
    while (at_ < bytes_.size() && isXmlSpace(bytes_[at_])) ++at_;
  }

  // White space, comments and processing instructions between elements, and before the first
  // one a document type declaration; false when one of them is not closed.
  bool skipMarkup(bool prolog) {
    for (;;) {
      skipSpace();
      if (at_ + 1 >= bytes_.size() || bytes_[at_] != '<') return true;
      if (startsWith("<?")) {
        if (!skipPast("?>")) return false;
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (prolog && startsWith("<!DOCTYPE")) {
        at_ += 9;
        if (!skipDocumentType()) return false;
      } else {
        return true;
      }
    }
  }

  // From a quote through the same quote again.
  bool skipLiteral() {
    const std::size_t end = bytes_.find(bytes_[at_], at_ + 1);
    if (end == std::string_view::npos) return false;
    at_ = end + 1;
    return true;
  }

  // From a quote through the same quote again, as XML reads an attribute's value: no '<', and
  // every '&' begins a reference that names a character.
  bool skipAttributeValue() {
    const char quote = bytes_[at_++];
    for (;;) {
      while (at_ < bytes_.size() && bytes_[at_] != quote && bytes_[at_] != '&' &&
             bytes_[at_] != '<') {
        ++at_;
      }
      if (at_ == bytes_.size() || bytes_[at_] == '<') return false;
      if (bytes_[at_] == quote) {
        ++at_;
        return true;
      }
      if (!skipReferences()) return false;
    }
  }

  // Up to the closing '>', past literals and an internal subset taken whole.
  bool skipDocumentType() {
    while (at_ < bytes_.size()) {
      const char c = bytes_[at_];
      if (c == '"' || c == '\'') {
        if (!skipLiteral()) return false;
      } else if (c == '[') {
        ++at_;
        if (!skipInternalSubset()) return false;
      } else {
        ++at_;
        if (c == '>') return true;
      }
    }
    return false;
  }

  // Through the ']' that ends the subset. Comments and processing instructions are skipped to
  // their own ends and declarations past their literals, so that neither a quote nor "]>" inside
  // one of them is taken for anything.
  bool skipInternalSubset() {
    for (;;) {
      skipSpace();
      if (at_ >= bytes_.size()) return false;
      if (bytes_[at_] == ']') {
        ++at_;
        return true;
      }
      if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (startsWith("<?")) {
        if (!skipPast("?>")) return false;
      } else if (startsWith("<!")) {
        if (!skipDeclaration()) return false;
      } else if (bytes_[at_] == '%') {
        if (!skipPast(";")) return false;
      } else {
        return false;
      }
    }
  }

  // A markup declaration, as <!ELEMENT ...> or <!ATTLIST ...>, through its '>'.
  bool skipDeclaration() {
    for (at_ += 2; at_ < bytes_.size();) {
      const char c = bytes_[at_];
      if (c == '"' || c == '\'') {
        if (!skipLiteral()) return false;
      } else {
        ++at_;
        if (c == '>') return true;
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
    while (at_ < bytes_.size() && !isXmlSpace(bytes_[at_]) && bytes_[at_] != '>' &&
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
      if (found.closing && !isXmlSpace(c)) return std::nullopt;
      if (c == '/') {
        if (!startsWith("/>")) return std::nullopt;
        at_ += 2;
        found.empty = true;
        return found;
      }
      if (c == '<') return std::nullopt;
      if (c == '"' || c == '\'') {
        if (!skipAttributeValue()) return std::nullopt;
        continue;
      }
      ++at_;
    }
    return std::nullopt;
  }

  // Where the next '<' at or after the reading position lies, the end when there is none. Kept
  // between calls, so that text made of many short runs is not scanned again for each.
  std::size_t nextMarkup() {
    if (nextMarkup_ == std::string_view::npos || nextMarkup_ < at_) {
      const void* const found = std::memchr(bytes_.data() + at_, '<', bytes_.size() - at_);
      nextMarkup_ = found == nullptr
                        ? bytes_.size()
                        : static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
    }
    return nextMarkup_;
  }

  // The character data of an element whose opening tag was just read, through its closing tag:
  // references resolved, CDATA sections taken as they stand, comments and processing
  // instructions left out, line ends made LF. False when the text is malformed or holds an
  // element.
  bool text(Element element, TextSink& into) {
    for (;;) {
      if (at_ < bytes_.size() && bytes_[at_] == '&') {
        if (!(into.collecting() ? reference(into) : skipReferences())) return false;
        continue;
      }
      const std::size_t markup = nextMarkup();
      if (markup == bytes_.size()) return false;
      const void* const ampersand = std::memchr(bytes_.data() + at_, '&', markup - at_);
      const std::size_t runEnd =
          ampersand == nullptr
              ? markup
              : static_cast<std::size_t>(static_cast<const char*>(ampersand) - bytes_.data());
      appendCharacterData(into, bytes_.substr(at_, runEnd - at_));
      at_ = runEnd;
      if (at_ != markup) continue;
      if (startsWith("<![CDATA[")) {
        at_ += 9;
        const std::size_t end = bytes_.find("]]>", at_);
        if (end == std::string_view::npos) return false;
        appendCharacterData(into, bytes_.substr(at_, end - at_));
        at_ = end + 3;
      } else if (startsWith("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (startsWith("<?")) {
        if (!skipPast("?>")) return false;
      } else {
        const std::optional<Tag> closing = tag();
        return closing && closing->closing && closing->element == element;
      }
    }
  }

  // One entity or character reference at '&', its character kept.
  bool reference(TextSink& into) {
    const char* const begin = bytes_.data() + at_;
    const char* const end = bytes_.data() + bytes_.size();
    if (end - begin >= 2 && begin[1] == '#') {
      CharacterReference found;
      const char* const next = characterReference(begin, end, found);
      if (next == nullptr) return false;
      at_ = static_cast<std::size_t>(next - bytes_.data());
      into.appendCodePoint(found.codePoint);
      return true;
    }
    const std::optional<NamedReference> named = namedReference(begin, end);
    if (!named) return false;
    at_ += named->size;
    into.append(std::string_view(&named->character, 1));
    return true;
  }

  // Past the references that follow one another from the reading position, each only checked:
  // a list can hold a quarter of a million of them, in text that is not kept.
  bool skipReferences() {
    const char* p = bytes_.data() + at_;
    const char* const end = bytes_.data() + bytes_.size();
    // The densest text a list can hold, one-digit references, two to a word: of those only the
    // tab's names a character.
    constexpr std::uint64_t kTwoTabReferences = wordOf("&#9;&#9;");
    while (end - p >= 8 && littleEndianWord(p) == kTwoTabReferences) p += 8;
    while (p != end && *p == '&') {
      const std::ptrdiff_t left = end - p;
      // Far enough from the end, a reference without leading zeros is told in one word of its
      // digits; nearer to it, those of up to three decimal digits or two hexadecimal ones in a
      // few comparisons; the rest by characterReference.
      if (const std::size_t size =
              left >= 11 && p[1] == '#'
                  ? (p[2] == 'x' ? hexadecimalReferenceByWord(p) : decimalReferenceByWord(p))
                  : 0;
          size != 0) {
        p += size;
      } else if (const std::size_t shorter =
                     left >= 6 && p[1] == '#' ? shortCharacterReference(p) : 0;
                 shorter != 0) {
        p += shorter;
      } else if (left >= 2 && p[1] == '#') {
        CharacterReference found;
        p = characterReference(p, end, found);
        if (p == nullptr) return false;
      } else {
        const std::optional<NamedReference> named = namedReference(p, end);
        if (!named) return false;
        p += named->size;
      }
    }
    at_ = static_cast<std::size_t>(p - bytes_.data());
    return true;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  std::size_t nextMarkup_ = std::string_view::npos;
};

}  // namespace

std::optional<std::string> identifierOfXmlList(std::string_view bytes) {
  std::string transcoded;
  const std::optional<std::string_view> text = xmlAsUtf8(bytes, transcoded);
  if (!text || !isXmlText(*text)) return std::nullopt;
  return XmlPropertyList(*text).identifier();
}

}  // namespace audiosnap
