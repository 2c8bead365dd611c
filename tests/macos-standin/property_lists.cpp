#include "property_lists.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

namespace audiosnap::standin {
namespace {

constexpr std::u16string_view kIdentifierKey = u"CFBundleIdentifier";

void appendCodePoint(std::u16string& units, char32_t codePoint) {
  if (codePoint >= 0x10000) {
    units.push_back(static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF)));
  } else {
    units.push_back(static_cast<char16_t>(codePoint));
  }
}

// --- The binary form: a header, the objects, their offsets and a 32-byte trailer.

class BinaryList {
 public:
  explicit BinaryList(std::string_view bytes) : bytes_(bytes) {}

  std::optional<ParsedList> parse() {
    if (bytes_.size() < 8 + 32 || bytes_.substr(0, 8) != "bplist00") return std::nullopt;
    const std::size_t trailer = bytes_.size() - 32;
    offsetWidth_ = static_cast<unsigned char>(bytes_[trailer + 6]);
    referenceWidth_ = static_cast<unsigned char>(bytes_[trailer + 7]);
    count_ = number(trailer + 8, 8).value_or(0);
    const std::uint64_t top = number(trailer + 16, 8).value_or(UINT64_MAX);
    table_ = number(trailer + 24, 8).value_or(UINT64_MAX);
    if (offsetWidth_ == 0 || offsetWidth_ > 8 || referenceWidth_ == 0 || referenceWidth_ > 8 ||
        top >= count_ || table_ > trailer || (trailer - table_) / offsetWidth_ < count_) {
      return std::nullopt;
    }
    std::vector<std::uint64_t> path;
    if (!wellFormed(top, path)) return std::nullopt;
    const std::optional<std::size_t> at = objectAt(top);
    if (!at) return std::nullopt;
    ParsedList list;
    const auto marker = static_cast<unsigned char>(bytes_[*at]);
    if (marker >> 4 != 0xD) return list;
    list.topIsDictionary = true;
    std::size_t cursor = *at + 1;
    const std::optional<std::uint64_t> entries = length(marker, cursor);
    if (!entries || *entries > bytes_.size()) return std::nullopt;
    for (std::uint64_t i = 0; i < *entries; ++i) {
      const std::optional<std::uint64_t> key =
          number(cursor + i * referenceWidth_, referenceWidth_);
      const std::optional<std::uint64_t> value =
          number(cursor + (*entries + i) * referenceWidth_, referenceWidth_);
      if (!key || !value) return std::nullopt;
      bool isString = false;
      const std::optional<std::u16string> keyText = string(*key, isString);
      if (!keyText) return std::nullopt;
      if (!isString || *keyText != kIdentifierKey) continue;
      list.hasIdentifier = true;
      const std::optional<std::u16string> valueText = string(*value, isString);
      if (!valueText) return std::nullopt;
      list.identifier = isString ? valueText : std::nullopt;
    }
    return list;
  }

