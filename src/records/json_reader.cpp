#include "records/json_reader.h"

#include <bit>
#include <bitset>
#include <cstring>
#include <limits>

#include "records/utf8.h"

namespace audiosnap {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

constexpr std::uint64_t kEveryByte(std::uint8_t byte) {
  return 0x0101010101010101ull * byte;
}

// Marks (in bit 7 of its byte) the lowest byte of `word` that is zero. Bytes above it may be
// marked falsely; only the lowest mark is used.
constexpr std::uint64_t lowestZeroByte(std::uint64_t word) {
  return (word - kEveryByte(0x01)) & ~word & kEveryByte(0x80);
}

// The first byte at or after `p` that ends a plain run inside a string: a quotation mark, a
// backslash, a control character or a byte of a multi-byte sequence. Eight bytes at a time, since
// strings make up most of a line.
const char* plainRunEnd(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      const std::uint64_t stops =
          lowestZeroByte(word ^ kEveryByte('"')) | lowestZeroByte(word ^ kEveryByte('\\')) |
          ((word - kEveryByte(0x20)) & ~word & kEveryByte(0x80)) | (word & kEveryByte(0x80));
      if (stops != 0) return p + std::countr_zero(stops) / 8;
      p += 8;
    }
  }
  while (p != end) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
    ++p;
  }
  return p;
}

