#pragma once

#include <cstddef>

namespace audiosnap {

// Real bundle identifiers are a few dozen bytes. A text far longer than any of them is taken for
// no identifier, so that one client cannot swell a poll's line past what its readers accept.
constexpr std::size_t kMaxIdentifierBytes = 1024;

}  // namespace audiosnap