 private:
  // A big-endian unsigned number of `width` bytes at `at`.
  std::optional<std::uint64_t> number(std::uint64_t at, unsigned width) const {
    if (at > bytes_.size() || bytes_.size() - at < width) return std::nullopt;
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
      value = (value << 8) | static_cast<unsigned char>(bytes_[at + i]);
    }
    return value;
  }

  // Whether `count` bytes from `at` lie among the objects, before the offset table.
  bool fits(std::uint64_t at, std::uint64_t count) const {
    return at <= table_ && table_ - at >= count;
  }

  // Every object that `index` reaches is of a type the platform writes and lies within the
  // objects, and none holds itself: the platform's parser makes each one, so a malformed value
  // anywhere refuses the list. `path`: the containers around `index`.
  bool wellFormed(std::uint64_t index, std::vector<std::uint64_t>& path) {
    if (std::find(path.begin(), path.end(), index) != path.end()) return false;
    if (checked_.count(index) != 0) return true;
    const std::optional<std::size_t> at = objectAt(index);
    if (!at) return false;
    const auto marker = static_cast<unsigned char>(bytes_[*at]);
    const unsigned kind = marker >> 4;
    const unsigned low = marker & 0xF;
    std::size_t cursor = *at + 1;
    bool good = false;
    switch (kind) {
      case 0x0:  // null, false, true, fill
        good = marker == 0x00 || marker == 0x08 || marker == 0x09 || marker == 0x0F;
        break;
      case 0x1:  // integers of 1, 2, 4, 8 or 16 bytes
        good = low <= 4 && fits(cursor, 1u << low);
        break;
      case 0x2:  // reals of 4 or 8 bytes
        good = (low == 2 || low == 3) && fits(cursor, 1u << low);
        break;
      case 0x3:  // a date
        good = marker == 0x33 && fits(cursor, 8);
        break;
      case 0x4:  // data, ASCII and UTF-16 strings
      case 0x5:
      case 0x6: {
        const std::optional<std::uint64_t> size = length(marker, cursor);
        good = size && *size <= bytes_.size() && fits(cursor, *size * (kind == 0x6 ? 2 : 1));
        break;
      }
      case 0x8:  // a UID
        good = fits(cursor, low + 1);
        break;
      case 0xA:  // arrays and dictionaries: their references, and what they reach
      case 0xD: {
        const std::optional<std::uint64_t> size = length(marker, cursor);
        if (!size || *size > bytes_.size()) return false;
        const std::uint64_t references = kind == 0xD ? 2 * *size : *size;
        if (!fits(cursor, references * referenceWidth_)) return false;
        path.push_back(index);
        good = true;
        for (std::uint64_t i = 0; good && i < references; ++i) {
          const std::optional<std::uint64_t> reference =
              number(cursor + i * referenceWidth_, referenceWidth_);
          good = reference && wellFormed(*reference, path);
        }
        path.pop_back();
        break;
      }
      default:
        break;
    }
    if (good) checked_.insert(index);
    return good;
  }

  std::optional<std::size_t> objectAt(std::uint64_t index) const {
    if (index >= count_) return std::nullopt;
    const std::optional<std::uint64_t> offset = number(table_ + index * offsetWidth_, offsetWidth_);
    if (!offset || *offset < 8 || *offset >= table_) return std::nullopt;
    return static_cast<std::size_t>(*offset);
  }

  // The count in a marker's low nibble, or in the integer object after it; moves past both.
  std::optional<std::uint64_t> length(unsigned char marker, std::size_t& cursor) const {
    if ((marker & 0xF) != 0xF) return marker & 0xF;
    const std::optional<std::uint64_t> intMarker = number(cursor, 1);
    if (!intMarker || (*intMarker >> 4) != 0x1 || (*intMarker & 0xF) > 3) return std::nullopt;
    const unsigned width = 1u << (*intMarker & 0xF);
    const std::optional<std::uint64_t> value = number(cursor + 1, width);
    cursor += 1 + width;
    return value;
  }

  // The text of object `index` when it is a string (ASCII or UTF-16), with isString false and
  // empty text for an object of another type; none for an object that does not read.
  std::optional<std::u16string> string(std::uint64_t index, bool& isString) const {
    isString = false;
    const std::optional<std::size_t> at = objectAt(index);
    if (!at) return std::nullopt;
    const auto marker = static_cast<unsigned char>(bytes_[*at]);
    if (marker >> 4 != 0x5 && marker >> 4 != 0x6) return std::u16string();
    std::size_t cursor = *at + 1;
    const std::optional<std::uint64_t> size = length(marker, cursor);
    const std::uint64_t unitWidth = marker >> 4 == 0x5 ? 1 : 2;
    if (!size || cursor > table_ || (table_ - cursor) / unitWidth < *size) return std::nullopt;
    std::u16string text;
    for (std::uint64_t i = 0; i < *size; ++i) {
      text.push_back(static_cast<char16_t>(*number(cursor + i * unitWidth, unitWidth)));
    }
    isString = true;
    return text;
  }

  std::string_view bytes_;
  unsigned offsetWidth_ = 0;
  unsigned referenceWidth_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t table_ = 0;
  std::set<std::uint64_t> checked_;  // objects found well formed, with all they reach
};

