#include "records/json_reader.h"

#include <bitset>

#include "records/code_points.h"
#include "records/utf8.h"

namespace audiosnap {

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

// The first error wins: a caller that fails again while unwinding cannot overwrite the more exact
// cause. The offset is the cursor's place at the time of the call.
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

bool JsonReader::failTooDeep() {
  failSyntax("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
  return false;
}

// Returns false in every case, so that a scanner can report and leave in one statement.
bool JsonReader::failUnexpected(std::string_view expected) {
  std::string reason(atEnd() ? "unexpected end of input, expected " : "expected ");
  reason.append(expected);
  failSyntax(reason);
  return false;
}

bool JsonReader::scanHexQuad(unsigned& codeUnit) {
  codeUnit = 0;
  for (int i = 0; i < 4; ++i) {
    if (atEnd()) return failUnexpected("four hex digits after \\u");
    const int digit = hexDigitValue(current());
    if (digit < 0) return failUnexpected("four hex digits after \\u");
    // For 00e9 the value goes 0, 0, 14, then 14 * 16 + 9 = 233.
    codeUnit = codeUnit * 16 + static_cast<unsigned>(digit);
    ++position_;
  }
  return true;
}

// Starts with the cursor on the backslash and, on success, leaves it just after the escape. A null
// decoded checks the escape without storing its text.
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
      // failSyntax takes its offset from the cursor, so the cursor goes back to the backslash
      // first.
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
    // With fewer than two characters left substr gives a shorter view, so a high surrogate at the
    // end of the text counts as lone.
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
    codePoint = codePointOfSurrogatePair(unit, low);
  } else if (isLowSurrogate(unit)) {
    position_ = escapeStart;
    failSyntax("escape of a lone surrogate in a string");
    return false;
  }
  if (decoded != nullptr) appendUtf8(*decoded, codePoint);
  return true;
}

// Needs the cursor on the value's first character, as the boolean case picks its literal from it.
// A number's parts are scanned into locals and dropped, overflow flag included.
bool JsonReader::skipScalar(JsonKind kind) {
  switch (kind) {
    case JsonKind::string:
      return scanString(nullptr);
    case JsonKind::number: {
      bool integral = false;
      bool negative = false;
      std::uint64_t magnitude = 0;
      bool overflow = false;
      return scanNumber(integral, negative, magnitude, overflow);
    }
    case JsonKind::boolean:
      return current() == 't' ? scanLiteral("true") : scanLiteral("false");
    case JsonKind::null:
      return scanLiteral("null");
    case JsonKind::none:
    case JsonKind::object:
    case JsonKind::array:
      break;
  }
  return failUnexpected("a value");
}

bool JsonReader::skipValue() {
  if (failed()) return false;
  JsonKind kind = peekKind();
  if (kind != JsonKind::object && kind != JsonKind::array) return skipScalar(kind);
  // One bit per open container that this skip entered: set for an object, clear for an array.
  std::bitset<kMaxDepth> isObject;
  // Counts the open containers, so the innermost one's bit is at level - 1. For [{"a":1}] it rises
  // to 2, and after the 1 both containers close and bring it back to 0.
  int level = 0;
  for (;;) {
    if (kind == JsonKind::object) {
      // Entered before the bit is set, so a container that is refused leaves no trace in isObject.
      if (!beginObject()) return false;
      isObject.set(static_cast<std::size_t>(level++));
    } else if (kind == JsonKind::array) {
      if (!beginArray()) return false;
      isObject.reset(static_cast<std::size_t>(level++));
    } else if (!skipScalar(kind)) {
      return false;
    }
    // Move on to the next value still to skip, closing the containers that end on the way.
    for (;;) {
      if (level == 0) return true;
      std::string_view name;
      const bool another =
          isObject.test(static_cast<std::size_t>(level - 1)) ? nextMember(name) : nextElement();
      if (another) break;
      // No further entry can mean a closed container or an error; only the former may lower the
      // level.
      if (failed()) return false;
      --level;
    }
    kind = peekKind();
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
