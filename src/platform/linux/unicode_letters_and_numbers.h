#pragma once

#include <cstdint>

namespace audiosnap {

// Whether GLib's g_unichar_isalnum takes `codePoint` for a letter or a number: ASCII letters and
// digits, and above ASCII every code point of the general categories L (letters) and N (numbers)
// as the Unicode version named in the table's file has them.
bool isUnicodeLetterOrNumber(std::uint32_t codePoint);

}  // namespace audiosnap