// --- The XML form: <plist> around one value; a dictionary's keys and values alternate. Every
// value is read and checked, wherever it lies, and what the stand-in does not model (CDATA
// sections, elements with attributes or blanks in their tags, encodings other than UTF-8 and
// UTF-16, values it cannot check) refuses the whole list instead of being misread.

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A whole text against a pattern of its characters: `allowed` for each, between optional blanks.
bool onlyOf(std::string_view text, std::string_view allowed, bool blanksInside) {
  for (const char c : text) {
    if (allowed.find(c) == std::string_view::npos && !(blanksInside && isBlank(c))) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool isDigits(std::string_view text, std::string_view digits = "0123456789") {
  return !text.empty() && onlyOf(text, digits, false);
}

// [+-]digits or [+-]0x hex digits.
bool isInteger(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.substr(0, 2) == "0x" || text.substr(0, 2) == "0X") {
    return isDigits(text.substr(2), "0123456789abcdefABCDEF");
  }
  return isDigits(text);
}

// [+-]digits[.digits][e[+-]digits], or a leading dot.
bool isReal(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  const std::size_t exponent = text.find_first_of("eE");
  std::string_view mantissa = text.substr(0, exponent);
  if (exponent != std::string_view::npos) {
    std::string_view power = text.substr(exponent + 1);
    if (!power.empty() && (power[0] == '+' || power[0] == '-')) power.remove_prefix(1);
    if (!isDigits(power)) return false;
  }
  const std::size_t dot = mantissa.find('.');
  if (dot == std::string_view::npos) return isDigits(mantissa);
  const std::string_view whole = mantissa.substr(0, dot);
  const std::string_view fraction = mantissa.substr(dot + 1);
  return (whole.empty() || isDigits(whole)) && (fraction.empty() || isDigits(fraction)) &&
         !(whole.empty() && fraction.empty());
}

// 2024-01-31T12:00:00Z, the one form the platform writes.
bool isDate(std::string_view text) {
  text = trimmed(text);
  constexpr std::string_view shape = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != shape[i]) return false;
  }
  return true;
}

// Base64 with blanks anywhere, padded to whole groups.
bool isBase64(std::string_view text) {
  std::size_t symbols = 0;
  std::size_t padding = 0;
  for (const char c : text) {
    if (isBlank(c)) continue;
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      ++padding;
    } else if (!letter || padding > 0) {
      return false;
    }
    ++symbols;
  }
  return symbols % 4 == 0 && padding <= 2;
}

// UTF-16 with a byte order mark, as UTF-8; none for an odd length or a lone surrogate.
std::optional<std::string> utf8FromUtf16(std::string_view bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  const bool bigEndian = bytes[0] == '\xFE';
  std::u32string codePoints;
  for (std::size_t i = 2; i < bytes.size(); i += 2) {
    const auto high = static_cast<unsigned char>(bytes[i + (bigEndian ? 0 : 1)]);
    const auto low = static_cast<unsigned char>(bytes[i + (bigEndian ? 1 : 0)]);
    const char32_t unit = (static_cast<char32_t>(high) << 8) | low;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (codePoints.empty() || codePoints.back() < 0xD800 || codePoints.back() > 0xDBFF) {
        return std::nullopt;
      }
      codePoints.back() = 0x10000 + ((codePoints.back() - 0xD800) << 10) + (unit - 0xDC00);
    } else {
      if (!codePoints.empty() && codePoints.back() >= 0xD800 && codePoints.back() <= 0xDBFF) {
        return std::nullopt;
      }
      codePoints.push_back(unit);
    }
  }
  if (!codePoints.empty() && codePoints.back() >= 0xD800 && codePoints.back() <= 0xDBFF) {
    return std::nullopt;
  }
  std::string utf8;
  for (const char32_t c : codePoints) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

class XmlList {
 public:
  // `utf16`: the bytes were UTF-16 with a byte order mark, already made UTF-8.
  XmlList(std::string_view bytes, bool utf16) : bytes_(bytes), utf16_(utf16) {}

