#pragma once

#include <cstdint>
#include <cstring>

namespace audiosnap {

// Byte tests on eight bytes at once in a 64-bit word, for the scans of JSON strings that the
// writer and the reader make. Each test marks a byte in its bit 7. The lowest mark is exact;
// above it a borrow or a carry may mark bytes falsely, so callers use the lowest mark only, or
// ask only whether there is one.
namespace word_scan {

constexpr std::uint64_t everyByte(std::uint8_t byte) {
  return 0x0101010101010101ull * byte;
}

inline std::uint64_t loadWord(const char* bytes) {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Bytes below `limit`, which is at most 0x80.
constexpr std::uint64_t bytesBelow(std::uint64_t word, std::uint8_t limit) {
  return (word - everyByte(limit)) & ~word & everyByte(0x80);
}

// Bytes from `limit` up, which is at most 0x80.
constexpr std::uint64_t bytesFrom(std::uint64_t word, std::uint8_t limit) {
  return ((word + everyByte(static_cast<std::uint8_t>(0x80 - limit))) | word) & everyByte(0x80);
}

constexpr std::uint64_t bytesEqualTo(std::uint64_t word, char byte) {
  return bytesBelow(word ^ everyByte(static_cast<std::uint8_t>(byte)), 1);
}

// The bytes that end a plain run inside a JSON string: a quotation mark, a backslash, a control
// character, or any byte from `firstNotPlain` up. From 0x80 up lie the bytes of multi-byte
// sequences, which the reader checks; the writer escapes DEL (0x7F) as well.
constexpr std::uint64_t plainRunStops(std::uint64_t word, std::uint8_t firstNotPlain) {
  return bytesBelow(word, 0x20) | bytesFrom(word, firstNotPlain) | bytesEqualTo(word, '"') |
         bytesEqualTo(word, '\\');
}

}  // namespace word_scan
}  // namespace audiosnap
