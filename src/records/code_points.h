#pragma once

#include <cstdint>

namespace audiosnap {

// Code units and digits as the text readers meet them: JSON escapes (\uXXXX) and property-list
// strings (UTF-16 units, character references) both spell characters this way.

constexpr std::uint32_t kReplacementCodePoint = 0xFFFD;

constexpr bool isHighSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

constexpr bool isLowSurrogate(std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

constexpr bool isSurrogate(std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// The code point that a high surrogate and the low one after it stand for together.
constexpr std::uint32_t codePointOfSurrogatePair(std::uint32_t high, std::uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// The value of a hexadecimal digit of either case, or -1 for any other character.
constexpr int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace audiosnap
