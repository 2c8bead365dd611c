#pragma once

#include <optional>
#include <string>
#include <vector>

namespace audiosnap {

// What the client library reads to find its server; each null when it is not set.
struct ServerSettings {
  const char* pulseServer = nullptr;       // PULSE_SERVER
  const char* pulseRuntimePath = nullptr;  // PULSE_RUNTIME_PATH
  const char* xdgRuntimeDir = nullptr;     // XDG_RUNTIME_DIR
  const char* display = nullptr;           // DISPLAY: the X11 display may name a server too
};

ServerSettings serverSettingsFromEnvironment();

// The Unix socket paths at which the tool looks for a server, in order, or none when the client
// library may look somewhere that cannot be checked from here (a TCP address, the X11 display).
// Without a runtime directory (PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR) that is the system-wide
// socket alone.
std::optional<std::vector<std::string>> serverSocketPaths(const ServerSettings& settings);

// The server list to hand the client library when it connects, or none to let it read
// PULSE_SERVER or the X11 display itself. Left to find a server by itself, the library makes up
// a runtime directory and creates it: under the home directory with a link to a new directory in
// /tmp when XDG_RUNTIME_DIR is not set, $XDG_RUNTIME_DIR/pulse when that is missing. Named here,
// the same sockets are tried and nothing is created.
std::optional<std::string> serverListToConnect(const ServerSettings& settings);

// Whether a refused connection may come from a server that is there but busy (its listen
// backlog full) rather than from no server at all: some socket the library tries exists, or
// where it looks cannot be checked.
bool serverMayBeListening(const ServerSettings& settings);

}  // namespace audiosnap