void appendUtf8(std::string& text, std::uint32_t codePoint) {
  if (codePoint < 0x80) {
    text.push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    text.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    text.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

bool isHighSurrogate(unsigned unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(unsigned unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::string ReadError::describe() const {
  switch (kind) {
    case Kind::none:
      return "no error";
    case Kind::syntax:
      return "byte " + std::to_string(offset) + ": " + reason;
    case Kind::member:
      return member.empty() ? reason : member + ": " + reason;
  }
  return reason;
}

std::string_view describeKind(JsonKind kind) {
  switch (kind) {
    case JsonKind::object:
      return "an object";
    case JsonKind::array:
      return "an array";
    case JsonKind::string:
      return "a string";
    case JsonKind::number:
      return "a number";
    case JsonKind::boolean:
      return "a boolean";
    case JsonKind::null:
      return "null";
    case JsonKind::none:
      return "no value";
  }
  return "no value";
}

void JsonReader::failSyntax(std::string_view reason) {
  if (failed()) return;
  error_.kind = ReadError::Kind::syntax;
  error_.offset = position_;
  error_.reason = reason;
}

void JsonReader::failMember(std::string_view member, std::string_view reason) {
  if (failed()) return;
  error_.kind = ReadError::Kind::member;
  error_.offset = position_;
  error_.member = member;
  error_.reason = reason;
}

bool JsonReader::failUnexpected(std::string_view expected) {
  std::string reason(atEnd() ? "unexpected end of input, expected " : "expected ");
  reason.append(expected);
  failSyntax(reason);
  return false;
}

void JsonReader::skipWhiteSpace() {
  while (position_ < text_.size()) {
    const char c = text_[position_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++position_;
  }
}

bool JsonReader::expect(char expected, std::string_view what) {
  skipWhiteSpace();
  if (atEnd() || current() != expected) return failUnexpected(what);
  ++position_;
  return true;
}

JsonKind JsonReader::peekKind() {
  skipWhiteSpace();
  if (atEnd()) return JsonKind::none;
  switch (current()) {
    case '{':
      return JsonKind::object;
    case '[':
      return JsonKind::array;
    case '"':
      return JsonKind::string;
    case 't':
    case 'f':
      return JsonKind::boolean;
    case 'n':
      return JsonKind::null;
    case '-':
      return JsonKind::number;
    default:
      return isDigit(current()) ? JsonKind::number : JsonKind::none;
  }
}

bool JsonReader::enterContainer() {
  if (depth_ >= kMaxDepth) {
    failSyntax("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    return false;
  }
  ++depth_;
  ++position_;
  firstInContainer_ = true;
  return true;
}

bool JsonReader::beginObject() {
  if (failed()) return false;
  if (peekKind() != JsonKind::object) return failUnexpected("'{'");
  return enterContainer();
}

bool JsonReader::beginArray() {
  if (failed()) return false;
  if (peekKind() != JsonKind::array) return failUnexpected("'['");
  return enterContainer();
}

bool JsonReader::nextMember(std::string_view& name) {
  if (failed()) return false;
  skipWhiteSpace();
  if (firstInContainer_) {
    firstInContainer_ = false;
    if (!atEnd() && current() == '}') {
      ++position_;
      --depth_;
      return false;
    }
  } else {
    if (!atEnd() && current() == '}') {
      ++position_;
      --depth_;
      return false;
    }
    if (atEnd() || current() != ',') return failUnexpected("',' or '}' after a member");
    ++position_;
    skipWhiteSpace();
  }
  if (atEnd() || current() != '"') return failUnexpected("a member name");

  // Most names have no escape: they are read in place.
  const char* start = text_.data() + position_ + 1;
  const char* runEnd = plainRunEnd(start, text_.data() + text_.size());
  if (runEnd != text_.data() + text_.size() && *runEnd == '"') {
    name = std::string_view(start, static_cast<std::size_t>(runEnd - start));
    position_ = static_cast<std::size_t>(runEnd - text_.data()) + 1;
  } else {
    nameBuffer_.clear();
    if (!scanString(&nameBuffer_)) return false;
    name = nameBuffer_;
  }
  return expect(':', "':' after a member name");
}

bool JsonReader::nextElement() {
  if (failed()) return false;
  skipWhiteSpace();
  if (!atEnd() && current() == ']') {
    firstInContainer_ = false;
    ++position_;
    --depth_;
    return false;
  }
  if (firstInContainer_) {
    firstInContainer_ = false;
    return true;
  }
  if (atEnd() || current() != ',') return failUnexpected("',' or ']' after an element");
  ++position_;
  // A ']' right after the comma is a trailing comma: the element read that follows refuses it.
  return true;
}

bool JsonReader::scanHexQuad(unsigned& codeUnit) {
  codeUnit = 0;
  for (int i = 0; i < 4; ++i) {
    if (atEnd()) return failUnexpected("four hex digits after \\u");
    const char c = current();
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return failUnexpected("four hex digits after \\u");
    }
    codeUnit = codeUnit * 16 + digit;
    ++position_;
  }
  return true;
}

bool JsonReader::scanEscape(std::string* decoded) {
  const std::size_t escapeStart = position_;
  ++position_;
  if (atEnd()) return failUnexpected("an escape after '\\'");
  const char kind = current();
  ++position_;
  char simple = 0;
  switch (kind) {
    case '"':
      simple = '"';
      break;
    case '\\':
      simple = '\\';
      break;
    case '/':
      simple = '/';
      break;
    case 'b':
      simple = '\b';
      break;
    case 'f':
      simple = '\f';
      break;
    case 'n':
      simple = '\n';
      break;
    case 'r':
      simple = '\r';
      break;
    case 't':
      simple = '\t';
      break;
    case 'u':
      break;
    default:
      position_ = escapeStart;
      failSyntax("unknown escape in a string");
      return false;
  }
  if (kind != 'u') {
    if (decoded != nullptr) decoded->push_back(simple);
    return true;
  }
  unsigned unit = 0;
  if (!scanHexQuad(unit)) return false;
  std::uint32_t codePoint = unit;
  if (isHighSurrogate(unit)) {
    unsigned low = 0;
    const bool pairFollows = text_.substr(position_, 2) == "\\u";
    if (pairFollows) {
      position_ += 2;
      if (!scanHexQuad(low)) return false;
    }
    if (!pairFollows || !isLowSurrogate(low)) {
      position_ = escapeStart;
      failSyntax("escape of a lone surrogate in a string");
      return false;
    }
    codePoint = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
  } else if (isLowSurrogate(unit)) {
    position_ = escapeStart;
    failSyntax("escape of a lone surrogate in a string");
    return false;
  }
  if (decoded != nullptr) appendUtf8(*decoded, codePoint);
  return true;
}

bool JsonReader::scanString(std::string* decoded) {
  ++position_;  // the opening quotation mark
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + position_;
  for (;;) {
    const char* runEnd = plainRunEnd(p, end);
    if (decoded != nullptr) decoded->append(p, runEnd);
    p = runEnd;
    position_ = static_cast<std::size_t>(p - begin);
    if (p == end) return failUnexpected("'\"' to end the string");
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '"') {
      ++position_;
      return true;
    }
    if (byte == '\\') {
      if (!scanEscape(decoded)) return false;
      p = begin + position_;
      continue;
    }
    if (byte < 0x20) {
      failSyntax("unescaped control character in a string");
      return false;
    }
    const std::size_t length =
        wellFormedSequenceLength(std::string_view(p, static_cast<std::size_t>(end - p)));
    if (length == 0) {
      failSyntax("ill-formed UTF-8 in a string");
      return false;
    }
    if (decoded != nullptr) decoded->append(p, length);
    p += length;
  }
}

bool JsonReader::readString(std::string& text) {
  if (failed()) return false;
  if (peekKind() != JsonKind::string) return failUnexpected("a string");
  text.clear();
  return scanString(&text);
}

bool JsonReader::scanLiteral(std::string_view literal) {
  if (text_.substr(position_, literal.size()) != literal) {
    failSyntax("invalid literal");
    return false;
  }
  position_ += literal.size();
  return true;
}

bool JsonReader::readBool(bool& value) {
  if (failed()) return false;
  if (peekKind() != JsonKind::boolean) return failUnexpected("true or false");
  value = current() == 't';
  return scanLiteral(value ? "true" : "false");
}

bool JsonReader::readNull() {
  if (failed()) return false;
  if (peekKind() != JsonKind::null) return failUnexpected("null");
  return scanLiteral("null");
}

bool JsonReader::scanNumber(bool& integral, bool& negative, std::uint64_t& magnitude,
                            bool& overflow) {
  integral = true;
  negative = false;
  magnitude = 0;
  overflow = false;
  if (!atEnd() && current() == '-') {
    negative = true;
    ++position_;
  }
  if (atEnd() || !isDigit(current())) return failUnexpected("a digit");
  if (current() == '0') {
    ++position_;
    if (!atEnd() && isDigit(current())) {
      failSyntax("leading zero in a number");
      return false;
    }
  } else {
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max();
    while (!atEnd() && isDigit(current())) {
      const auto digit = static_cast<std::uint64_t>(current() - '0');
      if (magnitude > (kLimit - digit) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
      ++position_;
    }
  }
  if (!atEnd() && current() == '.') {
    integral = false;
    ++position_;
    if (atEnd() || !isDigit(current())) return failUnexpected("a digit after the decimal point");
    while (!atEnd() && isDigit(current())) ++position_;
  }
  if (!atEnd() && (current() == 'e' || current() == 'E')) {
    integral = false;
    ++position_;
    if (!atEnd() && (current() == '+' || current() == '-')) ++position_;
    if (atEnd() || !isDigit(current())) return failUnexpected("a digit in the exponent");
    while (!atEnd() && isDigit(current())) ++position_;
  }
  return true;
}

bool JsonReader::readInteger(std::int64_t min, std::int64_t max, std::int64_t& value,
                             IntegerFit& fit) {
  if (failed()) return false;
  if (peekKind() != JsonKind::number) return failUnexpected("a number");
  bool integral = false;
  bool negative = false;
  std::uint64_t magnitude = 0;
  bool overflow = false;
  if (!scanNumber(integral, negative, magnitude, overflow)) return false;
  if (!integral) {
    fit = IntegerFit::notAnInteger;
    return true;
  }
  fit = IntegerFit::outOfRange;
  if (overflow) return true;
  if (negative) {
    // -(min + 1) cannot overflow; the magnitude of min is one more.
    const auto largest = static_cast<std::uint64_t>(-(min + 1)) + 1;
    if (min > 0 || magnitude > largest) return true;
    value = magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
  } else {
    if (max < 0 || magnitude > static_cast<std::uint64_t>(max)) return true;
    value = static_cast<std::int64_t>(magnitude);
  }
  if (value < min || value > max) return true;
  fit = IntegerFit::fits;
  return true;
}

bool JsonReader::skipValue() {
  // One bit per open container that this skip entered: set for an object, clear for an array.
  std::bitset<kMaxDepth> isObject;
  int level = 0;
  for (;;) {
    switch (peekKind()) {
      case JsonKind::object:
        if (!beginObject()) return false;
        isObject.set(static_cast<std::size_t>(level++));
        break;
      case JsonKind::array:
        if (!beginArray()) return false;
        isObject.reset(static_cast<std::size_t>(level++));
        break;
      case JsonKind::string:
        if (!scanString(nullptr)) return false;
        break;
      case JsonKind::number: {
        bool integral = false;
        bool negative = false;
        std::uint64_t magnitude = 0;
        bool overflow = false;
        if (!scanNumber(integral, negative, magnitude, overflow)) return false;
        break;
      }
      case JsonKind::boolean:
        if (!scanLiteral(current() == 't' ? "true" : "false")) return false;
        break;
      case JsonKind::null:
        if (!scanLiteral("null")) return false;
        break;
      case JsonKind::none:
        return failUnexpected("a value");
    }
    // Move on to the next value still to skip, closing the containers that end on the way.
    for (;;) {
      if (level == 0) return true;
      std::string_view name;
      const bool another =
          isObject.test(static_cast<std::size_t>(level - 1)) ? nextMember(name) : nextElement();
      if (another) break;
      if (failed()) return false;
      --level;
    }
  }
}

bool JsonReader::finishText() {
  if (failed()) return false;
  skipWhiteSpace();
  if (!atEnd()) {
    failSyntax("unexpected data after the value");
    return false;
  }
  return true;
}

}  // namespace audiosnap
