#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "audiosnap/records/read_error.h"
#include "audiosnap/records/short_text.h"
#include "records/utf8.h"
#include "records/word_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace audiosnap {

enum class JsonKind { object, array, string, number, boolean, null, none };

// "an object", "a string", ...: for messages.
std::string_view describeKind(JsonKind kind);

// A strict RFC 8259 reader over one UTF-8 text, pulled value by value. It builds nothing: a
// caller asks for the values it wants and skips the others. Refused: ill-formed UTF-8, unknown
// or malformed escapes, escapes of a lone surrogate (they name no character, so no text could
// keep them), control characters in strings, leading zeros, trailing commas, truncated input and
// anything but white space after the value. Containers nest at most kMaxDepth deep (RFC 8259
// lets a reader limit nesting); deeper input is refused, and nothing recurses, so no line can
// exhaust the stack.
class JsonReader {
 public:
  static constexpr int kMaxDepth = 512;

  // Where the reader stands, to come back later to a value that was skipped.
  struct Bookmark {
    std::size_t position = 0;
    int depth = 0;
    bool firstInContainer = false;
  };

  explicit JsonReader(std::string_view text) : text_(text) {}

  JsonReader(const JsonReader&) = delete;
  JsonReader& operator=(const JsonReader&) = delete;

  // After the first failure every reading call returns false, and that failure stays.
  bool failed() const { return error_.kind != ReadError::Kind::none; }
  const ReadError& error() const { return error_; }
  ReadError& error() { return error_; }

  Bookmark bookmark() const { return {position_, depth_, firstInContainer_}; }
  void returnTo(const Bookmark& bookmark) {
    position_ = bookmark.position;
    depth_ = bookmark.depth;
    firstInContainer_ = bookmark.firstInContainer;
  }

  // The kind of the value ahead, after skipping white space; none when no value can start here
  // (the reading call that follows reports why).
  JsonKind peekKind();
  // The byte that starts the value ahead, after skipping white space; 0 at the end of the text.
  char peekByte();

  [[nodiscard]] bool beginObject();
  // True with the member's name when another member follows; the reader then stands at its
  // value, which the caller must read or skip. False at the end of the object or on a failure.
  // The name stays valid until the next call.
  [[nodiscard]] bool nextMember(std::string_view& name);

  // True when the next member is exactly `"name":`, with no white space and no escape; the reader
  // then stands at its value. Otherwise the reader stays where it is, and nextMember reads the
  // member whatever its form.
  [[nodiscard]] bool nextMemberIs(std::string_view name);

  [[nodiscard]] bool beginArray();
  // True when another element follows; false at the end of the array or on a failure.
  [[nodiscard]] bool nextElement();

  // Skips one value of any kind, checking it completely, without recursion.
  [[nodiscard]] bool skipValue();
  // The same, with the scalars that records hold skipped in line.
  [[nodiscard]] bool skipValueQuickly();

  // Succeeds when nothing but white space is left.
  [[nodiscard]] bool finishText();

  void failSyntax(std::string_view reason);
  void failMember(std::string_view member, std::string_view reason);

 private:
  // Moves past the separator before the next item of the open container, or past its closing
  // bracket. Returns the cursor at the next item, or null when the container closed or a
  // separator was missing (the reader has then failed).
  const char* stepToNextItem(char closing, std::string_view expected);
  // The keyed reader has looked at the kind of the value already and reads it straight away.
  template <class Key>
  friend class KeyedReader;

  enum class IntegerFit { fits, notAnInteger, outOfRange };
  // Reads the number ahead; `value` is set when it is an integer within [min, max]. A number with
  // a fraction or an exponent is no integer, even when its value is integral ("1.0", "1e3").
  bool readIntegerHere(std::int64_t min, std::int64_t max, std::int64_t& value, IntegerFit& fit);
  bool skipScalar(JsonKind kind);
  bool atEnd() const { return position_ >= text_.size(); }
  char current() const { return text_[position_]; }
  void skipWhiteSpace();
  bool expect(char expected, std::string_view reason);
  bool enterContainer();
  // Reads the string ahead; with `decoded`, its text goes there, otherwise it is only checked.
  bool scanString(std::string* decoded);
  bool scanEscape(std::string* decoded);
  bool scanHexQuad(unsigned& codeUnit);
  bool scanNumber(bool& integral, bool& negative, std::uint64_t& magnitude, bool& overflow);
  bool scanLiteral(std::string_view literal);
  bool failUnexpected(std::string_view expected);
  bool failTooDeep();

  std::string_view text_;
  std::size_t position_ = 0;
  int depth_ = 0;
  bool firstInContainer_ = false;
  // Holds a member name that had escapes in it; untouched (and unallocated) otherwise.
  std::string nameBuffer_;
  ReadError error_;
};