  std::optional<ParsedList> parse() {
    if (bytes_.find("<![CDATA[") != std::string_view::npos) return std::nullopt;
    if (bytes_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    if (!declaration() || !skipMarkup()) return std::nullopt;
    if (!take("<plist") || !(take(">") || (takeBlank() && skipPast(">")))) return std::nullopt;
    if (!skipMarkup()) return std::nullopt;
    ParsedList list;
    Value top;
    if (!value(top, &list)) return std::nullopt;
    if (!skipMarkup() || !take("</plist>") || !skipMarkup() || at_ != bytes_.size()) {
      return std::nullopt;
    }
    list.topIsDictionary = top.kind == Value::Kind::dictionary;
    return list;
  }

 private:
  struct Value {
    enum class Kind { string, dictionary, other };
    Kind kind = Kind::other;
    std::u16string text;  // a string's
  };

  bool take(std::string_view text) {
    if (bytes_.substr(at_, text.size()) != text) return false;
    at_ += text.size();
    return true;
  }

  bool takeBlank() {
    if (at_ >= bytes_.size() || !isBlank(bytes_[at_])) return false;
    ++at_;
    return true;
  }

  bool skipPast(std::string_view text) {
    const std::size_t found = bytes_.find(text, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + text.size();
    return true;
  }

  // The XML declaration, when there is one: its encoding, when it names one, must be the
  // document's.
  bool declaration() {
    if (!take("<?xml")) return true;
    const std::size_t end = bytes_.find("?>", at_);
    if (end == std::string_view::npos) return false;
    const std::string text = lowercase(bytes_.substr(at_, end - at_));
    at_ = end + 2;
    const std::size_t name = text.find("encoding");
    if (name == std::string::npos) return true;
    const std::size_t open = text.find_first_of("\"'", name);
    if (open == std::string::npos) return false;
    const std::size_t close = text.find(text[open], open + 1);
    if (close == std::string::npos) return false;
    const std::string encoding = text.substr(open + 1, close - open - 1);
    return utf16_ ? encoding == "utf-16" : encoding == "utf-8";
  }

  // White space, comments, the document type and processing instructions; false for one that
  // does not end.
  bool skipMarkup() {
    while (at_ < bytes_.size()) {
      if (isBlank(bytes_[at_])) {
        ++at_;
      } else if (take("<!--")) {
        if (!skipPast("-->")) return false;
      } else if (take("<?")) {
        // A declaration after the start (a second one, or one after white space) is not
        // modelled.
        if (at_ + 3 < bytes_.size() && lowercase(bytes_.substr(at_, 3)) == "xml" &&
            isBlank(bytes_[at_ + 3])) {
          return false;
        }
        if (!skipPast("?>")) return false;
      } else if (take("<!DOCTYPE")) {
        // An internal subset could hold a '>' of its own and declare entities: not modelled.
        const std::size_t end = bytes_.find('>', at_);
        if (end == std::string_view::npos ||
            bytes_.substr(at_, end - at_).find('[') != std::string_view::npos) {
          return false;
        }
        at_ = end + 1;
      } else {
        return true;
      }
    }
    return true;
  }

  // A start tag without attributes or blanks: its name, and whether it closes itself.
  std::optional<std::string_view> startTag(bool& closesItself) {
    if (!take("<")) return std::nullopt;
    const std::size_t start = at_;
    while (at_ < bytes_.size() && bytes_[at_] >= 'a' && bytes_[at_] <= 'z') ++at_;
    const std::string_view name = bytes_.substr(start, at_ - start);
    closesItself = take("/");
    if (name.empty() || !take(">")) return std::nullopt;
    return name;
  }

  // Character data up to the element's end tag, without markup, its entity and character
  // references replaced.
  std::optional<std::u16string> textUntilEnd(std::string_view name) {
    const std::string end = "</" + std::string(name) + ">";
    const std::size_t stop = bytes_.find(end, at_);
    if (stop == std::string_view::npos) return std::nullopt;
    const std::string_view raw = bytes_.substr(at_, stop - at_);
    if (raw.find('<') != std::string_view::npos) return std::nullopt;
    at_ = stop + end.size();
    return decoded(raw);
  }

  // One value of any type, with all it holds; the identifier of `list` when it is the top
  // dictionary.
  bool value(Value& result, ParsedList* list) {
    bool closesItself = false;
    const std::optional<std::string_view> name = startTag(closesItself);
    if (!name) return false;
    if (*name == "dict") {
      result.kind = Value::Kind::dictionary;
      return closesItself || dictionary(list);
    }
    if (*name == "array") {
      if (closesItself) return true;
      while (true) {
        if (!skipMarkup()) return false;
        if (take("</array>")) return true;
        Value element;
        if (!value(element, nullptr)) return false;
      }
    }
    if (*name == "true" || *name == "false") {
      return closesItself || take("</" + std::string(*name) + ">");
    }
    std::optional<std::u16string> text =
        closesItself ? std::optional(std::u16string()) : textUntilEnd(*name);
    if (!text) return false;
    if (*name == "string") {
      result.kind = Value::Kind::string;
      result.text = std::move(*text);
      return true;
    }
    const std::string ascii = asciiOf(*text);
    if (*name == "integer") return isInteger(ascii);
    if (*name == "real") return isReal(ascii);
    if (*name == "date") return isDate(ascii);
    if (*name == "data") return isBase64(ascii);
    return false;  // <key> out of place, or an element the stand-in does not know
  }

  bool dictionary(ParsedList* list) {
    while (true) {
      if (!skipMarkup()) return false;
      if (take("</dict>")) return true;
      bool closesItself = false;
      const std::optional<std::string_view> name = startTag(closesItself);
      if (!name || *name != "key") return false;
      const std::optional<std::u16string> key =
          closesItself ? std::optional(std::u16string()) : textUntilEnd("key");
      if (!key || !skipMarkup()) return false;
      Value entry;
      if (!value(entry, nullptr)) return false;
      if (list != nullptr && *key == kIdentifierKey) {
        list->hasIdentifier = true;
        list->identifier =
            entry.kind == Value::Kind::string ? std::optional(entry.text) : std::nullopt;
      }
    }
  }

  static std::string asciiOf(const std::u16string& text) {
    std::string ascii;
    for (const char16_t unit : text) ascii += unit < 0x80 ? static_cast<char>(unit) : '\x7F';
    return ascii;
  }

  static std::optional<std::u16string> decoded(std::string_view raw) {
    std::u16string text;
    std::string run;  // UTF-8 since the last character reference
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '&') {
        run.push_back(raw[i]);
        continue;
      }
      const std::size_t semicolon = raw.find(';', i);
      if (semicolon == std::string_view::npos) return std::nullopt;
      const std::string_view name = raw.substr(i + 1, semicolon - i - 1);
      i = semicolon;
      if (name == "lt") {
        run += '<';
      } else if (name == "gt") {
        run += '>';
      } else if (name == "amp") {
        run += '&';
      } else if (name == "quot") {
        run += '"';
      } else if (name == "apos") {
        run += '\'';
      } else {
        const std::optional<char32_t> codePoint = characterReference(name);
        if (!codePoint) return std::nullopt;
        text += utf16FromUtf8(run);
        run.clear();
        appendCodePoint(text, *codePoint);
      }
    }
    return text + utf16FromUtf8(run);
  }

