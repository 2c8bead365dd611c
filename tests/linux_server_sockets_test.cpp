/*
 * Checks how the client settings turn into candidate socket paths, and how those paths decide
 * whether a server may be listening. The first test is a table in which nullopt means that the
 * place to look is unknown. The second changes what stands at one socket path step by step, so its
 * steps depend on their order.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/linux/server_sockets.h"

namespace audiosnap {
namespace {

using Paths = std::optional<std::vector<std::string>>;

TEST(ServerSocketPaths, FollowTheSettingsTheClientLibraryReads) {
  struct Case {
    const char* name;
    ServerSettings settings;
    Paths paths;
  };
  // A server string outranks the other settings: with "unix:/s/native" the display ":0" no longer
  // makes the answer unknown. One entry that is no absolute local path, such as
  // tcp:localhost:4713, turns the whole list into nullopt.
  const Case cases[] = {
      {"runtime dir",
       {nullptr, nullptr, "/run/user/7", nullptr},
       Paths{{"/run/user/7/pulse/native", "/var/run/pulse/native"}}},
      {"pulse runtime path first",
       {nullptr, "/tmp/p", "/run/user/7", nullptr},
       Paths{{"/tmp/p/native", "/var/run/pulse/native"}}},
      {"empty settings count as unset",
       {"", "", "/run/user/7", ""},
       Paths{{"/run/user/7/pulse/native", "/var/run/pulse/native"}}},
      {"no runtime dir: under home", {nullptr, nullptr, nullptr, nullptr}, std::nullopt},
      {"display may name a server", {nullptr, nullptr, "/run/user/7", ":0"}, std::nullopt},
      {"named server", {"unix:/s/native", nullptr, "/run/user/7", ":0"}, Paths{{"/s/native"}}},
      {"server list",
       {" /a/native\t{0123abcd}unix:/b/native ", nullptr, nullptr, nullptr},
       Paths{{"/a/native", "/b/native"}}},
      {"tcp server",
       {"unix:/a/native tcp:localhost:4713", nullptr, nullptr, nullptr},
       std::nullopt},
      {"host name", {"studio", nullptr, nullptr, nullptr}, std::nullopt},
      {"relative path", {"unix:native", nullptr, nullptr, nullptr}, std::nullopt},
      {"unclosed machine id", {"{abc/a/native", nullptr, nullptr, nullptr}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serverSocketPaths(c.settings), c.paths) << c.name;
  }
}

class ListeningSocket {
 public:
  explicit ListeningSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most the size minus one keeps a final zero, because the struct starts out zeroed.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
  }
  // Closing leaves the socket file on disk; remove_all at the end of the test takes it away.
  ~ListeningSocket() { ::close(fd_); }

 private:
  int fd_;
};

TEST(ServerMayBeListening, OnlyWhenASocketIsThereOrWhereToLookIsUnknown) {
  namespace fs = std::filesystem;
  // The pid in the name keeps test processes that run at the same time apart.
  const fs::path dir =
      fs::temp_directory_path() / ("audiosnap-sockets-" + std::to_string(::getpid()));
  fs::create_directories(dir / "pulse");
  const std::string runtime = dir.string();
  const ServerSettings settings{nullptr, nullptr, runtime.c_str(), nullptr};

  EXPECT_FALSE(serverMayBeListening(settings)) << "no socket at all";
  std::ofstream(dir / "pulse" / "native") << "not a socket";
  EXPECT_FALSE(serverMayBeListening(settings)) << "a plain file is no server";
  // bind fails on a path that already exists, so the plain file has to go first.
  fs::remove(dir / "pulse" / "native");
  {
    ListeningSocket socket((dir / "pulse" / "native").string());
    EXPECT_TRUE(serverMayBeListening(settings));
  }
  // A TCP server leaves no local path to check, so the answer has to be yes.
  EXPECT_TRUE(serverMayBeListening({"tcp:localhost", nullptr, nullptr, nullptr}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace audiosnap
