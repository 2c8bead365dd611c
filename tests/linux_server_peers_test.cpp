// Who is connected to a server's Unix socket, as the kernel tells it, against real sockets: a
// child of the test listens and holds every connection it accepts, as a sound server does, and
// the test's own process is connected to it, as the tool is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "platform/linux/server_peers.h"

namespace audiosnap {
namespace {

using testing::Child;

std::string gSocketPath;  // read by forked children, which may only make system calls

int connectToServer() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, gSocketPath.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  return fd;
}

// A client that connects once and waits.
void connectedClient() {
  ::alarm(60);  // should the test end before it could end the client
  connectToServer();
  ::pause();
}

// A client of two connections.
void twiceConnectedClient() {
  connectToServer();
  connectToServer();
  ::pause();
}

// A process that connects, hands its connection to a child and exits: the pid the kernel took
// when it connected no longer names the connection's holder.
// The holder tells its pid through gHolderPipe, and holds none of the test's output.
int gHolderPipe = -1;
void connectorThatLeaves() {
  connectToServer();  // the child inherits it
  if (::fork() == 0) {
    ::close(1);
    ::close(2);
    ::alarm(60);  // should the test end before it could end the holder
    const pid_t holder = ::getpid();
    if (::write(gHolderPipe, &holder, sizeof holder) != sizeof holder) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::_exit(0);
}

// A client that holds a great many descriptors, its connection the last of them.
constexpr int kCrowdedDescriptors = 17000;
void crowdedClient() {
  ::alarm(60);
  const rlimit enough{kCrowdedDescriptors + 16, kCrowdedDescriptors + 16};
  if (::setrlimit(RLIMIT_NOFILE, &enough) != 0) ::_exit(6);
  const int null = ::open("/dev/null", O_RDONLY);
  for (int fd = null; fd >= 0 && fd < kCrowdedDescriptors - 1;) fd = ::dup(null);
  connectToServer();
  ::pause();
}

class ServerPeersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/audiosnap-peers-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    gSocketPath = directory_ + "/native";
    startServer();
    own_ = connectToServer();
  }

  // The server listens itself: a client's credentials of a connection not yet accepted are
  // those of the process that listened.
  void startServer() {
    server_ = std::make_unique<Child>(+[] {
      const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, gSocketPath.c_str(), sizeof address.sun_path - 1);
      if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
          ::listen(listener, 64) != 0) {
        ::_exit(2);
      }
      // Holds every connection it accepts until its client hangs up, as a sound server does;
      // no client writes, so a connection turns readable only at its end.
      std::vector<pollfd> watched{{listener, POLLIN, 0}};
      while (true) {
        if (::poll(watched.data(), watched.size(), -1) < 0) continue;
        for (std::size_t at = watched.size(); at-- > 1;) {
          if (watched[at].revents != 0) {
            ::close(watched[at].fd);
            watched.erase(watched.begin() + static_cast<std::ptrdiff_t>(at));
          }
        }
        if (watched[0].revents & POLLIN) {
          const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
          if (accepted >= 0) watched.push_back({accepted, POLLIN, 0});
        }
      }
    });
    for (int tries = 0; tries < 1000 && !std::filesystem::exists(gSocketPath); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void TearDown() override {
    ::close(own_);
    server_.reset();
    std::filesystem::remove_all(directory_);
  }

  // Looks until `ready` holds of the peers, a few seconds at most: the server accepts in its
  // own time. No clients, unless given: every look lists the server's descriptors.
  template <typename Ready>
  PeerWord lookUntil(KernelServerPeers& peers, Ready ready,
                     const std::vector<std::uint32_t>& clients = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    PeerWord word = peers.look(clients);
    while (!ready(peers) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      word = peers.look(clients);
    }
    return word;
  }

  std::optional<std::vector<std::string>> paths() const { return {{gSocketPath}}; }

  std::string directory_;
  std::unique_ptr<Child> server_;
  int own_ = -1;
};

