#include "platform/linux/client_cookie.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace audiosnap {
namespace {

constexpr std::string_view kNoCookie = "/dev/zero";

bool isSet(const char* value) {
  return value != nullptr && *value != '\0';
}

// Whatever is there, even a file the tool cannot read, is left to the library.
bool exists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

}  // namespace

CookieSettings cookieSettingsFromEnvironment() {
  // Without HOME the library takes the home directory from the user database, as here.
  const char* home = std::getenv("HOME");
  if (!isSet(home)) {
    const passwd* user = ::getpwuid(::getuid());
    home = user != nullptr ? user->pw_dir : nullptr;
  }
  return {std::getenv("PULSE_COOKIE"), std::getenv("DISPLAY"), std::getenv("XDG_CONFIG_HOME"),
          home};
}

std::optional<std::string> cookieFileToLoad(const CookieSettings& settings) {
  if (isSet(settings.pulseCookie) || isSet(settings.display)) return std::nullopt;
  if (!isSet(settings.home)) return std::nullopt;
  const std::string home(settings.home);
  const std::string configured = isSet(settings.xdgConfigHome)
                                     ? std::string(settings.xdgConfigHome) + "/pulse/cookie"
                                     : home + "/.config/pulse/cookie";
  if (exists(configured) || exists(home + "/.pulse-cookie")) return std::nullopt;
  return std::string(kNoCookie);
}

}  // namespace audiosnap
