#include "platform/linux/application_id.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "inventory/identifier_bound.h"
#include "platform/linux/key_file.h"
#include "platform/linux/mount_table.h"
#include "records/code_points.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

bool isAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}

// unit_name_is_valid with UNIT_NAME_PLAIN, and with UNIT_NAME_INSTANCE when `instances` is set:
// shorter than 256 bytes, of letters, digits and ":-_.\@", a known type after the last dot, and
// an '@' only past the first byte with an instance after it.
bool isValidUnitName(std::string_view name, bool instances) {
  static constexpr std::array<std::string_view, 11> kTypes = {
      "service", "socket", "target", "device", "mount", "automount",
      "swap",    "timer",  "path",   "slice",  "scope"};
  if (name.empty() || name.size() >= 256) return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  bool knownType = false;
  for (const std::string_view type : kTypes) knownType = knownType || name.substr(dot + 1) == type;
  if (!knownType) return false;
  const std::string_view prefix = name.substr(0, dot);
  for (const char c : prefix) {
    if (!isAsciiLetterOrDigit(c) && std::string_view(":-_.\\@").find(c) == std::string_view::npos) {
      return false;
    }
  }
  const std::size_t at = prefix.find('@');
  if (at == 0) return false;
  if (at == std::string_view::npos) return true;
  return instances && at + 1 < prefix.size();
}

// A cgroup's name with systemd's escape taken off: a single leading '_', which it adds to names
// that could clash with the kernel's own.
std::string_view withoutCgroupEscape(std::string_view name) {
  return name.starts_with('_') ? name.substr(1) : name;
}

// The path's first component and what follows it, slashes before either skipped.
struct Component {
  std::string_view name;
  std::string_view rest;
};

Component firstComponent(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  const std::size_t end = std::min(path.find('/'), path.size());
  return {path.substr(0, end), path.substr(end)};
}

bool isSliceComponent(std::string_view name) {
  return name.size() >= 7 && name.ends_with(".slice") &&
         isValidUnitName(withoutCgroupEscape(name), false);
}

std::string_view skipSlices(std::string_view path) {
  for (Component component = firstComponent(path); isSliceComponent(component.name);
       component = firstComponent(component.rest)) {
    path = component.rest;
  }
  return path;
}

// parse_uid: a decimal uid without sign, space or leading zero, neither of the two invalid ones.
bool isUid(std::string_view text) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!isAsciiDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value < 0xFFFFFFFF && value != 0xFFFF;
}

