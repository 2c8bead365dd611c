#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/file_descriptor.h"

namespace audiosnap {

// Which word of the kernel told a look who is connected to the sound server's local socket.
enum class PeerWord {
  // Copies of the server's own sockets (pidfd_getfd), each asked for its peer's credentials
  // (SO_PEERCRED): the pid of every connected process. Needs the right to trace the server.
  serverDescriptors,
  // The kernel's socket diagnostics (NETLINK_SOCK_DIAG): which sockets are connected to the
  // server's, by inode, and so whether a process holds one through its descriptors. Any user may
  // ask; a process's descriptors can be read only with the right to read its files.
  socketDiagnostics,
  // Neither: no local socket of the server (a TCP server), or no right at all.
  none,
};

// A process that the kernel names as the holder of connections to the sound server.
struct ConnectedProcess {
  std::int32_t pid;           // in the tool's pid namespace
  std::int32_t innermostPid;  // in its own pid namespace: pid when it has no nested one
  std::uint32_t connections;  // how many of the server's connections it holds
};

// Who is connected to the sound server, as the kernel tells it. A look answers for the moment
// it is taken; each answer below concerns the last look.
class ServerPeers {
 public:
  virtual ~ServerPeers() = default;

  // Asks the kernel anew; the word that answered. `serverClients`: the indices of the clients
  // that the server lists in the view the look is for, the tool's own among them. A server gives
  // each index once and lists each connection by one from its client's first request at the
  // latest until it closes, so while the list is the one of the last look that read the
  // server's connections, those are its connections still; an empty list tells nothing.
  virtual PeerWord look(std::span<const std::uint32_t> serverClients) = 0;

  // serverDescriptors: the connected processes that have `pid` in the tool's pid namespace or in
  // their innermost one, in ascending order of their pids here, each one that still holds its
  // connections. Empty under any other word.
  virtual std::vector<ConnectedProcess> withPid(std::int32_t pid) = 0;

  // socketDiagnostics: how many of the server's connections the process at `pid` holds among its
  // descriptors now (0 where they cannot be read). serverDescriptors: those of withPid's answer.
  virtual std::uint32_t connectionsHeldBy(std::int32_t pid) = 0;

  // Whether the process at `pid` is still the connected process the look named, asked after the
  // caller took hold of the process at `pid` (its /proc directory): true means the held process
  // is that one. False under the word none.
  virtual bool stillConnected(std::int32_t pid) = 0;
};

// The connection of the tool's own process to the sound server, as the kernel shows it.
struct ServerEndpoint {
  int descriptor;          // the tool's end, owned by the client library
  pid_t serverPid;         // SO_PEERCRED of that end, in the tool's pid namespace
  std::string socketName;  // the server's socket's path, as the server bound it
  ino_t ownInode;          // the tool's end
};

// Finds the tool's connection to the server among its own descriptors: the one connected Unix
// stream socket whose peer is bound at one of `socketPaths` (when none are given, where the
// client library may look elsewhere: at a path whose file is named "native", as every server's
// native socket is); none when there is no such socket, or more than one.
std::optional<ServerEndpoint> findServerEndpoint(
    const std::optional<std::vector<std::string>>& socketPaths);

// What lets a test take each path that the machine would choose at run time.
struct KernelPeerWords {
  bool serverDescriptors = true;
  bool peerPidfds = true;  // SO_PEERPIDFD, Linux 6.5 and later
  bool socketDiagnostics = true;
};

// The descriptors of processes that one look reads at most, all processes together, so that
// neither a process that holds a great many nor many clients that each name one can stall a poll:
// a connection held past them is not seen as held. Each process's are read once a look.
constexpr std::size_t kMaxDescriptorsReadInOneLook = 64 * 1024;

// The kernel's word, asked of this kernel. What it said of each connection is held by the inode
// of the server's end across looks, so that a look asks only about new connections, and a steady
// one, where the server lists the same clients, reads none of the server's descriptors: the one
// place that keeps what the kernel said from one poll to the next.
class KernelServerPeers final : public ServerPeers {
 public:
  explicit KernelServerPeers(std::optional<std::vector<std::string>> socketPaths,
                             KernelPeerWords words = {})
      : socketPaths_(std::move(socketPaths)), words_(words) {}

