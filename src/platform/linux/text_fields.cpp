#include "platform/linux/text_fields.h"

#include <charconv>

namespace audiosnap {

std::optional<std::int32_t> parseDecimal(std::string_view text) {
  // from_chars takes a minus sign but no plus sign, and no blank, as wanted.
  std::int32_t value = 0;
  const char* const end = text.data() + text.size();
  const auto [next, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || next != end) return std::nullopt;
  return value;
}

std::optional<std::string_view> statusField(std::string_view status, std::string_view key) {
  std::size_t start = status.find(key);
  while (start != std::string_view::npos && start != 0 && status[start - 1] != '\n') {
    start = status.find(key, start + 1);
  }
  if (start == std::string_view::npos) return std::nullopt;
  const std::string_view rest = status.substr(start + key.size());
  const std::size_t end = rest.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  return rest.substr(0, end);
}

}  // namespace audiosnap
