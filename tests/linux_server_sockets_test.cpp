/*
 * Checks what the Linux code concludes about the sound server and its cookie from settings passed
 * in as plain values, so no test changes the process environment. The first test is a pure table:
 * one set of settings goes through two functions whose answers may differ in kind. The other two
 * build real files in a temporary directory named after the process id, since their answers depend
 * on what exists on disk. There, order matters: each check relies on the files and sockets that
 * the steps before it made or removed.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/client_cookie.h"
#include "platform/linux/server_sockets.h"

namespace audiosnap {
namespace {

using Paths = std::optional<std::vector<std::string>>;

// Each row: the settings, the sockets the tool looks at, and the server list it hands the client
// library (none: the library reads PULSE_SERVER or the X11 display itself).
TEST(ServerSocketPaths, FollowTheSettingsTheClientLibraryReads) {
  using List = std::optional<std::string>;
  struct Case {
    const char* name;
    ServerSettings settings;
    // No value means the settings don't pin the server down to local sockets. One such entry
    // decides for the whole list: "unix:/a/native tcp:localhost:4713" expects no paths, although
    // /a/native alone would give one.
    Paths paths;
    // Entries are separated by blanks, so /run/user/my home/pulse/native would read as two
    // entries; that row expects paths but no list.
    List list;
  };
  const Case cases[] = {
      {"runtime dir",
       {nullptr, nullptr, "/run/user/7", nullptr},
       Paths{{"/run/user/7/pulse/native", "/var/run/pulse/native"}},
       "/run/user/7/pulse/native /var/run/pulse/native"},
      {"pulse runtime path first",
       {nullptr, "/tmp/p", "/run/user/7", nullptr},
       Paths{{"/tmp/p/native", "/var/run/pulse/native"}},
       "/tmp/p/native /var/run/pulse/native"},
      {"empty settings count as unset",
       {"", "", "/run/user/7", ""},
       Paths{{"/run/user/7/pulse/native", "/var/run/pulse/native"}},
       "/run/user/7/pulse/native /var/run/pulse/native"},
      {"no runtime dir: the system-wide socket alone, nothing made up under home",
       {nullptr, nullptr, nullptr, nullptr},
       Paths{{"/var/run/pulse/native"}},
       "/var/run/pulse/native"},
      {"runtime dir with a blank cannot be listed",
       {nullptr, nullptr, "/run/user/my home", nullptr},
       Paths{{"/run/user/my home/pulse/native", "/var/run/pulse/native"}},
       std::nullopt},
      {"display may name a server",
       {nullptr, nullptr, "/run/user/7", ":0"},
       std::nullopt,
       std::nullopt},
      {"named server",
       {"unix:/s/native", nullptr, "/run/user/7", ":0"},
       Paths{{"/s/native"}},
       std::nullopt},
      {"server list",
       {" /a/native\t{0123abcd}unix:/b/native ", nullptr, nullptr, nullptr},
       Paths{{"/a/native", "/b/native"}},
       std::nullopt},
      {"tcp server",
       {"unix:/a/native tcp:localhost:4713", nullptr, nullptr, nullptr},
       std::nullopt,
       std::nullopt},
      {"host name", {"studio", nullptr, nullptr, nullptr}, std::nullopt, std::nullopt},
      {"relative path", {"unix:native", nullptr, nullptr, nullptr}, std::nullopt, std::nullopt},
      {"unclosed machine id",
       {"{abc/a/native", nullptr, nullptr, nullptr},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serverSocketPaths(c.settings), c.paths) << c.name;
    // The row's name goes into the failure message, as the loop's line number is the same for all
    // rows.
    EXPECT_EQ(serverListToConnect(c.settings), c.list) << c.name;
  }
}

class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy stops one byte short, and the zeroed struct supplies the terminator.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // Binding creates the socket file and fails if the path already exists. EXPECT is used because
    // ASSERT returns from the function, which a constructor doesn't allow.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  // Closing leaves the socket file on disk; the test's final remove_all deletes it.
  ~ListeningSocket() { ::close(fd_); }

 private:
  int fd_;
};

TEST(ServerMayBeListening, OnlyWhenASocketIsThereOrWhereToLookIsUnknown) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("audiosnap-sockets-" + std::to_string(::getpid()));
  fs::create_directories(dir / "pulse");
  const std::string runtime = dir.string();
  const ServerSettings settings{nullptr, nullptr, runtime.c_str(), nullptr};

  EXPECT_FALSE(serverMayBeListening(settings)) << "no socket at all";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // check.
  std::ofstream(dir / "pulse" / "native") << "not a socket";
  EXPECT_FALSE(serverMayBeListening(settings)) << "a plain file is no server";
  // The plain file must go first, or bind would find its path taken.
  fs::remove(dir / "pulse" / "native");
  {
    // Named, so that it keeps listening until the block ends.
    ListeningSocket socket((dir / "pulse" / "native").string());
    EXPECT_TRUE(serverMayBeListening(settings));
  }
  // A TCP server can't be ruled out by looking at files, so the answer is yes without any socket.
  EXPECT_TRUE(serverMayBeListening({"tcp:localhost", nullptr, nullptr, nullptr}));
  fs::remove_all(dir);
}

// Each row: the cookie files there under a scratch home, the settings, and whether the library
// is handed /dev/zero instead of looking for a cookie itself (and creating one where it finds
// none).
TEST(CookieFileToLoad, OnlyWhereTheLibraryWouldCreateOne) {
  namespace fs = std::filesystem;
  const fs::path root =
      fs::temp_directory_path() / ("audiosnap-cookie-" + std::to_string(::getpid()));
  struct Case {
    const char* name;
    std::vector<const char*> files;  // relative to root; "home/" is HOME, "config/" XDG_CONFIG_HOME
    // When true, root/config is passed even if no row file created it, which is how a cookie under
    // home/.config gets hidden.
    bool configHome;
    const char* pulseCookie;
    const char* display;
    bool noCookie;
  };
  const Case cases[] = {
      {"no cookie anywhere", {}, false, nullptr, nullptr, true},
      {"the configured one", {"home/.config/pulse/cookie"}, false, nullptr, nullptr, false},
      {"the old one in home", {"home/.pulse-cookie"}, false, nullptr, nullptr, false},
      {"under XDG_CONFIG_HOME", {"config/pulse/cookie"}, true, nullptr, nullptr, false},
      {"XDG_CONFIG_HOME hides ~/.config",
       {"home/.config/pulse/cookie"},
       true,
       nullptr,
       nullptr,
       true},
      {"an empty PULSE_COOKIE counts as unset", {}, false, "", "", true},
      {"PULSE_COOKIE names one", {}, false, "/elsewhere/cookie", nullptr, false},
      {"the X11 display may hold one", {}, false, nullptr, ":0", false},
  };
  for (const Case& c : cases) {
    // Clears the previous row's cookies, which would otherwise turn a "no cookie" row into a found
    // one.
    fs::remove_all(root);
    fs::create_directories(root / "home");
    for (const char* file : c.files) {
      fs::create_directories((root / file).parent_path());
      std::ofstream(root / file) << "cookie";
    }
    // Both strings are named locals, so the pointers taken from them stay valid through the check.
    const std::string home = (root / "home").string();
    const std::string config = (root / "config").string();
    const CookieSettings settings{c.pulseCookie, c.display, c.configHome ? config.c_str() : nullptr,
                                  home.c_str()};
    // For "/elsewhere/cookie" the test creates no file, yet expects no override: naming a cookie
    // is enough.
    EXPECT_EQ(cookieFileToLoad(settings),
              c.noCookie ? std::optional<std::string>("/dev/zero") : std::nullopt)
        << c.name;
  }
  // Without a home or config directory there is no override either, unlike the first row, where an
  // empty home gives /dev/zero.
  EXPECT_EQ(cookieFileToLoad({nullptr, nullptr, nullptr, nullptr}), std::nullopt) << "no home";
  fs::remove_all(root);
}

}  // namespace
}  // namespace audiosnap