  PeerWord look(std::span<const std::uint32_t> serverClients) override;
  std::vector<ConnectedProcess> withPid(std::int32_t pid) override;
  std::uint32_t connectionsHeldBy(std::int32_t pid) override;
  bool stillConnected(std::int32_t pid) override;

  PeerWord word() const { return word_; }
  // How many connections to the server, the tool's own left out, the last look saw.
  std::size_t connectionCount() const;
  // How many of the server's descriptors the last look asked the kernel about for the first time.
  std::size_t newConnectionsOfLastLook() const { return newConnections_; }
  // Whether the last look listed the server's descriptors, which it need not while the server
  // lists the clients it listed when they were last read.
  bool listedServerDescriptors() const { return listed_; }

 private:
  // What the kernel said of one connection, from the server's end.
  struct Connection {
    bool toServer = false;  // a connection to the server's socket, not another of its sockets
    pid_t peerPid = 0;      // 0: the kernel named none in the tool's pid namespace
    FileDescriptor pidfd;   // the connecting process, where SO_PEERPIDFD gives it
    std::optional<ino_t> peerInode;            // the client's end, once asked
    std::optional<std::int32_t> innermostPid;  // once read
    bool ended = false;  // the connecting process has exited: its pid names no holder
  };

  bool lookThroughServerDescriptors(const ServerEndpoint& server,
                                    const std::vector<std::uint32_t>& serverClients);
  bool lookThroughSocketDiagnostics(const ServerEndpoint& server);
  // Whether the connection's peer pid still names the process that holds it: its pidfd lives,
  // or the process at that pid holds the client's end.
  // `fresh`: the process's descriptors read again, not taken from earlier in the look.
  bool holderLives(ino_t serverInode, Connection& connection, bool fresh);
  // Asks every pidfd at once whether its process has exited.
  void markEndedHolders();
  // The same, asked once per look.
  bool livesThisLook(ino_t serverInode, Connection& connection);
  std::optional<ino_t> peerInodeOf(ino_t serverInode);
  // The sockets that the process at `pid` holds, read once a look unless `fresh`, within what is
  // left of the look's descriptors.
  const std::set<ino_t>& socketsHeldBy(pid_t pid, bool fresh);
  std::uint32_t clientEndsAmong(const std::set<ino_t>& sockets) const;
  void forgetServer();
  // The tool's connection to the server: the one the last look found while its descriptor still
  // holds that very socket (a connected stream socket keeps its peer), else found anew.
  std::optional<ServerEndpoint> ownEndpoint();
  // The tool's own pid namespace, read once.
  const std::optional<std::string>& ownNamespace();

  std::optional<std::vector<std::string>> socketPaths_;
  KernelPeerWords words_;
  PeerWord word_ = PeerWord::none;
  pid_t serverPid_ = 0;
  std::optional<ServerEndpoint> endpoint_;  // the tool's connection as a look last found it
  FileDescriptor serverPidfd_;
  FileDescriptor diagnostics_;               // the netlink socket, opened at the first need
  std::map<ino_t, Connection> connections_;  // by the inode of the server's end
  std::set<ino_t> clientEnds_;               // socketDiagnostics: the clients' ends of this look
  std::map<ino_t, bool> checkedThisLook_;    // serverDescriptors: holder checks of this look
  std::map<pid_t, std::set<ino_t>> heldThisLook_;  // the sockets each process read holds
  std::size_t descriptorsLeftThisLook_ = kMaxDescriptorsReadInOneLook;
  std::size_t newConnections_ = 0;
  bool listed_ = false;
  // The server's clients, by index in ascending order, and the tool's own end, when the server's
  // descriptors were last listed: empty while what they showed does not stand.
  std::vector<std::uint32_t> clientsWhenListed_;
  ino_t ownInodeWhenListed_ = 0;
  pid_t ownPid_ = ::getpid();
  std::optional<std::optional<std::string>> ownNamespace_;
};

}  // namespace audiosnap