// What follows is on the path of every value read, so it is defined here, where callers can
// inline it.

namespace json_detail {

inline bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Each of these returns the first byte at or after `p` that ends a plain run inside a string: a
// quotation mark, a backslash, a control character or a byte of a multi-byte sequence. Strings
// make up most of a line, so they are scanned many bytes at a time where the machine allows.

inline const char* skipWhiteSpace(const char* p, const char* end) {
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    // Compact text has no white space: one comparison decides.
    if (c > ' ' || (c != ' ' && c != '\n' && c != '\r' && c != '\t')) break;
    ++p;
  }
  return p;
}

inline const char* plainRunEndBytewise(const char* p, const char* end) {
  while (p != end) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80) break;
    ++p;
  }
  return p;
}

// Eight bytes at a time in a 64-bit word (little-endian only).
inline const char* plainRunEndSwar(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      const std::uint64_t stops = word_scan::plainRunStops(word_scan::loadWord(p), 0x80);
      if (stops != 0) return p + std::countr_zero(stops) / 8;
      p += 8;
    }
  }
  return plainRunEndBytewise(p, end);
}

#if defined(__SSE2__)
// Sixteen bytes at a time. As signed bytes, both the control characters and the bytes of
// multi-byte sequences are below 0x20.
inline const char* plainRunEndSse2(const char* p, const char* end) {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmplt_epi8(bytes, space));
    const int mask = _mm_movemask_epi8(stops);
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
  return plainRunEndSwar(p, end);
}
#endif

inline const char* plainRunEnd(const char* p, const char* end) {
#if defined(__SSE2__)
  return plainRunEndSse2(p, end);
#else
  return plainRunEndSwar(p, end);
#endif
}

}  // namespace json_detail

inline void JsonReader::skipWhiteSpace() {
  const char* const begin = text_.data();
  position_ = static_cast<std::size_t>(
      json_detail::skipWhiteSpace(begin + position_, begin + text_.size()) - begin);
}

inline bool JsonReader::expect(char expected, std::string_view what) {
  skipWhiteSpace();
  if (atEnd() || current() != expected) return failUnexpected(what);
  ++position_;
  return true;
}

inline JsonKind JsonReader::peekKind() {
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
      return json_detail::isDigit(current()) ? JsonKind::number : JsonKind::none;
  }
}

inline bool JsonReader::enterContainer() {
  if (depth_ >= kMaxDepth) return failTooDeep();
  ++depth_;
  ++position_;
  firstInContainer_ = true;
  return true;
}

inline char JsonReader::peekByte() {
  skipWhiteSpace();
  return atEnd() ? '\0' : current();
}

inline bool JsonReader::beginObject() {
  if (failed()) return false;
  if (peekByte() != '{') return failUnexpected("'{'");
  return enterContainer();
}

inline bool JsonReader::beginArray() {
  if (failed()) return false;
  if (peekByte() != '[') return failUnexpected("'['");
  return enterContainer();
}

// The walk through containers works on a local cursor and stores the position once: it is on the
// path of every member.
inline bool JsonReader::nextMember(std::string_view& name) {
  if (failed()) return false;
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const auto failAt = [&](const char* at, std::string_view expected) {
    position_ = static_cast<std::size_t>(at - begin);
    return failUnexpected(expected);
  };
  const char* p = stepToNextItem('}', "',' or '}' after a member");
  if (p == nullptr) return false;
  p = json_detail::skipWhiteSpace(p, end);
  if (p == end || *p != '"') return failAt(p, "a member name");

  // Most names have no escape: they are read in place.
  const char* const start = p + 1;
  const char* const runEnd = json_detail::plainRunEnd(start, end);
  if (runEnd != end && *runEnd == '"') {
    name = std::string_view(start, static_cast<std::size_t>(runEnd - start));
    p = runEnd + 1;
  } else {
    position_ = static_cast<std::size_t>(p - begin);
    nameBuffer_.clear();
    if (!scanString(&nameBuffer_)) return false;
    name = nameBuffer_;
    p = begin + position_;
  }
  p = json_detail::skipWhiteSpace(p, end);
  if (p == end || *p != ':') return failAt(p, "':' after a member name");
  position_ = static_cast<std::size_t>(p + 1 - begin);
  return true;
}