bool isCapsuleName(std::string_view text) {
  if (text.empty() || isAsciiDigit(text[0]) || text[0] == '-') return false;
  for (const char c : text) {
    if (!isAsciiLetterOrDigit(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Past a user manager's service (user@UID.service, capsule@NAME.service), or none.
std::optional<std::string_view> skipUserManager(std::string_view path) {
  const Component component = firstComponent(path);
  const std::string_view name = component.name;
  if (name.size() < 14) return std::nullopt;
  const std::size_t at = name.find('@');
  const std::size_t dot = name.rfind('.');
  if (at == std::string_view::npos || dot == std::string_view::npos || dot <= at + 1) {
    return std::nullopt;
  }
  if (name.substr(dot) != ".service") return std::nullopt;
  const std::string_view instance = name.substr(at + 1, dot - at - 1);
  const std::string_view manager = name.substr(0, at);
  if ((manager == "user" && isUid(instance)) || (manager == "capsule" && isCapsuleName(instance))) {
    return component.rest;
  }
  return std::nullopt;
}

// Past a session's scope (session-ID.scope), or none.
std::optional<std::string_view> skipSession(std::string_view path) {
  const Component component = firstComponent(path);
  const std::string_view name = component.name;
  if (name.size() < 15 || !name.starts_with("session-") || !name.ends_with(".scope")) {
    return std::nullopt;
  }
  for (const char c : name.substr(8, name.size() - 14)) {
    if (!isAsciiLetterOrDigit(c)) return std::nullopt;
  }
  return component.rest;
}

// One line of /proc/PID/cgroup: "ID:CONTROLLERS:PATH".
struct ControlGroupLine {
  std::string_view id;
  std::string_view controllers;
  std::string_view path;
};

// The next well-formed line of `file`, which is left past it; none at the end.
std::optional<ControlGroupLine> nextControlGroup(std::string_view& file) {
  while (!file.empty()) {
    const std::size_t end = std::min(file.find('\n'), file.size());
    const std::string_view line = file.substr(0, end);
    file.remove_prefix(std::min(end + 1, file.size()));
    const std::size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    const std::size_t second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    return ControlGroupLine{line.substr(0, first), line.substr(first + 1, second - first - 1),
                            line.substr(second + 1)};
  }
  return std::nullopt;
}

// The path of the unified hierarchy ("0::") or of the named "systemd" one in a cgroup file, as
// cg_pid_get_path takes it; none without that line or for a path outside the reader's cgroup
// namespace.
std::optional<std::string_view> hierarchyPath(std::string_view file,
                                              bool (*wanted)(const ControlGroupLine&)) {
  while (const std::optional<ControlGroupLine> line = nextControlGroup(file)) {
    if (!wanted(*line)) continue;
    std::string_view path = line->path;
    if (path.starts_with("/../")) return std::nullopt;
    if (path.ends_with(kRemovedMark)) path.remove_suffix(kRemovedMark.size());
    return path;
  }
  return std::nullopt;
}

bool isUnifiedLine(const ControlGroupLine& line) {
  return line.id == "0" && line.controllers.empty();
}

bool isSystemdLine(const ControlGroupLine& line) {
  return line.controllers == "name=systemd";
}

// A Snap's instance name: the snap's own name (lower-case letters, digits and '-') and, for one
// installed in parallel, '_' and its key.
bool isSnapInstanceName(std::string_view name) {
  const std::size_t underscore = std::min(name.find('_'), name.size());
  const std::string_view snap = name.substr(0, underscore);
  const std::string_view key = name.substr(std::min(underscore + 1, name.size()));
  const auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || isAsciiDigit(c); };
  if (snap.empty() || (underscore < name.size() && key.empty())) return false;
  for (const char c : snap) {
    if (!lowerOrDigit(c) && c != '-') return false;
  }
  for (const char c : key) {
    if (!lowerOrDigit(c)) return false;
  }
  return true;
}

// "snap.<instance>" from the first component of `path` named "snap.<instance>" or
// "snap.<instance>.<app>...", as snapd names its groups, scopes and services; none when there is
// none or its instance name is none.
std::optional<std::string> snapApplicationId(std::string_view path) {
  for (Component component = firstComponent(path); !component.name.empty();
       component = firstComponent(component.rest)) {
    const std::string_view name = component.name;
    if (!name.starts_with("snap.")) continue;
    // The freezer hierarchy has one group for all of a snap's processes, "snap.<instance>".
    const std::string_view instance = name.substr(5, name.find('.', 5) - 5);
    if (!isSnapInstanceName(instance)) return std::nullopt;
    return "snap." + std::string(instance);
  }
  return std::nullopt;
}

// The lazy middle of the portal's two patterns: the shortest text after the optional launcher
// ("[[:alnum:]]+-", tried first) that leaves a suffix `fits` takes whole; none when neither with
// the launcher nor without it one does.
template <typename Fits>
std::optional<std::string_view> shortestMiddle(std::string_view afterPrefix, Fits fits) {
  std::size_t launcher = 0;
  while (launcher < afterPrefix.size() && isAsciiLetterOrDigit(afterPrefix[launcher])) ++launcher;
  const bool hasLauncher =
      launcher > 0 && launcher < afterPrefix.size() && afterPrefix[launcher] == '-';
  for (const std::size_t start : {hasLauncher ? launcher + 1 : 0, std::size_t{0}}) {
    for (std::size_t end = start + 1; end <= afterPrefix.size(); ++end) {
      if (fits(afterPrefix.substr(end))) return afterPrefix.substr(start, end - start);
    }
    if (!hasLauncher) break;
  }
  return std::nullopt;
}

std::string_view afterLettersAndDigits(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && isAsciiLetterOrDigit(text[end])) ++end;
  return text.substr(end);
}

// "(?:\-[[:alnum:]]*)(?:\.scope|\.slice)$"
bool isScopeSuffix(std::string_view suffix) {
  if (!suffix.starts_with('-')) return false;
  const std::string_view rest = afterLettersAndDigits(suffix.substr(1));
  return rest == ".scope" || rest == ".slice";
}

// "(?:@[[:alnum:]]*|\-autostart)?\.service$"
bool isServiceSuffix(std::string_view suffix) {
  if (suffix == ".service" || suffix == "-autostart.service") return true;
  return suffix.starts_with('@') && afterLettersAndDigits(suffix.substr(1)) == ".service";
}

// systemd's cunescape with UNESCAPE_RELAX: C's escapes and \s undone; one that is malformed, or
// would give a zero byte, keeps its backslash as it stands, as does a backslash at the end. \x and
// octal escapes give bytes, \u and \U code points in UTF-8 (\u even a surrogate's).
std::string unescapedUnitText(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out.push_back(text[i]);
      continue;
    }
    const std::string_view escape = text.substr(i + 1);
    const auto hexDigits = [&](std::size_t count) -> std::optional<std::uint32_t> {
      if (escape.size() < count + 1) return std::nullopt;
      std::uint32_t value = 0;
      for (std::size_t d = 1; d <= count; ++d) {
        const int digit = hexDigitValue(escape[d]);
        if (digit < 0) return std::nullopt;
        value = value << 4 | static_cast<std::uint32_t>(digit);
      }
      return value;
    };
    static constexpr std::string_view kSimple = "abfnrtv\\\"'s";
    static constexpr std::string_view kSimpleValues = "\a\b\f\n\r\t\v\\\"' ";
    std::size_t consumed = 0;
    if (const std::size_t simple = kSimple.find(escape[0]); simple != std::string_view::npos) {
      out.push_back(kSimpleValues[simple]);
      consumed = 1;
    } else if (escape[0] == 'x') {
      if (const std::optional<std::uint32_t> byte = hexDigits(2); byte && *byte != 0) {
        out.push_back(static_cast<char>(*byte));
        consumed = 3;
      }
    } else if (escape[0] == 'u' || escape[0] == 'U') {
      const bool wide = escape[0] == 'U';
      const std::optional<std::uint32_t> code = hexDigits(wide ? 8 : 4);
      const bool valid =
          code && *code != 0 &&
          (!wide || (*code < 0x110000 && !isSurrogate(*code) &&
                     !(*code >= 0xFDD0 && *code <= 0xFDEF) && (*code & 0xFFFE) != 0xFFFE));
      if (valid) {
        appendUtf8(out, *code);
        consumed = wide ? 9 : 5;
      }
    } else if (escape[0] >= '0' && escape[0] <= '7' && escape.size() >= 3 && escape[1] >= '0' &&
               escape[1] <= '7' && escape[2] >= '0' && escape[2] <= '7') {
      const unsigned value = static_cast<unsigned>(escape[0] - '0') << 6 |
                             static_cast<unsigned>(escape[1] - '0') << 3 |
                             static_cast<unsigned>(escape[2] - '0');
      if (value != 0 && value <= 255) {
        out.push_back(static_cast<char>(value));
        consumed = 3;
      }
    }
    if (consumed == 0) {
      out.push_back('\\');
    } else {
      i += consumed;
    }
  }
  return out;
}

