#pragma once

#include <cstddef>
#include <string>

namespace audiosnap {

// Text from a buffer that a platform call filled: the bytes up to the first zero byte (or the
// whole buffer when it holds none), decoded lossily, so that it never fails.
std::string textUpToFirstZero(const char* buffer, std::size_t size);

}  // namespace audiosnap
