#include "property_lists.h"

#include <cstdint>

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
};

// --- The XML form: <plist> around one value; a dictionary's keys and values alternate.

class XmlList {
 public:
  explicit XmlList(std::string_view bytes) : bytes_(bytes) {}

  std::optional<ParsedList> parse() {
    if (bytes_.substr(0, 3) == "\xEF\xBB\xBF") at_ = 3;
    skipMarkup();
    if (!take("<plist")) return std::nullopt;
    if (!skipPast(">")) return std::nullopt;
    skipMarkup();
    ParsedList list;
    if (take("<dict/>")) {
      list.topIsDictionary = true;
      return list;
    }
    if (!take("<dict>")) return skipElement() ? std::optional(list) : std::nullopt;
    list.topIsDictionary = true;
    while (true) {
      skipMarkup();
      if (take("</dict>")) return list;
      if (!take("<key>")) return std::nullopt;
      const std::optional<std::u16string> key = textUntil("</key>");
      if (!key) return std::nullopt;
      skipMarkup();
      std::optional<std::u16string> value;
      if (take("<string/>")) {
        value = std::u16string();
      } else if (take("<string>")) {
        value = textUntil("</string>");
        if (!value) return std::nullopt;
      } else if (!skipElement()) {
        return std::nullopt;
      }
      if (*key == kIdentifierKey) {
        list.hasIdentifier = true;
        list.identifier = value;
      }
    }
  }

 private:
  bool take(std::string_view text) {
    if (bytes_.substr(at_, text.size()) != text) return false;
    at_ += text.size();
    return true;
  }

  bool skipPast(std::string_view text) {
    const std::size_t found = bytes_.find(text, at_);
    if (found == std::string_view::npos) return false;
    at_ = found + text.size();
    return true;
  }

  // White space, the declaration, the document type and comments.
  void skipMarkup() {
    while (at_ < bytes_.size()) {
      const char c = bytes_[at_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++at_;
      } else if (bytes_.substr(at_, 4) == "<!--") {
        if (!skipPast("-->")) at_ = bytes_.size();
      } else if (bytes_.substr(at_, 2) == "<?" || bytes_.substr(at_, 2) == "<!") {
        if (!skipPast(">")) at_ = bytes_.size();
      } else {
        return;
      }
    }
  }

  // One element of any type, with all it holds.
  bool skipElement() {
    if (bytes_.substr(at_, 1) != "<") return false;
    int depth = 0;
    do {
      const std::size_t open = bytes_.find('<', at_);
      if (open == std::string_view::npos) return false;
      at_ = open;
      if (bytes_.substr(at_, 4) == "<!--") {
        if (!skipPast("-->")) return false;
        continue;
      }
      const bool closing = bytes_.substr(at_, 2) == "</";
      if (!skipPast(">")) return false;
      const bool empty = bytes_[at_ - 2] == '/';
      if (closing) {
        --depth;
      } else if (!empty) {
        ++depth;
      }
    } while (depth > 0);
    return depth == 0;
  }

  // Character data up to `end`, its entity and character references replaced.
  std::optional<std::u16string> textUntil(std::string_view end) {
    const std::size_t stop = bytes_.find(end, at_);
    if (stop == std::string_view::npos) return std::nullopt;
    std::u16string text;
    std::string run;  // UTF-8 since the last character reference
    for (std::size_t i = at_; i < stop; ++i) {
      if (bytes_[i] != '&') {
        run.push_back(bytes_[i]);
        continue;
      }
      const std::size_t semicolon = bytes_.find(';', i);
      if (semicolon == std::string_view::npos || semicolon > stop) return std::nullopt;
      const std::string_view name = bytes_.substr(i + 1, semicolon - i - 1);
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
    at_ = stop + end.size();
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
  std::size_t at_ = 0;
};

// --- The older text form: { key = value; ... }, strings quoted or bare.

class TextList {
 public:
  explicit TextList(std::string_view bytes) : bytes_(bytes) {}

  std::optional<ParsedList> parse() {
    skipSpace();
    ParsedList list;
    if (!take('{')) {
      if (!skipValue()) return std::nullopt;
      skipSpace();
      return at_ == bytes_.size() ? std::optional(list) : std::nullopt;
    }
    list.topIsDictionary = true;
    while (true) {
      skipSpace();
      if (take('}')) break;
      const std::optional<std::u16string> key = string();
      skipSpace();
      if (!key || !take('=')) return std::nullopt;
      skipSpace();
      std::optional<std::u16string> value = string();
      if (!value && !skipValue()) return std::nullopt;
      skipSpace();
      if (!take(';')) return std::nullopt;
      if (*key == kIdentifierKey) {
        list.hasIdentifier = true;
        list.identifier = value;
      }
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
      if (bytes_[at_] == ' ' || bytes_[at_] == '\t' || bytes_[at_] == '\r' || bytes_[at_] == '\n') {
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

  // A quoted or bare string; none, and nothing taken, for any other value.
  std::optional<std::u16string> string() {
    if (take('"')) {
      std::string utf8;
      while (at_ < bytes_.size() && bytes_[at_] != '"') {
        if (bytes_[at_] == '\\' && at_ + 1 < bytes_.size()) ++at_;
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

  // An array, a dictionary or data, with all it holds.
  bool skipValue() {
    if (at_ >= bytes_.size()) return false;
    const char open = bytes_[at_];
    const char close = open == '(' ? ')' : open == '{' ? '}' : open == '<' ? '>' : '\0';
    if (close == '\0') return string().has_value();
    int depth = 0;
    for (; at_ < bytes_.size(); ++at_) {
      if (bytes_[at_] == '"') {
        if (!string()) return false;
        --at_;
      } else if (bytes_[at_] == '(' || bytes_[at_] == '{' || bytes_[at_] == '<') {
        ++depth;
      } else if (bytes_[at_] == ')' || bytes_[at_] == '}' || bytes_[at_] == '>') {
        if (--depth == 0) {
          ++at_;
          return true;
        }
      }
    }
    return false;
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
  std::size_t first = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  first = bytes.find_first_not_of(" \t\r\n", first);
  if (first == std::string_view::npos) return std::nullopt;
  if (bytes[first] == '<' && bytes.substr(first, 2) != "<>" &&
      (bytes.substr(first, 2) == "<?" || bytes.substr(first, 2) == "<!" ||
       bytes.substr(first, 6) == "<plist")) {
    return XmlList(bytes).parse();
  }
  return TextList(bytes).parse();
}

}  // namespace audiosnap::standin
