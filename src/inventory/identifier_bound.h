#pragma once

#include <cstddef>
#include <string_view>

namespace audiosnap {

// Real bundle identifiers are a few dozen bytes. A text far longer than any of them is taken for
// no identifier, on every platform: the bound is the line's, so that no client, through what it
// declares or through its bundle, can swell a poll's line past what its readers accept.
constexpr std::size_t kMaxIdentifierBytes = 1024;

constexpr bool withinIdentifierBound(std::string_view identifier) {
  return identifier.size() <= kMaxIdentifierBytes;
}

}  // namespace audiosnap
