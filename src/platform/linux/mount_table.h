#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace audiosnap {

// One line of /proc/PID/mountinfo: "ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [TAGS...] - TYPE
// SOURCE SUPER".
struct MountLine {
  std::uint64_t id = 0;  // as statx gives it (STATX_MNT_ID)
  std::string_view device;
  std::string_view root;
  std::string_view point;
  std::string_view options;
  std::string_view type;
};

// A process's mounts longer than this are taken for none: a line per mount, a few hundred bytes
// each, for thousands of mounts.
constexpr std::size_t kMaxMountInfoBytes = 4 * 1024 * 1024;

// The line parsed; none for one that is not such a line.
std::optional<MountLine> mountLine(std::string_view line);

// The mount with `id` in a mountinfo text; none when it lists none.
std::optional<MountLine> mountWithId(std::string_view mountInfo, std::uint64_t id);

}  // namespace audiosnap