std::vector<std::int32_t> pidsOf(const std::vector<ConnectedProcess>& processes) {
  std::vector<std::int32_t> pids;
  for (const ConnectedProcess& process : processes) pids.push_back(process.pid);
  return pids;
}

TEST_F(ServerPeersTest, FindsTheToolsOwnConnectionAndTheServersPid) {
  const std::optional<ServerEndpoint> endpoint = findServerEndpoint(paths());
  ASSERT_TRUE(endpoint);
  EXPECT_EQ(endpoint->descriptor, own_);
  EXPECT_EQ(endpoint->serverPid, server_->pid());
  EXPECT_EQ(endpoint->socketName, gSocketPath);
  EXPECT_FALSE(findServerEndpoint({{directory_ + "/other"}}));
  // Where the client library may look anywhere, a server's native socket by its name.
  ASSERT_TRUE(findServerEndpoint(std::nullopt));
  EXPECT_EQ(findServerEndpoint(std::nullopt)->descriptor, own_);
  // A second connection leaves the server a guess.
  const int second = connectToServer();
  EXPECT_FALSE(findServerEndpoint(paths()));
  ::close(second);
}

// Every path the kernel may take, each with the same answers.
struct WordCase {
  const char* name;
  KernelPeerWords words;
  PeerWord expected;
};
const WordCase kWordCases[] = {
    {"descriptors and peer pidfds", {true, true, true}, PeerWord::serverDescriptors},
    {"descriptors, holders checked", {true, false, true}, PeerWord::serverDescriptors},
    {"socket diagnostics", {false, false, true}, PeerWord::socketDiagnostics},
};

TEST_F(ServerPeersTest, NamesEachConnectedProcessAndNoOther) {
  for (const WordCase& each : kWordCases) {
    SCOPED_TRACE(each.name);
    Child once(connectedClient);
    Child twice(twiceConnectedClient);
    Child stranger(+[] { ::pause(); });
    KernelServerPeers peers(paths(), each.words);
    const PeerWord word = lookUntil(peers, [&](KernelServerPeers& p) {
      return p.connectionsHeldBy(once.pid()) == 1 && p.connectionsHeldBy(twice.pid()) == 2;
    });
    ASSERT_EQ(word, each.expected);
    EXPECT_EQ(peers.connectionsHeldBy(once.pid()), 1U);
    EXPECT_EQ(peers.connectionsHeldBy(twice.pid()), 2U);
    EXPECT_EQ(peers.connectionsHeldBy(stranger.pid()), 0U);
    EXPECT_FALSE(peers.stillConnected(stranger.pid()));
    EXPECT_TRUE(peers.stillConnected(once.pid()));
    EXPECT_FALSE(peers.stillConnected(server_->pid()));
    if (word == PeerWord::serverDescriptors) {
      EXPECT_EQ(pidsOf(peers.withPid(once.pid())), std::vector<std::int32_t>{once.pid()});
      EXPECT_TRUE(peers.withPid(stranger.pid()).empty());
      // The tool's own connection names no client.
      EXPECT_TRUE(peers.withPid(::getpid()).empty());
    }
    // A process that has ended holds nothing.
    const pid_t ended = once.pid();
    once.end();
    EXPECT_FALSE(peers.stillConnected(ended));
  }
}

