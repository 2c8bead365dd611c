#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <string>

namespace audiosnap {

// The whole content of a non-null string as valid UTF-8. The length is explicit, so embedded zero
// characters and characters outside the BMP are kept; each character that does not convert
// becomes U+FFFD. Borrows the string: the caller keeps its ownership.
std::string utf8TextOf(CFStringRef string);

}  // namespace audiosnap