  // "#65" or "#x41".
  static std::optional<char32_t> characterReference(std::string_view name) {
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    char32_t codePoint = 0;
    for (const char digit : digits) {
      int value = -1;
      if (digit >= '0' && digit <= '9') value = digit - '0';
      if (hex && digit >= 'a' && digit <= 'f') value = digit - 'a' + 10;
      if (hex && digit >= 'A' && digit <= 'F') value = digit - 'A' + 10;
      if (value < 0) return std::nullopt;
      codePoint = codePoint * (hex ? 16 : 10) + static_cast<char32_t>(value);
      if (codePoint > 0x10FFFF) return std::nullopt;
    }
    return codePoint;
  }

  std::string_view bytes_;
  bool utf16_;
  std::size_t at_ = 0;
};

// --- The older text form: { key = value; ... }, strings quoted or bare, arrays in parentheses,
// data in angle brackets. Every value is checked; escapes in quoted strings other than \\ and \"
// (\n, octal, \U) are not modelled and refuse the list.

class TextList {
 public:
  explicit TextList(std::string_view bytes) : bytes_(bytes) {}

  std::optional<ParsedList> parse() {
    skipSpace();
    ParsedList list;
    if (at_ < bytes_.size() && bytes_[at_] == '{') {
      list.topIsDictionary = true;
      if (!dictionary(&list)) return std::nullopt;
    } else if (!value(nullptr)) {
      return std::nullopt;
    }
    skipSpace();
    return at_ == bytes_.size() ? std::optional(list) : std::nullopt;
  }

 private:
  static bool isBare(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$' || c == ':' || c == '.' || c == '/' || c == '-';
  }

  bool take(char c) {
    if (at_ >= bytes_.size() || bytes_[at_] != c) return false;
    ++at_;
    return true;
  }

