#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <type_traits>

#include "short_text.h"

namespace audiosnap {

// Each record's key set is an enum class with a specialisation of this template that lists the
// key texts in declared order. The texts are the JSON member names.
template <class Key>
struct CodingKeyTexts;

template <class Key>
constexpr std::string_view stringValue(Key key) {
  return CodingKeyTexts<Key>::texts[static_cast<std::size_t>(key)];
}

// Whole-text, case-sensitive match, tried in declared order.
template <class Key>
constexpr std::optional<Key> codingKeyFromString(std::string_view text) {
  const auto& texts = CodingKeyTexts<Key>::texts;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].size() != text.size()) continue;
    if (std::is_constant_evaluated() ? texts[i] == text : sameShortText(texts[i], text))
      return static_cast<Key>(i);
  }
  return std::nullopt;
}

}  // namespace audiosnap
