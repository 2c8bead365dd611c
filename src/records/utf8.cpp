/*
 * Checks, repairs and produces UTF-8. One helper measures how far a sequence stays possible from
 * its lead byte; the validity check accepts a sequence only when that measure reaches the full
 * length, and the lossy decoder uses the same measure to decide how much one replacement character
 * stands for.
 */
#include "records/utf8.h"

namespace audiosnap {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Number of bytes of the longest prefix of `bytes` that could still begin a well-formed sequence
// (at least 1): the "maximal subpart" that a lossy decoder replaces with one U+FFFD.
std::size_t maximalIllFormedSubpart(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  // The range allowed for the second byte. Four lead bytes narrow it below; later bytes may be
  // anything from 0x80 to 0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  std::size_t need = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    // E0 80 80 would be an overlong form of a shorter sequence; the F0 bound below does the same
    // for four bytes.
    if (lead == 0xE0) low = 0xA0;
    // ED A0 and up would encode surrogates, which start at U+D800.
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) low = 0x90;
    // F4 90 and up would pass U+10FFFF.
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t length = 1;
  for (std::size_t i = 1; i <= need && i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const unsigned char lo = i == 1 ? low : 0x80;
    const unsigned char hi = i == 1 ? high : 0xBF;
    // The byte that does not fit is left out, so decoding resumes at it: E2 82 41 gives 2, and the
    // 41 is kept as a letter.
    if (byte < lo || byte > hi) break;
    ++length;
  }
  return length;
}

}  // namespace

std::size_t wellFormedSequenceLength(std::string_view bytes) {
  if (bytes.empty()) return 0;
  const auto lead = static_cast<unsigned char>(bytes[0]);
  if (lead < 0x80) return 1;
  const std::size_t subpart = maximalIllFormedSubpart(bytes);
  std::size_t expected = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    expected = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    expected = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    expected = 4;
  }
  // A sequence cut off by the end of the input also gives 0: E2 82 alone measures 2 where 3 are
  // expected.
  return expected != 0 && subpart == expected ? expected : 0;
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = wellFormedSequenceLength(bytes.substr(i));
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  std::string text;
  // Only a starting size: one bad byte grows to three bytes of replacement.
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, most texts whole, go over in one copy.
    std::size_t run = i;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    text.append(bytes.substr(i, run - i));
    i = run;
    if (i == bytes.size()) break;
    const std::string_view rest = bytes.substr(i);
    const std::size_t length = wellFormedSequenceLength(rest);
    if (length != 0) {
      text.append(rest.substr(0, length));
      i += length;
    } else {
      text.append(kReplacementCharacter);
      // At least 1, so the loop moves on whatever the input holds.
      i += maximalIllFormedSubpart(rest);
    }
  }
  return text;
}

// The lead byte carries the top bits and each following byte six more: U+20AC becomes E2 82 AC.
// The range is not checked here, so the caller must pass a scalar value.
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

}  // namespace audiosnap
