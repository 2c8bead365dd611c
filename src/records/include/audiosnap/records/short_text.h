#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace audiosnap {

// Equality for the short texts of member names and literals, where a call to memcmp costs more
// than the comparison.
inline bool sameShortText(std::string_view a, std::string_view b) {
  const std::size_t size = a.size();
  if (size != b.size()) return false;
  const auto load8 = [](const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  const auto load4 = [](const char* p) {
    std::uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  };
  // Two loads that overlap cover every length from 4 to 16.
  if (size >= 8 && size <= 16) {
    return load8(a.data()) == load8(b.data()) &&
           load8(a.data() + size - 8) == load8(b.data() + size - 8);
  }
  if (size >= 4 && size < 8) {
    return load4(a.data()) == load4(b.data()) &&
           load4(a.data() + size - 4) == load4(b.data() + size - 4);
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

}  // namespace audiosnap