// Whether `path` lies at or below `directory`.
bool isAtOrBelow(std::string_view path, std::string_view directory) {
  if (directory == "/") return path.starts_with('/');
  return path.starts_with(directory) &&
         (path.size() == directory.size() || path[directory.size()] == '/');
}

bool hasOption(std::string_view options, std::string_view option) {
  while (!options.empty()) {
    const std::size_t end = std::min(options.find(','), options.size());
    if (options.substr(0, end) == option) return true;
    options.remove_prefix(std::min(end + 1, options.size()));
  }
  return false;
}

// The path of the process's executable below its root, as the kernel shows both; none for a
// removed one, or one outside its root.
std::optional<std::string> executableBelowRoot(ProcessEntry& process) {
  std::array<char, kLinkTargetBufferSize> link;
  const std::int32_t executableLength = process.executablePath(link.data(), link.size());
  if (executableLength <= 0) return std::nullopt;
  const std::string executable(link.data(), static_cast<std::size_t>(executableLength));
  const std::int32_t rootLength = process.rootPath(link.data(), link.size());
  if (rootLength <= 0 || executable.ends_with(kRemovedMark)) return std::nullopt;
  const std::string_view root(link.data(), static_cast<std::size_t>(rootLength));
  if (root == "/") return executable;
  if (!isAtOrBelow(executable, root) || executable.size() == root.size()) return std::nullopt;
  return executable.substr(root.size());
}

