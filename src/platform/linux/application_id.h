#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/file_identity.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/process_table.h"

namespace audiosnap {

// The desktop application ID of a process, read as xdg-desktop-portal reads the ID of the process
// behind a request: its Flatpak instance data, else its Snap, else the systemd user unit a
// desktop launched it in, which every helper it starts inherits. The owner of a recording process
// that no application bundle encloses.
//
// Sources, whose rules these follow:
// - xdg-desktop-portal, src/xdp-app-info-flatpak.c (open_flatpak_info: "/.flatpak-info" in the
//   process's root, a missing file meaning no Flatpak, any other failure no ID; the "Runtime"
//   group's name, else the "Application" group's), src/xdp-app-info-snap.c (a cgroup path that
//   holds "/snap."; the ID "snap." and the instance name), src/xdp-app-info-host.c
//   (get_appid_from_pid: the unit sd_pid_get_user_unit gives, only when it starts with "app-";
//   _xdp_app_info_host_parse_app_id_from_unit_name: two patterns, then systemd's cunescape with
//   UNESCAPE_RELAX) and src/xdp-utils.c (xdp_is_valid_app_id).
// - systemd, docs/DESKTOP_ENVIRONMENTS.md (app[-<launcher>]-<ApplicationID>[@<RANDOM>].service and
//   app[-<launcher>]-<ApplicationID>-<RANDOM>.scope), src/basic/cgroup-util.c (cg_pid_get_path,
//   skip_slices, skip_user_manager, skip_session, cg_path_get_unit, cg_unescape),
//   src/basic/unit-name.c (unit_name_is_valid) and src/basic/escape.c (cunescape_one).

// The application ID of `process`, which the poll holds, with `root` the view of its own root
// with its rights: from /.flatpak-info there when that is there at all, a regular file of at most
// kMaxFlatpakInfoBytes (any other gives none), else from its control groups.
std::optional<std::string> applicationIdOfProcess(ProcessEntry& process, const PathOpener& root);

// The tool's own root, when no /.flatpak-info lies there: a process whose root it is can take an
// ID from its control groups alone. None when the file is there or either cannot be looked at.
std::optional<MountedDirectory> rootWithoutFlatpakInfo();

// Whether applicationIdOfProcess could give `process` an ID, at a fraction of what that costs:
// false only when its root is `plainRoot` (rootWithoutFlatpakInfo) and its control groups can be
// read and give none. True in doubt, for one whose root or control groups cannot be looked at.
bool couldHaveApplicationId(ProcessEntry& process,
                            const std::optional<MountedDirectory>& plainRoot);

// The ID that a unit's name gives: empty or none when the name gives none, as the portal's
// patterns read it. `unit` is a valid unit name that starts with "app-".
std::optional<std::string> applicationIdOfUnitName(std::string_view unit);

// The user unit that a cgroup path names, as sd_pid_get_user_unit finds it: past any slices, a
// user manager (user@UID.service) or a session scope, and past any slices below that, the first
// component, which must be a valid unit name that is no slice; none when there is no such unit.
std::optional<std::string> userUnitOfControlGroup(std::string_view path);

// What /proc/PID/cgroup (`file`) tells of the process's ID: a Snap's ID ("snap.<instance>") where
// a freezer, name=systemd or unified hierarchy's path holds "/snap.", else the ID of the user
// unit that the unified hierarchy's path names, else of the one the name=systemd path names.
std::optional<std::string> applicationIdFromControlGroups(std::string_view file);

// The ID that a Flatpak instance's /.flatpak-info (`keyFile`) gives, none when it is no key file
// or its name is no valid ID.
std::optional<std::string> applicationIdFromFlatpakInfo(std::string_view keyFile);

// A /.flatpak-info larger than this is taken for a broken one: Flatpak writes a few hundred bytes.
constexpr std::size_t kMaxFlatpakInfoBytes = 16 * 1024;

// xdg-desktop-portal's test of an application ID: up to 255 bytes in at least two elements
// joined by dots, each of ASCII letters, digits and '_', with '-' also in the last.
bool isValidApplicationId(std::string_view id);

}  // namespace audiosnap
