#include "records/json_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "records/utf8.h"
#include "records/word_scan.h"

namespace audiosnap {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char* writeUnicodeEscape(char* out, unsigned codeUnit) {
  *out++ = '\\';
  *out++ = 'u';
  *out++ = kHexDigits[(codeUnit >> 12) & 0xF];
  *out++ = kHexDigits[(codeUnit >> 8) & 0xF];
  *out++ = kHexDigits[(codeUnit >> 4) & 0xF];
  *out++ = kHexDigits[codeUnit & 0xF];
  return out;
}

// The two-character escapes of JSON, or 0 for a byte that has none.
char shortEscapeOf(unsigned char byte) {
  switch (byte) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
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

// Printable ASCII other than the two characters that JSON strings must escape.
bool isPlainAscii(unsigned char byte) {
  return byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
}

// Whether any of eight bytes is one that a text cannot copy as it is: a control character, DEL,
// a byte of a multi-byte sequence, '"' or '\\'.
bool anyNeedsCare(std::uint64_t bytes) {
  constexpr std::uint8_t kDel = 0x7F;
  return word_scan::plainRunStops(bytes, kDel) != 0;
}

unsigned decodeTwoByte(std::string_view s) {
  return ((static_cast<unsigned char>(s[0]) & 0x1Fu) << 6) |
         (static_cast<unsigned char>(s[1]) & 0x3Fu);
}

}  // namespace

void JsonWriter::reserve(std::size_t bytes) {
  if (bytes > capacity_) grow(bytes - length_);
}

void JsonWriter::grow(std::size_t bytes) {
  const std::size_t capacity = std::max(capacity_ * 2, length_ + bytes);
  std::unique_ptr<char[]> buffer(new char[capacity]);
  if (length_ != 0) std::memcpy(buffer.get(), buffer_.get(), length_);
  buffer_ = std::move(buffer);
  capacity_ = capacity;
}

std::string JsonWriter::copyOutput() const {
  std::string output;
  output.reserve(length_ + 1);
  output.append(buffer_.get(), length_);
  return output;
}

bool JsonWriter::beginObject() {
  writeRaw("{");
  firstInContainer_ = true;
  return true;
}

bool JsonWriter::endObject() {
  closeContainer('}');
  return true;
}

void JsonWriter::closeContainer(char bracket) {
  char* out = room(1);
  *out++ = bracket;
  commit(out);
  firstInContainer_ = false;
}

// Writes a value's first bytes, after the comma that separates it from the one before unless it
// follows its key.
void JsonWriter::writeRaw(std::string_view bytes) {
  char* out = room(bytes.size() + 1);
  if (afterKey_) {
    afterKey_ = false;
  } else {
    if (!firstInContainer_) *out++ = ',';
    firstInContainer_ = false;
  }
  std::memcpy(out, bytes.data(), bytes.size());
  commit(out + bytes.size());
}

void JsonWriter::writeKey(std::string_view key) {
  // Key texts are fixed ASCII names; they never need escaping.
  char* out = room(key.size() + 4);
  if (!firstInContainer_) *out++ = ',';
  firstInContainer_ = false;
  *out++ = '"';
  std::memcpy(out, key.data(), key.size());
  out += key.size();
  *out++ = '"';
  *out++ = ':';
  commit(out);
  afterKey_ = true;
}

void JsonWriter::writeWord(std::string_view word) {
  char* out = room(word.size() + 3);
  if (!firstInContainer_) *out++ = ',';
  firstInContainer_ = false;
  *out++ = '"';
  std::memcpy(out, word.data(), word.size());
  out += word.size();
  *out++ = '"';
  commit(out);
}

void JsonWriter::writeInteger(std::int64_t value) {
  constexpr std::size_t kWidestInteger = 20;  // "-9223372036854775808"
  char* out = room(kWidestInteger);
  afterKey_ = false;  // integers are written only as members
  commit(std::to_chars(out, out + kWidestInteger, value).ptr);
}

// Escapes the quotation mark, the backslash and every control character (C0, DEL, C1), and also
// U+2028 and U+2029, so that no reader that splits on any Unicode line break can tear a line.
bool JsonWriter::writeString(std::string_view text) {
  // No byte of the text takes more than six bytes of output ("\u00XX").
  constexpr std::size_t kWidestEscape = 6;
  char* out = room(kWidestEscape * text.size() + 2);
  afterKey_ = false;  // texts are written only as members
  *out++ = '"';
  const char* const end = text.data() + text.size();
  const char* cursor = text.data();
  while (cursor != end) {
    std::uint64_t word;
    while (end - cursor >= 8 && (std::memcpy(&word, cursor, 8), !anyNeedsCare(word))) {
      std::memcpy(out, cursor, 8);
      out += 8;
      cursor += 8;
    }
    while (cursor != end && isPlainAscii(static_cast<unsigned char>(*cursor))) *out++ = *cursor++;
    if (cursor == end) break;

    const auto byte = static_cast<unsigned char>(*cursor);
    if (byte >= 0x80) {
      const std::string_view rest(cursor, static_cast<std::size_t>(end - cursor));
      const std::string_view sequence = rest.substr(0, wellFormedSequenceLength(rest));
      if (sequence.empty()) return false;
      if (isC1Control(sequence)) {
        out = writeUnicodeEscape(out, decodeTwoByte(sequence));
      } else if (isUnicodeLineSeparator(sequence)) {
        out = writeUnicodeEscape(out, sequence[2] == '\xA8' ? 0x2028 : 0x2029);
      } else {
        std::memcpy(out, sequence.data(), sequence.size());
        out += sequence.size();
      }
      cursor += sequence.size();
      continue;
    }
    const char shortEscape = shortEscapeOf(byte);
    if (shortEscape != 0) {
      *out++ = '\\';
      *out++ = shortEscape;
    } else {
      out = writeUnicodeEscape(out, byte);  // the other C0 controls and DEL
    }
    ++cursor;
  }
  *out++ = '"';
  commit(out);
  return true;
}

}  // namespace audiosnap