// Whether the Snap that the control groups claim is what runs: in the tool's user namespace,
// from an executable inside a revision of that snap.
bool runsSnap(ProcessEntry& process, const ApplicationIdViews& views, std::string_view id) {
  if (!views.toolsUserNamespace || process.userNamespace() != views.toolsUserNamespace) {
    return false;
  }
  const std::optional<std::string> executable = executableBelowRoot(process);
  if (!executable) return false;
  const std::optional<std::string> mounts = process.mountInfo(kMaxMountInfoBytes);
  // After the mounts: that the process still runs shows that they were its own.
  const std::optional<ExecutableFile> file = process.executableFile();
  return mounts && file &&
         mountsShowSnapRevision(*mounts, *executable, file->identity.device, id.substr(5));
}

// Whether the user of the process has a desktop entry of the ID a unit claims.
bool unitIdHasDesktopEntry(ProcessEntry& process, const ApplicationIdViews& views,
                           std::string_view id) {
  const std::optional<uid_t> user = process.effectiveUser();
  // After the uid: that the process still runs shows that it was its own.
  if (!user || !process.executableFile()) return false;
  return hasDesktopEntry(views.host, views.applicationFolders(*user), id);
}

}  // namespace

std::optional<std::string> applicationIdOfProcess(ProcessEntry& process,
                                                  const ApplicationIdViews& views) {
  // As the portal: a Flatpak instance has the file, and one whose file cannot be read is not
  // taken for the host's process it would then look like.
  std::string contents;
  std::size_t bytesRead = 0;
  switch (views.processRoot.readRegularFile("/.flatpak-info", kMaxFlatpakInfoBytes, contents,
                                            bytesRead)) {
    case PathOpener::FileRead::contents:
      return applicationIdFromFlatpakInfo(contents);
    case PathOpener::FileRead::unusable:
      return std::nullopt;
    case PathOpener::FileRead::missing:
      break;
  }
  const std::optional<std::string> controlGroups = process.controlGroups();
  if (!controlGroups) return std::nullopt;
  std::optional<ApplicationIdClaim> claim = applicationIdClaim(*controlGroups);
  if (!claim) return std::nullopt;
  const bool holds = claim->source == ApplicationIdClaim::Source::snap
                         ? runsSnap(process, views, claim->id)
                         : unitIdHasDesktopEntry(process, views, claim->id);
  if (!holds) return std::nullopt;
  return std::move(claim->id);
}

