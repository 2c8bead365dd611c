#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace audiosnap {

// Whether a file system of `type` (mountinfo's) is served by a process rather than by the kernel:
// FUSE. A look at a file there waits for as long as that process lets it, and only SIGKILL can
// end the tool meanwhile, so the tool looks at nothing on one. A user may mount one wherever they
// own the mount point, and open it to the tool (allow_other) where /etc/fuse.conf allows it.
bool isServedByAProcess(std::string_view type);

// Whether `mountInfo` (a /proc/PID/mountinfo) lists the mount with `id`, and it is one the tool
// may look into, not served by a process: none when it lists no such mount. A mount's id names
// it in every namespace while it is mounted, or held, as a look holds the file it judges.
std::optional<bool> mayLookInto(std::string_view mountInfo, std::uint64_t id);

}  // namespace audiosnap
