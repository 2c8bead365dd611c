#pragma once

#include <optional>
#include <string>

namespace audiosnap {

// What the client library reads for the cookie it offers a server; each null when unset.
struct CookieSettings {
  const char* pulseCookie = nullptr;    // PULSE_COOKIE: a cookie file named by the user
  const char* display = nullptr;        // DISPLAY: the X11 root window may hold a cookie
  const char* xdgConfigHome = nullptr;  // XDG_CONFIG_HOME
  const char* home = nullptr;           // HOME, else the user database's home directory
};

CookieSettings cookieSettingsFromEnvironment();

// The file the client library is to read its cookie from, or none to let it look for one itself.
// Where it finds none, the library writes a new random cookie to $XDG_CONFIG_HOME/pulse/cookie
// (~/.config/pulse/cookie), with the directories on the way: a cookie that no server knows, so it
// authorises nothing. When neither PULSE_COOKIE nor the X11 display can give one and no cookie
// file of the user's is there, the library reads /dev/zero instead: the all-zero cookie it offers
// when it cannot load one, and nothing is created.
std::optional<std::string> cookieFileToLoad(const CookieSettings& settings);

}  // namespace audiosnap