std::optional<MountedDirectory> rootWithoutFlatpakInfo() {
  struct stat status {};
  if (::lstat("/.flatpak-info", &status) == 0 || errno != ENOENT) return std::nullopt;
  return mountedDirectory(AT_FDCWD, "/");
}

bool couldHaveApplicationId(ProcessEntry& process,
                            const std::optional<MountedDirectory>& plainRoot) {
  if (!plainRoot || process.rootDirectory() != plainRoot) return true;
  const std::optional<std::string> controlGroups = process.controlGroups();
  return !controlGroups || applicationIdClaim(*controlGroups).has_value();
}

std::optional<std::string> applicationIdOfUnitName(std::string_view unit) {
  if (!unit.starts_with("app-")) return std::nullopt;
  const std::string_view afterPrefix = unit.substr(4);
  std::optional<std::string_view> escaped = shortestMiddle(afterPrefix, isScopeSuffix);
  if (!escaped) escaped = shortestMiddle(afterPrefix, isServiceSuffix);
  if (!escaped) return std::nullopt;
  std::string id = unescapedUnitText(*escaped);
  // The portal's empty ID is no ID; one that is no text cannot be a host's either.
  if (id.empty() || !withinIdentifierBound(id) || !isValidUtf8(id)) return std::nullopt;
  return id;
}

std::optional<std::string> userUnitOfControlGroup(std::string_view path) {
  const std::string_view afterSlices = skipSlices(path);
  std::optional<std::string_view> below = skipUserManager(afterSlices);
  if (!below) below = skipSession(afterSlices);
  if (!below) return std::nullopt;
  const Component unit = firstComponent(skipSlices(*below));
  if (unit.name.size() < 3) return std::nullopt;
  const std::string_view name = withoutCgroupEscape(unit.name);
  if (!isValidUnitName(name, true) || name.ends_with(".slice")) return std::nullopt;
  return std::string(name);
}

std::optional<ApplicationIdClaim> applicationIdClaim(std::string_view file) {
  // The portal asks snapd about a process whose freezer, systemd or unified path names a snap.
  std::string_view lines = file;
  while (const std::optional<ControlGroupLine> line = nextControlGroup(lines)) {
    const std::string_view controllers = line->controllers;
    if ((controllers == "freezer" || controllers == "name=systemd" || controllers.empty()) &&
        line->path.find("/snap.") != std::string_view::npos) {
      std::optional<std::string> id = snapApplicationId(line->path);
      if (!id) return std::nullopt;
      return ApplicationIdClaim{ApplicationIdClaim::Source::snap, std::move(*id)};
    }
  }
  for (const auto wanted : {isUnifiedLine, isSystemdLine}) {
    const std::optional<std::string_view> path = hierarchyPath(file, wanted);
    if (!path) continue;
    if (const std::optional<std::string> unit = userUnitOfControlGroup(*path)) {
      std::optional<std::string> id = applicationIdOfUnitName(*unit);
      if (!id) return std::nullopt;
      return ApplicationIdClaim{ApplicationIdClaim::Source::unit, std::move(*id)};
    }
  }
  return std::nullopt;
}

bool mountsShowSnapRevision(std::string_view mountInfo, std::string_view executablePath,
                            dev_t device, std::string_view instance) {
  // The mount that holds the path: the one at its longest leading directory, the last listed of
  // those, which lies over the others.
  std::optional<MountLine> holder;
  while (!mountInfo.empty()) {
    const std::size_t end = std::min(mountInfo.find('\n'), mountInfo.size());
    const std::optional<MountLine> mount = mountLine(mountInfo.substr(0, end));
    mountInfo.remove_prefix(std::min(end + 1, mountInfo.size()));
    if (mount && isAtOrBelow(executablePath, mount->point) &&
        (!holder || mount->point.size() >= holder->point.size())) {
      holder = mount;
    }
  }
  if (!holder || holder->point == executablePath) return false;
  const std::string expectedDevice =
      std::to_string(major(device)) + ":" + std::to_string(minor(device));
  if (holder->device != expectedDevice || holder->root != "/" || holder->type != "squashfs" ||
      !hasOption(holder->options, "ro")) {
    return false;
  }
  // "/snap/NAME/REVISION"
  const Component snap = firstComponent(holder->point);
  const Component name = firstComponent(snap.rest);
  const Component revision = firstComponent(name.rest);
  const std::string_view snapName =
      instance.substr(0, std::min(instance.find('_'), instance.size()));
  return snap.name == "snap" && (name.name == instance || name.name == snapName) &&
         !revision.name.empty() && revision.rest.empty() &&
         holder->point == "/snap/" + std::string(name.name) + "/" + std::string(revision.name);
}