TEST_F(ServerPeersTest, APidTakenAtConnectingCountsOnlyWhileItNamesTheHolder) {
  for (const WordCase& each : kWordCases) {
    SCOPED_TRACE(each.name);
    int holderPipe[2];
    ASSERT_EQ(::pipe(holderPipe), 0);
    gHolderPipe = holderPipe[1];
    Child connector(connectorThatLeaves);
    ::close(holderPipe[1]);
    const pid_t connectorPid = connector.pid();
    pid_t holder = 0;
    const bool told = ::read(holderPipe[0], &holder, sizeof holder) == sizeof holder;
    ::close(holderPipe[0]);
    ASSERT_TRUE(told);
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> killed(
        &holder, [](const pid_t* pid) { ::kill(*pid, SIGKILL); });
    while (!connector.exited()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    KernelServerPeers peers(paths(), each.words);
    lookUntil(peers, [&](KernelServerPeers& p) { return p.connectionCount() >= 1; });
    EXPECT_TRUE(peers.withPid(connectorPid).empty());
    EXPECT_FALSE(peers.stillConnected(connectorPid));
    EXPECT_EQ(peers.connectionsHeldBy(connectorPid), 0U);
    // The connection's holder is the connector's child, which the kernel never named: only the
    // socket diagnostics find it, by the socket it holds.
    const bool diagnostics = each.expected == PeerWord::socketDiagnostics;
    EXPECT_EQ(peers.connectionsHeldBy(holder), diagnostics ? 1U : 0U);
    EXPECT_TRUE(peers.withPid(holder).empty());
  }
}

TEST_F(ServerPeersTest, ASteadyLookAsksOnlyAboutNewConnections) {
  Child first(connectedClient);
  KernelServerPeers peers(paths());
  lookUntil(peers, [&](KernelServerPeers& p) { return p.connectionsHeldBy(first.pid()) == 1; });
  ASSERT_EQ(peers.look({}), PeerWord::serverDescriptors);
  EXPECT_EQ(peers.newConnectionsOfLastLook(), 0U);
  Child second(connectedClient);
  lookUntil(peers, [&](KernelServerPeers& p) { return p.connectionsHeldBy(second.pid()) == 1; });
  ASSERT_EQ(peers.look({}), PeerWord::serverDescriptors);
  EXPECT_EQ(peers.newConnectionsOfLastLook(), 0U);
  EXPECT_EQ(peers.connectionsHeldBy(first.pid()), 1U);
}

// While the server lists the clients it listed when its descriptors were last read, they hold the
// connections they held then, and the descriptors are not read again; a holder that exits is gone
// all the same. Another list, or the tool's own connection made again, reads them anew.
TEST_F(ServerPeersTest, WhileTheServerListsTheSameClientsItsDescriptorsAreNotReadAgain) {
  for (const WordCase& each : kWordCases) {
    if (each.expected != PeerWord::serverDescriptors) continue;
    SCOPED_TRACE(each.name);
    Child first(connectedClient);
    const pid_t firstPid = first.pid();
    KernelServerPeers peers(paths(), each.words);
    // Until the server has accepted, it would not list the client.
    lookUntil(peers, [&](KernelServerPeers& p) { return p.connectionsHeldBy(firstPid) == 1; });
    const std::vector<std::uint32_t> withFirst{7, 8};
    ASSERT_EQ(peers.look(withFirst), PeerWord::serverDescriptors);
    EXPECT_TRUE(peers.listedServerDescriptors());
    // In another order, the same clients.
    ASSERT_EQ(peers.look(std::vector<std::uint32_t>{8, 7}), PeerWord::serverDescriptors);
    EXPECT_FALSE(peers.listedServerDescriptors());
    EXPECT_EQ(peers.connectionsHeldBy(firstPid), 1U);
    // The first client's connection is replaced by another's. Its holder is gone before the
    // server's list shows it, and the list then shows the new connection.
    first.end();
    Child second(connectedClient);
    ASSERT_EQ(peers.look(withFirst), PeerWord::serverDescriptors);
    EXPECT_FALSE(peers.listedServerDescriptors());
    EXPECT_EQ(peers.connectionsHeldBy(firstPid), 0U);
    EXPECT_FALSE(peers.stillConnected(firstPid));
    lookUntil(peers, [&](KernelServerPeers& p) { return p.connectionsHeldBy(second.pid()) == 1; });
    const std::vector<std::uint32_t> withSecond{7, 9};
    ASSERT_EQ(peers.look(withSecond), PeerWord::serverDescriptors);
    EXPECT_TRUE(peers.listedServerDescriptors());
    EXPECT_EQ(peers.connectionsHeldBy(second.pid()), 1U);
    EXPECT_EQ(peers.connectionsHeldBy(firstPid), 0U);
    ASSERT_EQ(peers.look(withSecond), PeerWord::serverDescriptors);
    EXPECT_FALSE(peers.listedServerDescriptors());
    // The tool's connection made again to the same server, at the same descriptor number, with
    // the same list: another connection, so the descriptors are read again.
    const int again = connectToServer();
    ASSERT_EQ(::dup3(again, own_, O_CLOEXEC), own_);
    ::close(again);
    lookUntil(
        peers, [&](KernelServerPeers& p) { return p.word() == PeerWord::serverDescriptors; },
        withSecond);
    EXPECT_TRUE(peers.listedServerDescriptors());
    EXPECT_EQ(peers.connectionsHeldBy(second.pid()), 1U);
  }
}

TEST_F(ServerPeersTest, TheToolsConnectionMadeAgainIsFoundAgain) {
  Child client(connectedClient);
  KernelServerPeers peers(paths());
  lookUntil(peers, [&](KernelServerPeers& p) { return p.connectionsHeldBy(client.pid()) == 1; });
  ASSERT_EQ(peers.look({}), PeerWord::serverDescriptors);
  // The server is started again, as after a crash, and the client library connects to the new
  // one at the same descriptor number: another socket, to another process.
  server_.reset();
  std::filesystem::remove(gSocketPath);
  startServer();
  const int again = connectToServer();
  ASSERT_EQ(::dup3(again, own_, O_CLOEXEC), own_);
  ::close(again);
  Child later(connectedClient);
  const PeerWord word = lookUntil(peers, [&](KernelServerPeers& p) {
    return p.word() == PeerWord::serverDescriptors && p.connectionsHeldBy(later.pid()) == 1;
  });
  EXPECT_EQ(word, PeerWord::serverDescriptors);
  EXPECT_EQ(peers.connectionsHeldBy(later.pid()), 1U);
  // The new server's connections alone: the tool's own, not a client's, and the later client.
  EXPECT_EQ(peers.connectionCount(), 1U);
  EXPECT_EQ(peers.connectionsHeldBy(client.pid()), 0U);
}

TEST_F(ServerPeersTest, AProcessOfANestedPidNamespaceIsNamedByBothItsPids) {
  if (::geteuid() != 0) GTEST_SKIP() << "a new pid namespace needs root";
  for (const WordCase& each : kWordCases) {
    if (each.expected != PeerWord::serverDescriptors) continue;
    SCOPED_TRACE(each.name);
    // The child's child is pid 1 of a namespace of its own.
    Child parent(+[] {
      if (::unshare(CLONE_NEWPID) != 0) ::_exit(4);
      if (::fork() == 0) connectedClient();
      ::pause();
    });
    std::optional<pid_t> nested;
    for (int tries = 0; tries < 500 && !nested; ++tries) {
      nested = testing::onlyChildOf(parent.pid());
      if (!nested) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(nested);
    // The first process of a pid namespace takes no signal it has no handler for, and outlives
    // its parent: it is killed whatever the test's end.
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> killed(
        &*nested, [](const pid_t* pid) { ::kill(*pid, SIGKILL); });
    KernelServerPeers peers(paths(), each.words);
    lookUntil(peers, [&](KernelServerPeers& p) { return p.connectionsHeldBy(*nested) == 1; });
    const std::vector<ConnectedProcess> inner = peers.withPid(1);
    ASSERT_EQ(inner.size(), 1U);
    EXPECT_EQ(inner[0].pid, *nested);
    EXPECT_EQ(inner[0].innermostPid, 1);
    EXPECT_EQ(pidsOf(peers.withPid(*nested)), std::vector<std::int32_t>{*nested});
  }
}

// Each process's descriptors are read once a look, and all together within a bound: a process
// that holds a great many, or many clients that each name one, cannot stall a poll.
TEST_F(ServerPeersTest, OneLookReadsEachProcessOnceAndABoundedNumberOfDescriptors) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (::geteuid() != 0 && limit.rlim_max < kCrowdedDescriptors + 16) {
    GTEST_SKIP() << "too few descriptors allowed";
  }
  // Each holds some more than kCrowdedDescriptors: so many fit into one look's reads.
  const std::size_t fit = kMaxDescriptorsReadInOneLook / (kCrowdedDescriptors + 3);
  ASSERT_LT(fit, 4U);
  for (const WordCase& each : kWordCases) {
    if (each.words.peerPidfds) continue;  // pidfds tell without reading descriptors
    SCOPED_TRACE(each.name);
    std::vector<std::unique_ptr<Child>> crowded;
    for (int i = 0; i < 4; ++i) crowded.push_back(std::make_unique<Child>(crowdedClient));
    KernelServerPeers peers(paths(), each.words);
    lookUntil(peers, [](KernelServerPeers& p) { return p.connectionCount() >= 4; });
    ASSERT_EQ(peers.look({}), each.expected);
    std::vector<std::uint32_t> first;
    for (const auto& child : crowded) first.push_back(peers.connectionsHeldBy(child->pid()));
    // Asked again, each gives the same answer: none is read twice in a look, which the bound
    // would leave unseen.
    for (int ask = 0; ask < 3; ++ask) {
      for (std::size_t i = 0; i < crowded.size(); ++i) {
        EXPECT_EQ(peers.connectionsHeldBy(crowded[i]->pid()), first[i]);
      }
    }
    std::size_t seen = 0;
    pid_t unseen = 0;
    for (std::size_t i = 0; i < crowded.size(); ++i) {
      if (first[i] == 1) {
        ++seen;
      } else {
        unseen = crowded[i]->pid();
      }
    }
    EXPECT_EQ(seen, fit);
    // The next look reads afresh.
    ASSERT_NE(unseen, 0);
    peers.look({});
    EXPECT_EQ(peers.connectionsHeldBy(unseen), 1U);
  }
}

// A tool that may not trace the server (another user's) takes the socket diagnostics, which
// still tell its own user's connected processes.
TEST_F(ServerPeersTest, AToolRefusedTheServersDescriptorsTakesTheSocketDiagnostics) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching users needs root";
  int results[2];
  ASSERT_EQ(::pipe(results), 0);
  // Nobody may reach the server's socket too.
  std::filesystem::permissions(directory_, std::filesystem::perms::all);
  std::filesystem::permissions(gSocketPath, std::filesystem::perms::all);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(results[0]);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) {
      ::_exit(5);
    }
    // As a process that the user started is; changing users made this one undumpable.
    ::prctl(PR_SET_DUMPABLE, 1);
    // A process of the tool's own user, connected.
    const pid_t client = ::fork();
    if (client == 0) connectedClient();
    KernelServerPeers peers({{gSocketPath}});
    std::uint32_t held = 0;
    PeerWord word = PeerWord::none;
    for (int tries = 0; tries < 500 && held != 1; ++tries) {
      word = peers.look({});
      held = peers.connectionsHeldBy(client);
      if (held != 1) ::usleep(5000);
    }
    const int answer[3] = {static_cast<int>(word), static_cast<int>(held),
                           static_cast<int>(peers.connectionsHeldBy(::getppid()))};
    (void)!::write(results[1], answer, sizeof answer);
    ::kill(client, SIGKILL);
    ::_exit(0);
  }
  ::close(results[1]);
  int answer[3] = {-1, -1, -1};
  const ssize_t got = ::read(results[0], answer, sizeof answer);
  ::close(results[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof answer));
  EXPECT_EQ(answer[0], static_cast<int>(PeerWord::socketDiagnostics));
  EXPECT_EQ(answer[1], 1);
  EXPECT_EQ(answer[2], 0);  // root's process: its descriptors are not the tool's to read
}

}  // namespace
}  // namespace audiosnap
