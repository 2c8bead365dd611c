#include "records/json_writer.h"

#include <charconv>

#include "records/utf8.h"

namespace audiosnap {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& output, unsigned codeUnit) {
  const char escape[] = {'\\',
                         'u',
                         kHexDigits[(codeUnit >> 12) & 0xF],
                         kHexDigits[(codeUnit >> 8) & 0xF],
                         kHexDigits[(codeUnit >> 4) & 0xF],
                         kHexDigits[codeUnit & 0xF]};
  output.append(escape, sizeof escape);
}

// Two-byte sequences C2 80..C2 9F are the C1 controls, among them NEL (U+0085).
bool isC1Control(std::string_view sequence) {
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
         static_cast<unsigned char>(sequence[1]) <= 0x9F;
}

// U+2028 LINE SEPARATOR and U+2029 PARAGRAPH SEPARATOR.
bool isUnicodeLineSeparator(std::string_view sequence) {
  return sequence.size() == 3 && sequence[0] == '\xE2' && sequence[1] == '\x80' &&
         (sequence[2] == '\xA8' || sequence[2] == '\xA9');
}

unsigned decodeTwoByte(std::string_view s) {
  return ((static_cast<unsigned char>(s[0]) & 0x1Fu) << 6) |
         (static_cast<unsigned char>(s[1]) & 0x3Fu);
}

}  // namespace

bool JsonWriter::beginObject() {
  beginValue();
  output_.push_back('{');
  firstInContainer_ = true;
  return true;
}

bool JsonWriter::endObject() {
  output_.push_back('}');
  firstInContainer_ = false;
  return true;
}

void JsonWriter::beginValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!firstInContainer_) output_.push_back(',');
  firstInContainer_ = false;
}

void JsonWriter::writeKey(std::string_view key) {
  beginValue();
  // Key texts are fixed ASCII names; they never need escaping.
  output_.push_back('"');
  output_.append(key);
  output_.append("\":");
  afterKey_ = true;
}

void JsonWriter::writeInteger(std::int64_t value) {
  beginValue();
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  output_.append(digits, result.ptr);
}

// Escapes the quotation mark, the backslash and every control character (C0, DEL, C1), and also
// U+2028 and U+2029, so that no reader that splits on any Unicode line break can tear a line.
bool JsonWriter::writeString(std::string_view text) {
  beginValue();
  output_.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::string_view sequence = text.substr(i, wellFormedSequenceLength(text.substr(i)));
      if (sequence.empty()) return false;
      if (isC1Control(sequence)) {
        appendUnicodeEscape(output_, decodeTwoByte(sequence));
      } else if (isUnicodeLineSeparator(sequence)) {
        appendUnicodeEscape(output_, sequence[2] == '\xA8' ? 0x2028 : 0x2029);
      } else {
        output_.append(sequence);
      }
      i += sequence.size();
      continue;
    }
    switch (byte) {
      case '"':
        output_.append("\\\"");
        break;
      case '\\':
        output_.append("\\\\");
        break;
      case '\b':
        output_.append("\\b");
        break;
      case '\f':
        output_.append("\\f");
        break;
      case '\n':
        output_.append("\\n");
        break;
      case '\r':
        output_.append("\\r");
        break;
      case '\t':
        output_.append("\\t");
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          appendUnicodeEscape(output_, byte);
        } else {
          output_.push_back(static_cast<char>(byte));
        }
    }
    ++i;
  }
  output_.push_back('"');
  return true;
}

}  // namespace audiosnap
