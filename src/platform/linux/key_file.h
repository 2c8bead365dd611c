#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace audiosnap {

// A key file (a desktop entry, a Flatpak instance's /.flatpak-info) as GLib's GKeyFile loads it
// with g_key_file_load_from_data and no flags, and answers g_key_file_get_string,
// g_key_file_get_boolean and g_key_file_has_group. The readers that take an ID from such a file
// must refuse what the portal's GLib refuses and take what it takes.
//
// Lines end at a line feed, a carriage return before it dropped, and are read up to a zero byte.
// Each line, past its leading ASCII whitespace, is empty or a comment ('#'), a group ("[NAME]",
// then only spaces or tabs; NAME without '[', ']' or ASCII control characters) or a key, '=' and
// a value; any other line refuses the file, and so does a key before the first group. A key may
// hold spaces, but none before '=' is its own (they are dropped) and none may stand before its
// locale; a locale ("[...]" ending the key) is of code points that are letters or numbers, and
// '-', '_', '.' or '@'. An Encoding key in the first group (wherever that group is reopened)
// refuses the file unless its value is "UTF-8" in any case. A group opened again goes on; a key
// read again replaces its value.
class KeyFile {
 public:
  // None for bytes that GKeyFile refuses. What it gives refers to `bytes`, which must outlive it.
  static std::optional<KeyFile> parse(std::string_view bytes);

  // The first group, as g_key_file_get_start_group gives it; none for a file without groups.
  std::optional<std::string_view> startGroup() const;

  bool hasGroup(std::string_view group) const;

  // As g_key_file_get_string gives it: none for a missing key or a value that is no UTF-8, the
  // escapes \s, \n, \t, \r and \\ undone and any other kept with its backslash. A backslash at the
  // very end gives none, as current GLib reads it (2.78 does; 2.74, Debian 12's, gave the value
  // without the backslash): the reader follows the GLib that the portal's releases run on.
  std::optional<std::string> string(std::string_view group, std::string_view key) const;

  // As g_key_file_get_boolean gives it: "true" or "1", "false" or "0", trailing whitespace aside;
  // none for a missing key or any other value.
  std::optional<bool> boolean(std::string_view group, std::string_view key) const;

 private:
  struct Entry {
    std::size_t group;  // in groups_
    std::string_view key;
    std::string_view value;
  };

  std::optional<std::string_view> value(std::string_view group, std::string_view key) const;

  std::vector<std::string_view> groups_;  // in the order of their first lines
  std::vector<Entry> entries_;            // in the file's order
};

}  // namespace audiosnap