inline bool JsonReader::nextMemberIs(std::string_view name) {
  if (failed()) return false;
  const char* const begin = text_.data();
  const std::size_t size = text_.size();
  std::size_t at = position_;
  if (!firstInContainer_) {
    if (at == size || text_[at] != ',') return false;
    ++at;
  }
  // The quotation marks, the name and the colon.
  const std::size_t length = name.size() + 3;
  if (size - at < length || text_[at] != '"' || text_[at + length - 2] != '"' ||
      text_[at + length - 1] != ':' ||
      !sameShortText(std::string_view(begin + at + 1, name.size()), name))
    return false;
  firstInContainer_ = false;
  position_ = at + length;
  return true;
}

inline bool JsonReader::skipValueQuickly() {
  if (failed()) return false;
  switch (peekByte()) {
    case 't':
      return scanLiteral("true");
    case 'f':
      return scanLiteral("false");
    case 'n':
      return scanLiteral("null");
    case '"':
      return scanString(nullptr);
    default:
      return skipValue();
  }
}

inline const char* JsonReader::stepToNextItem(char closing, std::string_view expected) {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = json_detail::skipWhiteSpace(begin + position_, end);
  if (p != end && *p == closing) {
    firstInContainer_ = false;
    position_ = static_cast<std::size_t>(p + 1 - begin);
    --depth_;
    return nullptr;
  }
  if (firstInContainer_) {
    firstInContainer_ = false;
    return p;
  }
  if (p == end || *p != ',') {
    position_ = static_cast<std::size_t>(p - begin);
    failUnexpected(expected);
    return nullptr;
  }
  // A closing bracket right after the comma is a trailing comma: the item read that follows
  // refuses it.
  return p + 1;
}

inline bool JsonReader::nextElement() {
  if (failed()) return false;
  const char* const p = stepToNextItem(']', "',' or ']' after an element");
  if (p == nullptr) return false;
  position_ = static_cast<std::size_t>(p - text_.data());
  return true;
}

inline bool JsonReader::scanString(std::string* decoded) {
  ++position_;  // the opening quotation mark
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + position_;
  // Most texts are one plain run: built at their size in one step.
  const char* const firstRunEnd = json_detail::plainRunEnd(p, end);
  if (firstRunEnd != end && *firstRunEnd == '"') {
    if (decoded != nullptr) decoded->assign(p, firstRunEnd);
    position_ = static_cast<std::size_t>(firstRunEnd + 1 - begin);
    return true;
  }
  for (;;) {
    const char* runEnd = json_detail::plainRunEnd(p, end);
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

inline bool JsonReader::scanLiteral(std::string_view literal) {
  if (!sameShortText(text_.substr(position_, literal.size()), literal)) {
    failSyntax("invalid literal");
    return false;
  }
  position_ += literal.size();
  return true;
}

inline bool JsonReader::scanNumber(bool& integral, bool& negative, std::uint64_t& magnitude,
                                   bool& overflow) {
  const char* const begin = text_.data();
  const char* const end = begin + text_.size();
  const char* p = begin + position_;
  const auto fail = [&](std::string_view expected) {
    position_ = static_cast<std::size_t>(p - begin);
    return failUnexpected(expected);
  };
  const auto digitAt = [&](const char* at) { return at != end && json_detail::isDigit(*at); };
  integral = true;
  negative = p != end && *p == '-';
  if (negative) ++p;
  magnitude = 0;
  overflow = false;
  if (!digitAt(p)) return fail("a digit");
  if (*p == '0') {
    ++p;
    if (digitAt(p)) {
      position_ = static_cast<std::size_t>(p - begin);
      failSyntax("leading zero in a number");
      return false;
    }
  } else {
    // Nineteen digits always fit in 64 bits; only longer numbers need the overflow check.
    const char* const noOverflowEnd = end - p > 19 ? p + 19 : end;
    while (p != noOverflowEnd && json_detail::isDigit(*p)) {
      magnitude = magnitude * 10 + static_cast<std::uint64_t>(*p - '0');
      ++p;
    }
    constexpr std::uint64_t kLimit = std::numeric_limits<std::uint64_t>::max();
    for (; digitAt(p); ++p) {
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      if (overflow || magnitude > (kLimit - digit) / 10) {
        overflow = true;
      } else {
        magnitude = magnitude * 10 + digit;
      }
    }
  }
  if (p != end && *p == '.') {
    integral = false;
    ++p;
    if (!digitAt(p)) return fail("a digit after the decimal point");
    while (digitAt(p)) ++p;
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    integral = false;
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!digitAt(p)) return fail("a digit in the exponent");
    while (digitAt(p)) ++p;
  }
  position_ = static_cast<std::size_t>(p - begin);
  return true;
}

inline bool JsonReader::readIntegerHere(std::int64_t min, std::int64_t max, std::int64_t& value,
                                        IntegerFit& fit) {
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

}  // namespace audiosnap