DesktopEntry desktopEntryOf(std::string_view keyFile) {
  const std::optional<KeyFile> entry = KeyFile::parse(keyFile);
  if (!entry || entry->startGroup() != "Desktop Entry" ||
      entry->string("Desktop Entry", "Type") != "Application") {
    return DesktopEntry::none;
  }
  return entry->boolean("Desktop Entry", "Hidden") == true ? DesktopEntry::hidden
                                                           : DesktopEntry::application;
}

bool hasDesktopEntry(const PathOpener& view, const std::vector<std::string>& folders,
                     std::string_view id) {
  if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos) return false;
  const std::string name = std::string(id) + ".desktop";
  for (const std::string& folder : folders) {
    std::string contents;
    std::size_t bytesRead = 0;
    if (view.readRegularFile(folder + "/" + name, kMaxDesktopEntryBytes, contents, bytesRead) !=
        PathOpener::FileRead::contents) {
      continue;
    }
    switch (desktopEntryOf(contents)) {
      case DesktopEntry::application:
        return true;
      case DesktopEntry::hidden:
        return false;
      case DesktopEntry::none:
        break;
    }
  }
  return false;
}

std::vector<std::string> applicationFolders(const std::optional<std::string>& home) {
  std::vector<std::string> folders;
  if (home) {
    const std::string base = *home == "/" ? std::string() : *home;
    folders.push_back(base + "/.local/share/applications");
    folders.push_back(base + "/.local/share/flatpak/exports/share/applications");
  }
  folders.push_back("/var/lib/flatpak/exports/share/applications");
  folders.push_back("/usr/local/share/applications");
  folders.push_back("/usr/share/applications");
  return folders;
}

std::optional<std::string> homeOfUser(uid_t user) {
  long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = 0;
  // A database whose entry outgrows the buffer says so; a few doublings cover any real one.
  for (int attempt = 0; attempt < 6; ++attempt) {
    error = ::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found);
    if (error != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  if (error != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  std::string home(found->pw_dir);
  while (home.size() > 1 && home.ends_with('/')) home.pop_back();
  return home;
}

std::vector<std::string> applicationFoldersOfUser(uid_t user) {
  return applicationFolders(homeOfUser(user));
}

std::optional<std::string> applicationIdFromFlatpakInfo(std::string_view keyFile) {
  const std::optional<KeyFile> info = KeyFile::parse(keyFile);
  if (!info) return std::nullopt;
  const std::string_view group = info->hasGroup("Runtime") ? "Runtime" : "Application";
  std::optional<std::string> id = info->string(group, "name");
  if (!id || !isValidApplicationId(*id) || !info->string("Instance", "instance-id")) {
    return std::nullopt;
  }
  return id;
}

bool isValidApplicationId(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '.') return false;
  const std::size_t lastDot = id.rfind('.');
  if (lastDot == std::string_view::npos || lastDot + 1 == id.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (c == '.') {
      if (id[i + 1] == '.') return false;
      continue;
    }
    if (!isAsciiLetterOrDigit(c) && c != '_' && !(c == '-' && i > lastDot)) return false;
  }
  return true;
}

}  // namespace audiosnap
