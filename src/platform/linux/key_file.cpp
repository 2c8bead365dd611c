/*
 * Parses a key file in one pass over its bytes and then answers lookups from what the pass kept.
 * The pass stores group names once each and entries as views tagged with their group's index, and
 * gives up on the whole file at the first line it refuses. Lookups search those two lists
 * linearly, and the string and boolean readers each interpret the raw value in their own way, so
 * escapes and trailing whitespace are still in it until then.
 */
#include "platform/linux/key_file.h"

#include <algorithm>
#include <cstdint>

#include "platform/linux/unicode_letters_and_numbers.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

// g_ascii_isspace
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

bool isAsciiControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// The code point of the well-formed UTF-8 sequence at the start of `bytes` and its length; none
// for an ill-formed one.
std::optional<std::pair<std::uint32_t, std::size_t>> leadingCodePoint(std::string_view bytes) {
  const std::size_t length = wellFormedSequenceLength(bytes);
  if (length == 0) return std::nullopt;
  std::uint32_t value = static_cast<unsigned char>(bytes[0]);
  // Strips the length marker from the lead byte: 0x1F is kept of two bytes, 0x0F of three, 0x07 of
  // four. For C3 A9, 0xC3 gives 3, and 3 << 6 | 0x29 is 0xE9.
  if (length > 1) value &= 0x3F >> (length - 1);
  for (std::size_t i = 1; i < length; ++i) {
    value = value << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  return std::make_pair(value, length);
}

// g_key_file_is_key_name: no empty key, no space just before its locale, and a locale of letters,
// numbers and "-_.@" that ends the key.
bool isKeyName(std::string_view key) {
  // The first bracket of either kind ends the bare name: for "Name[de]" it is at 4. Without a
  // bracket, end is the key's size and the whole key is the name.
  const std::size_t end = std::min(key.find_first_of("[]"), key.size());
  if (end == 0 || key[end - 1] == ' ' || key.front() == ' ') return false;
  if (end == key.size()) return true;
  if (key[end] != '[') return false;
  std::size_t position = end + 1;
  while (position < key.size() && key[position] != ']') {
    const char c = key[position];
    if (c == '-' || c == '_' || c == '.' || c == '@') {
      ++position;
      continue;
    }
    const auto codePoint = leadingCodePoint(key.substr(position));
    if (!codePoint || !isUnicodeLetterOrNumber(codePoint->first)) return false;
    position += codePoint->second;
  }
  // The ']' must be the last character. An unclosed locale leaves position at the key's size and
  // fails here, while an empty one, as in "Name[]", passes.
  return position + 1 == key.size();
}

std::string_view withoutContinuationBytes(std::string_view text) {
  while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) {
    text.remove_prefix(1);
  }
  return text;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, by hand, so the result doesn't depend on the process's locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<KeyFile> KeyFile::parse(std::string_view bytes) {
  KeyFile file;
  std::optional<std::size_t> current;
  while (!bytes.empty()) {
    const std::size_t end = std::min(bytes.find('\n'), bytes.size());
    std::string_view line = bytes.substr(0, end);
    // GKeyFile drops the carriage return of a "\r\n" only: one at the very end stays.
    if (end < bytes.size() && line.ends_with('\r')) line.remove_suffix(1);
    // What follows a zero byte is cut from the line but kept aside, since a ']' in it still
    // matters to a group line.
    const std::size_t zero = std::min(line.find('\0'), line.size());
    const std::string_view pastZero = line.substr(zero);
    line = line.substr(0, zero);
    // The input moves on before the line is judged, so that each continue below reaches the next
    // line; the min covers a last line without a line feed.
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
    while (!line.empty() && isAsciiSpace(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // GKeyFile ends a group's name at the last ']' of the whole line, past a zero byte too.
      if (close == std::string_view::npos || pastZero.find(']') != std::string_view::npos) {
        return std::nullopt;
      }
      // GKeyFile steps from the ']' character by character, as UTF-8, so that it skips the
      // continuation bytes after it and after each space or tab.
      std::string_view after = withoutContinuationBytes(line.substr(close + 1));
      while (!after.empty() && (after.front() == ' ' || after.front() == '\t')) {
        after = withoutContinuationBytes(after.substr(1));
      }
      // For "[Application]", close is 12, and the 11 characters from position 1 are the name.
      const std::string_view group = line.substr(1, close - 1);
      if (!after.empty() || group.empty() || group.find('[') != std::string_view::npos ||
          std::any_of(group.begin(), group.end(), isAsciiControl)) {
        return std::nullopt;
      }
      const auto known = std::find(file.groups_.begin(), file.groups_.end(), group);
      // A reopened group gets its old index back; a new one gets the current size, which is its
      // index once pushed. The index is taken before push_back, which may invalidate the iterator.
      current = static_cast<std::size_t>(known - file.groups_.begin());
      if (known == file.groups_.end()) file.groups_.push_back(group);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0 || !current) return std::nullopt;
    std::string_view key = line.substr(0, equals);
    while (!key.empty() && isAsciiSpace(key.back())) key.remove_suffix(1);
    if (!isKeyName(key)) return std::nullopt;
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && isAsciiSpace(value.front())) value.remove_prefix(1);
    // Index 0 is the first group, also when it is reopened later. Only leading whitespace has been
    // dropped from the value, so "UTF-8" followed by a space refuses the file.
    if (*current == 0 && key == "Encoding" && !equalsIgnoringAsciiCase(value, "UTF-8")) {
      return std::nullopt;
    }
    // Duplicates are appended rather than overwritten; value() relies on this order to find the
    // latest.
    file.entries_.push_back({*current, key, value});
  }
  return file;
}

std::optional<std::string_view> KeyFile::startGroup() const {
  if (groups_.empty()) return std::nullopt;
  return groups_.front();
}

bool KeyFile::hasGroup(std::string_view group) const {
  return std::find(groups_.begin(), groups_.end(), group) != groups_.end();
}

std::optional<std::string_view> KeyFile::value(std::string_view group, std::string_view key) const {
  const auto known = std::find(groups_.begin(), groups_.end(), group);
  if (known == groups_.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(known - groups_.begin());
  // Searched from the back so that the last of several entries with the same key wins, even when
  // they come from separate openings of the group.
  for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
    if (entry->group == index && entry->key == key) return entry->value;
  }
  return std::nullopt;
}

std::optional<std::string> KeyFile::string(std::string_view group, std::string_view key) const {
  const std::optional<std::string_view> raw = value(group, key);
  // The raw value is checked as a whole first. In valid UTF-8 a backslash byte is never part of a
  // longer sequence, so the loop can work byte by byte.
  if (!raw || !isValidUtf8(*raw)) return std::nullopt;
  std::string text;
  for (std::size_t i = 0; i < raw->size(); ++i) {
    if ((*raw)[i] != '\\') {
      text.push_back((*raw)[i]);
      continue;
    }
    if (++i == raw->size()) return std::nullopt;
    static constexpr std::string_view kEscapes = "sntr\\";
    static constexpr std::string_view kValues = " \n\t\r\\";
    // The two strings run in parallel: 'n' is at 1 in kEscapes, and kValues[1] is the line feed.
    // Their order must stay the same.
    const std::size_t escape = kEscapes.find((*raw)[i]);
    if (escape == std::string_view::npos) {
      text.push_back('\\');
      text.push_back((*raw)[i]);
    } else {
      text.push_back(kValues[escape]);
    }
  }
  return text;
}

std::optional<bool> KeyFile::boolean(std::string_view group, std::string_view key) const {
  std::optional<std::string_view> raw = value(group, key);
  if (!raw) return std::nullopt;
  while (!raw->empty() && isAsciiSpace(raw->back())) raw->remove_suffix(1);
  // The comparison is exact, so "True" or "yes" gives none, as does a value that was only
  // whitespace.
  if (*raw == "true" || *raw == "1") return true;
  if (*raw == "false" || *raw == "0") return false;
  return std::nullopt;
}

}  // namespace audiosnap
