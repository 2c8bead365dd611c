#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace audiosnap {

// The content of a non-null string as valid UTF-8. The length is explicit, so embedded zero
// characters and characters outside the BMP are kept; a character that does not convert (a lone
// surrogate) is replaced by U+FFFD. Borrows the string: the caller keeps its ownership.
std::string utf8TextOf(CFStringRef string);

}  // namespace audiosnap
