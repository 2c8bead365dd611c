/*
 * Turns a filled buffer into text. The search stops at `size`, so a buffer without a zero byte is
 * not overrun.
 */
#include "platform/linux/buffer_text.h"

#include <cstring>
#include <string_view>

#include "records/utf8.h"

namespace audiosnap {

std::string textUpToFirstZero(const char* buffer, std::size_t size) {
  const void* zero = std::memchr(buffer, 0, size);
  const std::size_t length =
      zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - buffer) : size;
  return decodeUtf8Lossy(std::string_view(buffer, length));
}

}  // namespace audiosnap
