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

// The Unix socket paths at which the client library looks for a server, in its order, or none
// when it may look somewhere that cannot be checked from here (a TCP address, the X11 display,
// a runtime directory under the home directory).
std::optional<std::vector<std::string>> serverSocketPaths(const ServerSettings& settings);

// Whether a refused connection may come from a server that is there but busy (its listen
// backlog full) rather than from no server at all: some socket the library tries exists, or
// where it looks cannot be checked.
bool serverMayBeListening(const ServerSettings& settings);

}  // namespace audiosnap
