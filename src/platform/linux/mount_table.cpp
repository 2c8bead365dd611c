/*
 * Splits mountinfo text into lines and fields without copying it, so the views in a MountLine are
 * valid only as long as the text they were cut from.
 */
#include "platform/linux/mount_table.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace audiosnap {

std::optional<MountLine> mountLine(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t end = std::min(line.find(' '), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(std::min(end + 1, line.size()));
  }
  const auto separator = std::find(fields.begin(), fields.end(), "-");
  // Optional tags may stand between the sixth field and the "-", so the type is found from the
  // separator: in "36 25 8:1 / /home rw shared:1 - ext4 /dev/sda1 rw" that is field 7, and the
  // type is field 8.
  if (fields.size() < 6 || separator == fields.end() || separator - fields.begin() < 6 ||
      fields.end() - separator < 2) {
    return std::nullopt;
  }
  std::uint64_t id = 0;
  const std::string_view idText = fields[0];
  const auto [end, error] = std::from_chars(idText.data(), idText.data() + idText.size(), id);
  if (error != std::errc() || end != idText.data() + idText.size()) return std::nullopt;
  return MountLine{id, fields[2], fields[3], fields[4], fields[5], *(separator + 1)};
}

std::optional<MountLine> mountWithId(std::string_view mountInfo, std::uint64_t id) {
  while (!mountInfo.empty()) {
    const std::size_t end = std::min(mountInfo.find('\n'), mountInfo.size());
    const std::optional<MountLine> mount = mountLine(mountInfo.substr(0, end));
    mountInfo.remove_prefix(std::min(end + 1, mountInfo.size()));
    // A line that doesn't parse is skipped and the search goes on.
    if (mount && mount->id == id) return mount;
  }
  return std::nullopt;
}

}  // namespace audiosnap