  void skipSpace() {
    while (at_ < bytes_.size()) {
      if (isBlank(bytes_[at_])) {
        ++at_;
      } else if (bytes_.substr(at_, 2) == "//") {
        const std::size_t end = bytes_.find('\n', at_);
        at_ = end == std::string_view::npos ? bytes_.size() : end;
      } else if (bytes_.substr(at_, 2) == "/*") {
        const std::size_t end = bytes_.find("*/", at_ + 2);
        at_ = end == std::string_view::npos ? bytes_.size() : end + 2;
      } else {
        return;
      }
    }
  }

  // A quoted or bare string; none for anything else or a quoted string that does not end or
  // holds an escape that is not modelled.
  std::optional<std::u16string> string() {
    if (take('"')) {
      std::string utf8;
      while (at_ < bytes_.size() && bytes_[at_] != '"') {
        if (bytes_[at_] == '\\') {
          if (at_ + 1 >= bytes_.size() || (bytes_[at_ + 1] != '\\' && bytes_[at_ + 1] != '"')) {
            return std::nullopt;
          }
          ++at_;
        }
        utf8.push_back(bytes_[at_++]);
      }
      if (!take('"')) return std::nullopt;
      return utf16FromUtf8(utf8);
    }
    const std::size_t start = at_;
    while (at_ < bytes_.size() && isBare(bytes_[at_])) ++at_;
    if (at_ == start) return std::nullopt;
    return utf16FromUtf8(bytes_.substr(start, at_ - start));
  }

  // One value; its text in `text` when it is a string, which is left none otherwise.
  bool value(std::optional<std::u16string>* text) {
    if (at_ >= bytes_.size()) return false;
    switch (bytes_[at_]) {
      case '{':
        return dictionary(nullptr);
      case '(':
        ++at_;
        skipSpace();
        if (take(')')) return true;
        while (true) {
          if (!value(nullptr)) return false;
          skipSpace();
          if (take(')')) return true;
          if (!take(',')) return false;
          skipSpace();
          if (take(')')) return true;
        }
      case '<': {
        ++at_;
        const std::size_t end = bytes_.find('>', at_);
        if (end == std::string_view::npos) return false;
        const std::string_view digits = bytes_.substr(at_, end - at_);
        at_ = end + 1;
        std::size_t count = 0;
        for (const char c : digits) {
          if (isBlank(c)) continue;
          if (!isDigits(std::string_view(&c, 1), "0123456789abcdefABCDEF")) return false;
          ++count;
        }
        return count % 2 == 0;
      }
      default: {
        std::optional<std::u16string> found = string();
        if (!found) return false;
        if (text != nullptr) *text = std::move(found);
        return true;
      }
    }
  }

  // { key = value; ... }, at its opening brace; the identifier of `list` when it is the top one.
  bool dictionary(ParsedList* list) {
    if (!take('{')) return false;
    while (true) {
      skipSpace();
      if (take('}')) return true;
      const std::optional<std::u16string> key = string();
      skipSpace();
      if (!key || !take('=')) return false;
      skipSpace();
      std::optional<std::u16string> text;
      if (!value(&text)) return false;
      skipSpace();
      if (!take(';')) return false;
      if (list != nullptr && *key == kIdentifierKey) {
        list->hasIdentifier = true;
        list->identifier = std::move(text);
      }
    }
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace

std::u16string utf16FromUtf8(std::string_view bytes) {
  std::u16string units;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < bytes.size(); ++k) {
      codePoint = (codePoint << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    }
    appendCodePoint(units, codePoint);
    i += length;
  }
  return units;
}

std::optional<ParsedList> parsePropertyList(std::string_view bytes) {
  if (bytes.substr(0, 6) == "bplist") return BinaryList(bytes).parse();
  // UTF-16 is recognised by its byte order mark, and read as the same list in UTF-8.
  if (bytes.substr(0, 2) == "\xFE\xFF" || bytes.substr(0, 2) == "\xFF\xFE") {
    const std::optional<std::string> utf8 = utf8FromUtf16(bytes);
    if (!utf8) return std::nullopt;
    return XmlList(*utf8, true).parse();
  }
  std::size_t first = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  first = bytes.find_first_not_of(" \t\r\n", first);
  if (first == std::string_view::npos) return std::nullopt;
  if (bytes.substr(first, 2) == "<?" || bytes.substr(first, 2) == "<!" ||
      bytes.substr(first, 6) == "<plist") {
    return XmlList(bytes, false).parse();
  }
  return TextList(bytes).parse();
}

}  // namespace audiosnap::standin
