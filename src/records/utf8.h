#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace audiosnap {

// Length of the well-formed UTF-8 sequence at the start of `bytes`, or 0 when it starts with an
// ill-formed one (overlong forms, surrogates and code points above U+10FFFF are ill-formed).
std::size_t wellFormedSequenceLength(std::string_view bytes);

bool isValidUtf8(std::string_view bytes);

// Decodes bytes as UTF-8, replacing each maximal ill-formed subpart with U+FFFD, so it never
// fails and always returns valid UTF-8.
std::string decodeUtf8Lossy(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value (a code point that is not a surrogate).
void appendUtf8(std::string& text, std::uint32_t codePoint);

}  // namespace audiosnap
