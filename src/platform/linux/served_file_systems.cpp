#include "platform/linux/served_file_systems.h"

#include <optional>

#include "platform/linux/mount_table.h"

namespace audiosnap {

bool isServedByAProcess(std::string_view type) {
  // "fuse.sshfs" and the like name the program behind the mount; "fuseblk" is one over a block
  // device, served all the same.
  return type == "fuse" || type == "fuseblk" || type.starts_with("fuse.");
}

std::optional<bool> mayLookInto(std::string_view mountInfo, std::uint64_t id) {
  const std::optional<MountLine> mount = mountWithId(mountInfo, id);
  if (!mount) return std::nullopt;
  return !isServedByAProcess(mount->type);
}

}  // namespace audiosnap
