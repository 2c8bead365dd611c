#include "platform/linux/server_sockets.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace audiosnap {
namespace {

constexpr std::string_view kSystemSocket = "/var/run/pulse/native";
// What separates the entries of a server list, for the client library as for PULSE_SERVER.
constexpr std::string_view kListSeparators = " \t\n";

bool isSet(const char* value) {
  return value != nullptr && *value != '\0';
}

bool isSocket(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, and a socket file left behind with no listener still counts.
  return ::stat(path.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// One entry of a server list: "unix:PATH" or "/PATH", optionally after "{machine id}".
std::optional<std::string> unixSocketOf(std::string_view server) {
  // "{ab12}unix:/run/p" loses "{ab12}", then "unix:", and gives "/run/p"; "tcp:host" fails the
  // slash test and gives none.
  if (!server.empty() && server.front() == '{') {
    const std::size_t close = server.find('}');
    if (close == std::string_view::npos) return std::nullopt;
    server.remove_prefix(close + 1);
  }
  constexpr std::string_view kUnixPrefix = "unix:";
  if (server.substr(0, kUnixPrefix.size()) == kUnixPrefix) server.remove_prefix(kUnixPrefix.size());
  if (server.empty() || server.front() != '/') return std::nullopt;
  return std::string(server);
}

}  // namespace

ServerSettings serverSettingsFromEnvironment() {
  return {std::getenv("PULSE_SERVER"), std::getenv("PULSE_RUNTIME_PATH"),
          std::getenv("XDG_RUNTIME_DIR"), std::getenv("DISPLAY")};
}

std::optional<std::vector<std::string>> serverSocketPaths(const ServerSettings& settings) {
  std::vector<std::string> paths;
  if (isSet(settings.pulseServer)) {
    std::string_view list(settings.pulseServer);
    while (!list.empty()) {
      const std::size_t start = list.find_first_not_of(kListSeparators);
      if (start == std::string_view::npos) break;
      list.remove_prefix(start);
      const std::size_t end = std::min(list.find_first_of(kListSeparators), list.size());
      std::optional<std::string> path = unixSocketOf(list.substr(0, end));
      if (!path) return std::nullopt;
      paths.push_back(std::move(*path));
      list.remove_prefix(end);
    }
    return paths;
  }
  if (isSet(settings.display)) return std::nullopt;
  if (isSet(settings.pulseRuntimePath)) {
    paths.push_back(std::string(settings.pulseRuntimePath) + "/native");
  } else if (isSet(settings.xdgRuntimeDir)) {
    paths.push_back(std::string(settings.xdgRuntimeDir) + "/pulse/native");
  }
  paths.emplace_back(kSystemSocket);
  return paths;
}

std::optional<std::string> serverListToConnect(const ServerSettings& settings) {
  if (isSet(settings.pulseServer)) return std::nullopt;
  const std::optional<std::vector<std::string>> paths = serverSocketPaths(settings);
  if (!paths) return std::nullopt;
  std::string list;
  for (const std::string& path : *paths) {
    // The library splits its list at white space: a path with some cannot be named in it.
    if (path.find_first_of(kListSeparators) != std::string::npos) return std::nullopt;
    list.append(list.empty() ? "" : " ").append(path);
  }
  return list;
}

bool serverMayBeListening(const ServerSettings& settings) {
  const std::optional<std::vector<std::string>> paths = serverSocketPaths(settings);
  if (!paths) return true;
  for (const std::string& path : *paths) {
    if (isSocket(path)) return true;
  }
  return false;
}

}  // namespace audiosnap
