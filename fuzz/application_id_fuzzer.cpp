// Any bytes as a unit's name, a cgroup path, /proc/PID/cgroup, /.flatpak-info, a desktop entry
// and /proc/PID/mountinfo: the readers of the application ID never crash, hang or leak, and an ID
// they find is valid UTF-8 within the identifier bound (a Flatpak's one the portal takes for an
// ID).

#include <sys/sysmacros.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "inventory/identifier_bound.h"
#include "platform/linux/application_id.h"
#include "records/utf8.h"

namespace {

void check(const std::optional<std::string>& id) {
  if (id &&
      (id->empty() || !audiosnap::isValidUtf8(*id) || !audiosnap::withinIdentifierBound(*id))) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(audiosnap::applicationIdOfUnitName(bytes));
  const std::optional<audiosnap::ApplicationIdClaim> claim = audiosnap::applicationIdClaim(bytes);
  check(claim ? std::optional<std::string>(claim->id) : std::nullopt);
  audiosnap::desktopEntryOf(bytes);
  audiosnap::mountsShowSnapRevision(bytes, "/snap/a/1/b", makedev(7, 3), "a");
  const std::optional<std::string> unit = audiosnap::userUnitOfControlGroup(bytes);
  if (unit) check(audiosnap::applicationIdOfUnitName(*unit));
  const std::optional<std::string> flatpak = audiosnap::applicationIdFromFlatpakInfo(bytes);
  check(flatpak);
  if (flatpak && !audiosnap::isValidApplicationId(*flatpak)) std::abort();
  return 0;
}
