#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/file_identity.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/process_table.h"

namespace audiosnap {

// The desktop application ID of a process, read as xdg-desktop-portal 1.21 and later reads the
// ID of the process behind a request: its Flatpak instance data, else its Snap, else the systemd
// user unit a desktop launched it in, which every helper it starts inherits. The owner of a
// recording process that no application bundle encloses. Where the portal asks what the tool
// cannot (snapd, the session's environment), the tool takes the kernel's word or gives none.
//
// Sources, whose rules these follow:
// - xdg-desktop-portal 1.21, src/xdp-app-info-flatpak.c (open_flatpak_info: "/.flatpak-info" in
//   the process's root, a missing file meaning no Flatpak, any other failure no ID; the "Runtime"
//   group's name, else the "Application" group's; no ID without the "Instance" group's
//   "instance-id"), src/xdp-app-info-snap.c (a cgroup path that holds "/snap."; the ID "snap."
//   and the instance name, which the portal takes from snapd), src/xdp-app-info-host.c
//   (get_appid_from_pid: the unit sd_pid_get_user_unit gives, only when it starts with "app-";
//   _xdp_app_info_host_parse_app_id_from_unit_name: two patterns, then systemd's cunescape with
//   UNESCAPE_RELAX), src/xdp-app-info.c (since 1.21 a host ID counts only where
//   g_desktop_app_info_new finds its desktop entry) and src/xdp-utils.c (xdp_is_valid_app_id).
// - systemd, docs/DESKTOP_ENVIRONMENTS.md (app[-<launcher>]-<ApplicationID>[@<RANDOM>].service and
//   app[-<launcher>]-<ApplicationID>-<RANDOM>.scope), src/basic/cgroup-util.c (cg_pid_get_path,
//   skip_slices, skip_user_manager, skip_session, cg_path_get_unit, cg_unescape),
//   src/basic/unit-name.c (unit_name_is_valid) and src/basic/escape.c (cunescape_one).
// - GLib, gio/gdesktopappinfo.c (g_desktop_app_info_new: the first data directory whose
//   applications folder holds an entry that loads, none when that one is Hidden;
//   g_desktop_app_info_load_from_keyfile: the first group "Desktop Entry", Type "Application")
//   and glib/gkeyfile.c (KeyFile).

// The folders, first to last, in which the desktop entries of a user's applications are looked
// for, by the user's uid.
using ApplicationFoldersOfUser = std::function<std::vector<std::string>(uid_t user)>;

// What the lookup reads besides the process's own entries in /proc.
struct ApplicationIdViews {
  // The process's own root, with its rights, where /.flatpak-info lies.
  const PathOpener& processRoot;
  // The tool's own root, with the process's rights, where the portal, which runs on the host,
  // finds desktop entries.
  const PathOpener& host;
  // The tool's own (ThreadRights::userNamespace): a Snap's application runs in it.
  const std::optional<FileIdentity>& toolsUserNamespace;
  const ApplicationFoldersOfUser& applicationFolders;
};

// The application ID of `process`, which the poll holds: from /.flatpak-info in its root when
// that is there at all, a regular file of at most kMaxFlatpakInfoBytes (any other gives none);
// else what its control groups claim (applicationIdClaim), a Snap's only where its mounts show
// the snap's code running (mountsShowSnapRevision) and a unit's only where a desktop entry of the
// ID lies in the applications folders of its user (hasDesktopEntry, the user being its effective
// uid, as the kernel shows it).
std::optional<std::string> applicationIdOfProcess(ProcessEntry& process,
                                                  const ApplicationIdViews& views);

// The tool's own root, when no /.flatpak-info lies there: a process whose root it is can take an
// ID from its control groups alone. None when the file is there or either cannot be looked at.
std::optional<MountedDirectory> rootWithoutFlatpakInfo();

// Whether applicationIdOfProcess could give `process` an ID, at a fraction of what that costs:
// false only when its root is `plainRoot` (rootWithoutFlatpakInfo) and its control groups can be
// read and claim none, since every ID that does not come from /.flatpak-info needs that claim.
// True in doubt, for one whose root or control groups cannot be looked at.
bool couldHaveApplicationId(ProcessEntry& process,
                            const std::optional<MountedDirectory>& plainRoot);

// The ID that a unit's name gives: empty or none when the name gives none, as the portal's
// patterns read it. `unit` is a valid unit name that starts with "app-".
std::optional<std::string> applicationIdOfUnitName(std::string_view unit);

// The user unit that a cgroup path names, as sd_pid_get_user_unit finds it: past any slices, a
// user manager (user@UID.service) or a session scope, and past any slices below that, the first
// component, which must be a valid unit name that is no slice; none when there is no such unit.
std::optional<std::string> userUnitOfControlGroup(std::string_view path);

// What a process's control groups claim its ID is. Any user can name a unit or a scope as they
// like (systemd-run --user), so neither kind counts without evidence of its own.
struct ApplicationIdClaim {
  enum class Source { snap, unit };
  Source source;
  std::string id;  // "snap.<instance>" for a Snap
  bool operator==(const ApplicationIdClaim&) const = default;
};

// What /proc/PID/cgroup (`file`) claims: a Snap's ID ("snap.<instance>") where a freezer,
// name=systemd or unified hierarchy's path holds "/snap.", else the ID of the user unit that the
// unified hierarchy's path names, else of the one the name=systemd path names.
std::optional<ApplicationIdClaim> applicationIdClaim(std::string_view file);

// Whether a process's mounts (its /proc/PID/mountinfo, `mountInfo`) show its executable, at
// `executablePath` below its root and on `device`, inside a revision of the Snap `instance` as
// snapd mounts one: the mount that holds the path lies at /snap/NAME/REVISION, NAME the instance
// or the snap's own name (as snapd shows a parallel instance inside its mount namespace), and is
// the read-only root of a squashfs file system on that device. Only root and snapd can make such
// a mount in the tool's user namespace.
bool mountsShowSnapRevision(std::string_view mountInfo, std::string_view executablePath,
                            dev_t device, std::string_view instance);

// What a desktop entry's bytes are to g_desktop_app_info_new: an application's entry, a Hidden
// one (which ends the search), or none (one that does not load, where the search goes on).
enum class DesktopEntry { application, hidden, none };
DesktopEntry desktopEntryOf(std::string_view keyFile);

// Whether the first of `folders` (paths in `view`) whose `ID.desktop` is a regular file of at most
// kMaxDesktopEntryBytes that loads holds an application's entry that is not Hidden. An ID that
// holds '/' or is "." or ".." names none. The portal's GLib also finds "a-b.desktop" at
// a/b.desktop and takes no entry whose TryExec or Exec program it cannot find in its own PATH;
// the tool does neither.
bool hasDesktopEntry(const PathOpener& view, const std::vector<std::string>& folders,
                     std::string_view id);

// A desktop entry larger than this is taken for one that does not load: the largest, with every
// translation, stay far below.
constexpr std::size_t kMaxDesktopEntryBytes = 1024 * 1024;

// The applications folders of the user whose home is `home` (none when the user database gives
// none), in the order of the data directories of a session with Flatpak installed: the user's
// data directory ($HOME/.local/share), the user's and the system's Flatpak exports
// ($HOME/.local/share/flatpak/exports/share, /var/lib/flatpak/exports/share), /usr/local/share and
// /usr/share, each with "/applications". A session's own XDG_DATA_HOME or XDG_DATA_DIRS is not
// known to the tool, and not followed.
std::vector<std::string> applicationFolders(const std::optional<std::string>& home);

// The home directory of `user` as the system's user database gives it (getpwuid_r), when it is
// an absolute path; none otherwise.
std::optional<std::string> homeOfUser(uid_t user);

// applicationFolders(homeOfUser(user)).
std::vector<std::string> applicationFoldersOfUser(uid_t user);

// The ID that a Flatpak instance's /.flatpak-info (`keyFile`) gives, none when it is no key file
// (KeyFile), its name is no valid ID or it holds no instance-id.
std::optional<std::string> applicationIdFromFlatpakInfo(std::string_view keyFile);

// A /.flatpak-info larger than this is taken for a broken one: Flatpak writes a few hundred bytes.
constexpr std::size_t kMaxFlatpakInfoBytes = 16 * 1024;

// xdg-desktop-portal's test of an application ID: up to 255 bytes in at least two elements
// joined by dots, each of ASCII letters, digits and '_', with '-' also in the last.
bool isValidApplicationId(std::string_view id);

}  // namespace audiosnap
