#include "platform/linux/server_peers.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/linux/text_fields.h"

// Linux 6.5 and later; the C library's headers may be older than the kernel.
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace audiosnap {
namespace {

// A process's descriptors read at most, so that one holding a great many cannot stall a poll: a
// connection held past them is not seen as held.
constexpr std::size_t kMaxDescriptorsRead = 64 * 1024;
// A status file's NSpid line comes early; this is far more than any real one needs up to there.
constexpr std::size_t kMaxStatusBytes = 16 * 1024;
constexpr std::uint64_t kNoCookie = ~std::uint64_t{0};
// The file name of the native protocol's socket, wherever a server puts it.
constexpr std::string_view kServerSocketName = "/native";

// A directory's listing, closed when it goes.
struct ListingCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Listing = std::unique_ptr<DIR, ListingCloser>;

// Lists the directory that `directoryFd` holds open, through a descriptor of its own.
Listing listingOf(const FileDescriptor& directoryFd) {
  const int fd = ::fcntl(directoryFd.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) ::close(fd);
  return Listing(directory);
}

// The descriptor number that an entry of a /proc/PID/fd listing names, or none.
std::optional<int> descriptorNumber(const dirent& entry) {
  int fd = -1;
  const char* const end = entry.d_name + std::strlen(entry.d_name);
  const auto [stop, error] = std::from_chars(entry.d_name, end, fd);
  if (error != std::errc() || stop != end || fd < 0) return std::nullopt;
  return fd;
}

int pidfdOpen(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfdGetfd(int pidfd, int fd) {
  return static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, fd, 0));
}

// The socket inode that a descriptor link names ("socket:[12345]"), or none.
std::optional<ino_t> socketInodeOfLink(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (!link.starts_with(kPrefix) || !link.ends_with(']')) return std::nullopt;
  link.remove_prefix(kPrefix.size());
  link.remove_suffix(1);
  std::uint64_t inode = 0;
  const auto [end, error] = std::from_chars(link.data(), link.data() + link.size(), inode);
  if (error != std::errc() || end != link.data() + link.size()) return std::nullopt;
  return static_cast<ino_t>(inode);
}

std::optional<ino_t> socketInodeAt(int directory, const char* name) {
  std::array<char, 64> link{};
  const ssize_t length = ::readlinkat(directory, name, link.data(), link.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
  return socketInodeOfLink(std::string_view(link.data(), static_cast<std::size_t>(length)));
}

// The path a Unix socket address names; none for an unnamed or abstract one.
std::optional<std::string> pathOf(const sockaddr_un& address, socklen_t length) {
  const std::size_t offset = offsetof(sockaddr_un, sun_path);
  if (length <= offset || address.sun_path[0] == '\0') return std::nullopt;
  const std::size_t most = std::min<std::size_t>(length - offset, sizeof address.sun_path);
  return std::string(address.sun_path, strnlen(address.sun_path, most));
}

std::optional<std::string> socketName(int fd, bool peer) {
  sockaddr_un address{};
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(fd, generic, &length) : ::getsockname(fd, generic, &length)) != 0 ||
      address.sun_family != AF_UNIX) {
    return std::nullopt;
  }
  return pathOf(address, length);
}

std::optional<int> socketOption(int fd, int option) {
  int value = 0;
  socklen_t length = sizeof value;
  if (::getsockopt(fd, SOL_SOCKET, option, &value, &length) != 0) return std::nullopt;
  return value;
}

std::optional<ucred> peerCredentials(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return std::nullopt;
  return credentials;
}

bool isConnectedUnixStream(int fd) {
  return socketOption(fd, SO_DOMAIN) == AF_UNIX && socketOption(fd, SO_TYPE) == SOCK_STREAM &&
         socketOption(fd, SO_ACCEPTCONN) == 0;
}

// Whether the process a pidfd refers to has exited (or the pidfd cannot tell).
bool hasExited(int pidfd) {
  pollfd entry{pidfd, POLLIN, 0};
  return ::poll(&entry, 1, 0) != 0;
}

// The pid namespace that /proc/NAME/ns/pid names ("pid:[4026531836]"), or none.
std::optional<std::string> pidNamespaceOf(const char* name) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%s/ns/pid", name);
  std::array<char, 64> link{};
  const ssize_t length = ::readlink(path, link.data(), link.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
  return std::string(link.data(), static_cast<std::size_t>(length));
}

// Its pid in its innermost pid namespace: its pid here when it shares the tool's (a link read,
// where the tool may look at its namespaces), else the last entry of its NSpid line.
std::optional<std::int32_t> innermostPidOf(pid_t pid, const std::optional<std::string>& own) {
  char name[24];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  if (own && pidNamespaceOf(name) == own) return pid;
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  const FileDescriptor file(::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  std::string text(kMaxStatusBytes, '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  const std::optional<std::string_view> field = statusField(text, "NSpid:");
  if (!field) return std::nullopt;
  std::string_view line = *field;
  const std::size_t end = line.find_last_not_of(" \t");
  if (end == std::string_view::npos) return std::nullopt;
  line = line.substr(0, end + 1);
  const std::size_t start = line.find_last_of(" \t");
  return parseDecimal(start == std::string_view::npos ? line : line.substr(start + 1));
}

// The kernel's own encoding of a device number, as socket diagnostics give it.
std::uint32_t kernelDevice(dev_t device) {
  return (static_cast<std::uint32_t>(major(device)) << 20) |
         static_cast<std::uint32_t>(minor(device));
}

struct DiagnosticsRequest {
  nlmsghdr header;
  unix_diag_req request;
};

bool sendRequest(int netlink, const unix_diag_req& request, bool dump) {
  DiagnosticsRequest message{};
  message.header.nlmsg_len = sizeof message;
  message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  message.header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | (dump ? NLM_F_DUMP : 0));
  message.request = request;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  return ::sendto(netlink, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel),
                  sizeof kernel) == static_cast<ssize_t>(sizeof message);
}

// What one diagnostics message tells of a socket.
struct DiagnosedSocket {
  ino_t inode = 0;
  std::optional<std::pair<std::uint32_t, std::uint64_t>> file;  // (device, inode) it is bound at
  std::optional<ino_t> peer;
};

DiagnosedSocket diagnosed(const nlmsghdr& header) {
  DiagnosedSocket socket;
  if (header.nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) return socket;
  unix_diag_msg message{};
  std::memcpy(&message, NLMSG_DATA(&header), sizeof message);
  socket.inode = message.udiag_ino;
  const auto* bytes = static_cast<const unsigned char*>(NLMSG_DATA(&header));
  std::size_t at = NLMSG_ALIGN(sizeof message);
  const std::size_t end = header.nlmsg_len - NLMSG_LENGTH(0);
  while (at + sizeof(rtattr) <= end) {
    rtattr attribute{};
    std::memcpy(&attribute, bytes + at, sizeof attribute);
    if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > end) break;
    const unsigned char* payload = bytes + at + RTA_LENGTH(0);
    const std::size_t size = attribute.rta_len - RTA_LENGTH(0);
    if (attribute.rta_type == UNIX_DIAG_VFS && size >= sizeof(unix_diag_vfs)) {
      unix_diag_vfs file{};
      std::memcpy(&file, payload, sizeof file);
      socket.file = std::make_pair(file.udiag_vfs_dev, std::uint64_t{file.udiag_vfs_ino});
    } else if (attribute.rta_type == UNIX_DIAG_PEER && size >= sizeof(std::uint32_t)) {
      std::uint32_t peer = 0;
      std::memcpy(&peer, payload, sizeof peer);
      if (peer != 0) socket.peer = peer;
    }
    at += RTA_ALIGN(attribute.rta_len);
  }
  return socket;
}

// Reads the answers to one request, handing each socket to `each`; false when the answer was
// an error or could not be read whole.
template <typename Each>
bool readAnswers(int netlink, Each&& each) {
  alignas(nlmsghdr) std::array<unsigned char, 32 * 1024> buffer;
  while (true) {
    const ssize_t got = ::recv(netlink, buffer.data(), buffer.size(), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    auto length = static_cast<unsigned int>(got);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
      if (header->nlmsg_type == NLMSG_DONE) return true;
      if (header->nlmsg_type == NLMSG_ERROR) return false;
      if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if ((header->nlmsg_flags & NLM_F_MULTI) == 0) {
        each(diagnosed(*header));
        return true;
      }
      each(diagnosed(*header));
    }
  }
}

}  // namespace

std::optional<ServerEndpoint> findServerEndpoint(
    const std::optional<std::vector<std::string>>& socketPaths) {
  const FileDescriptor directoryFd(::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directoryFd.valid()) return std::nullopt;
  const Listing directory = listingOf(directoryFd);
  if (!directory) return std::nullopt;
  std::optional<ServerEndpoint> found;
  while (const dirent* entry = ::readdir(directory.get())) {
    const std::optional<int> number = descriptorNumber(*entry);
    if (!number || *number == directoryFd.get()) continue;
    const int fd = *number;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode) || !isConnectedUnixStream(fd)) {
      continue;
    }
    std::optional<std::string> name = socketName(fd, true);
    if (!name) continue;
    const bool named = socketPaths ? std::find(socketPaths->begin(), socketPaths->end(), *name) !=
                                         socketPaths->end()
                                   : name->ends_with(kServerSocketName);
    if (!named) continue;
    const std::optional<ucred> server = peerCredentials(fd);
    if (!server || server->pid <= 0 || server->pid == ::getpid()) continue;
    // Two would leave the server a guess.
    if (found) return std::nullopt;
    found = ServerEndpoint{fd, server->pid, std::move(*name), status.st_ino};
  }
  return found;
}

PeerWord KernelServerPeers::look(std::span<const std::uint32_t> serverClients) {
  std::vector<std::uint32_t> clients(serverClients.begin(), serverClients.end());
  std::sort(clients.begin(), clients.end());
  checkedThisLook_.clear();
  heldThisLook_.clear();
  descriptorsLeftThisLook_ = kMaxDescriptorsReadInOneLook;
  clientEnds_.clear();
  newConnections_ = 0;
  listed_ = false;
  word_ = PeerWord::none;
  const std::optional<ServerEndpoint> server = ownEndpoint();
  if (!server) {
    forgetServer();
    return word_;
  }
  if (server->serverPid != serverPid_) {
    forgetServer();
    serverPid_ = server->serverPid;
  }
  if (words_.serverDescriptors && lookThroughServerDescriptors(*server, clients)) {
    word_ = PeerWord::serverDescriptors;
  } else if (words_.socketDiagnostics && lookThroughSocketDiagnostics(*server)) {
    word_ = PeerWord::socketDiagnostics;
  }
  return word_;
}

std::optional<ServerEndpoint> KernelServerPeers::ownEndpoint() {
  // Every socket lies on one file system, where each live one has an inode of its own: a
  // descriptor that shows the same inode holds the same socket, still connected to the same
  // server. One the client library made again shows another, and a listing of the tool's
  // descriptors finds it.
  if (endpoint_) {
    struct stat status {};
    if (::fstat(endpoint_->descriptor, &status) == 0 && S_ISSOCK(status.st_mode) &&
        status.st_ino == endpoint_->ownInode) {
      return endpoint_;
    }
  }
  endpoint_ = findServerEndpoint(socketPaths_);
  return endpoint_;
}

void KernelServerPeers::forgetServer() {
  serverPid_ = 0;
  serverPidfd_.reset();
  connections_.clear();
  clientsWhenListed_.clear();
}

bool KernelServerPeers::lookThroughServerDescriptors(
    const ServerEndpoint& server, const std::vector<std::uint32_t>& serverClients) {
  // No connection has come or gone that could be a client's: each one that has, or whose client
  // has, changed the list. A holder that has exited since is marked so all the same.
  if (serverPidfd_.valid() && !serverClients.empty() && serverClients == clientsWhenListed_ &&
      server.ownInode == ownInodeWhenListed_) {
    markEndedHolders();
    return true;
  }
  clientsWhenListed_.clear();
  if (!serverPidfd_.valid()) {
    // The server's own pidfd through the tool's connection, where the kernel gives one, names
    // the very process that accepted it; else the pid is the server's while the connection is.
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (!words_.peerPidfds ||
        ::getsockopt(server.descriptor, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
      pidfd = pidfdOpen(server.serverPid);
    }
    serverPidfd_ = FileDescriptor(pidfd);
    if (!serverPidfd_.valid()) return false;
  }
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(server.serverPid));
  const FileDescriptor directoryFd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directoryFd.valid()) return false;
  const Listing directory = listingOf(directoryFd);
  if (!directory) return false;
  std::map<ino_t, Connection> seen;
  bool refused = false;
  std::size_t read = 0;
  while (const dirent* entry = ::readdir(directory.get())) {
    if (++read > kMaxDescriptorsRead) break;
    const std::optional<int> number = descriptorNumber(*entry);
    if (!number) continue;
    const int fd = *number;
    errno = 0;
    const std::optional<ino_t> inode = socketInodeAt(directoryFd.get(), entry->d_name);
    if (!inode) {
      // A right over the server's files (CAP_DAC_READ_SEARCH) opens the directory but shows no
      // descriptor without the right to trace it.
      if (errno == EACCES || errno == EPERM) {
        refused = true;
        break;
      }
      continue;
    }
    if (const auto held = connections_.find(*inode); held != connections_.end()) {
      seen.insert(connections_.extract(held));
      continue;
    }
    // A copy of the server's socket, asked only for its peer's credentials and closed at once:
    // nothing is read from it or written to it.
    const FileDescriptor copy(pidfdGetfd(serverPidfd_.get(), fd));
    if (!copy.valid()) {
      if (errno == EPERM || errno == EACCES || errno == ENOSYS) {
        refused = true;
        break;
      }
      continue;  // closed meanwhile
    }
    Connection connection;
    struct stat status {};
    // The number may have come to name another descriptor since the link was read; a socket
    // other than a connection to the server's socket is held too, as none, so that it is not
    // asked about again.
    if (::fstat(copy.get(), &status) != 0 || status.st_ino != *inode) continue;
    ++newConnections_;
    // Only the server's Unix sockets bound at its socket's path have that name: its listening
    // socket, whose credentials are the server's own, and the ends of its connections.
    const std::optional<ucred> peer = socketName(copy.get(), false) == server.socketName
                                          ? peerCredentials(copy.get())
                                          : std::nullopt;
    connection.toServer = peer && peer->pid != server.serverPid;
    if (connection.toServer) {
      connection.peerPid = peer->pid;
      if (words_.peerPidfds && connection.peerPid > 0 && connection.peerPid != ownPid_) {
        int pidfd = -1;
        socklen_t length = sizeof pidfd;
        if (::getsockopt(copy.get(), SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0) {
          connection.pidfd = FileDescriptor(pidfd);
        } else if (errno == ESRCH) {
          connection.ended = true;
        } else {
          words_.peerPidfds = false;  // this kernel has none: the holder is checked instead
        }
      }
    }
    seen.emplace(*inode, std::move(connection));
  }
  // The tool's own connection is among them unless the kernel hid the server's sockets in some
  // way not foreseen here: then what it showed is no answer.
  const pid_t own = ownPid_;
  const bool ownSeen = std::any_of(seen.begin(), seen.end(), [&](const auto& held) {
    return held.second.toServer && held.second.peerPid == own;
  });
  if (refused || !ownSeen) {
    connections_.clear();
    return false;
  }
  connections_ = std::move(seen);
  listed_ = true;
  clientsWhenListed_ = serverClients;
  ownInodeWhenListed_ = server.ownInode;
  markEndedHolders();
  return true;
}

void KernelServerPeers::markEndedHolders() {
  std::vector<pollfd> pidfds;
  std::vector<Connection*> of;
  for (auto& held : connections_) {
    Connection& connection = held.second;
    if (connection.ended || !connection.pidfd.valid()) continue;
    pidfds.push_back({connection.pidfd.get(), POLLIN, 0});
    of.push_back(&connection);
  }
  if (pidfds.empty()) return;
  // A pidfd is readable once its process has exited.
  if (::poll(pidfds.data(), pidfds.size(), 0) < 0) {
    for (Connection* connection : of) connection->ended = true;
    return;
  }
  for (std::size_t i = 0; i < pidfds.size(); ++i) {
    if (pidfds[i].revents != 0) of[i]->ended = true;
  }
}

bool KernelServerPeers::lookThroughSocketDiagnostics(const ServerEndpoint& server) {
  struct stat file {};
  if (::stat(server.socketName.c_str(), &file) != 0 || !S_ISSOCK(file.st_mode)) return false;
  if (!diagnostics_.valid()) {
    diagnostics_ =
        FileDescriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics_.valid()) return false;
  }
  unix_diag_req request{};
  request.sdiag_family = AF_UNIX;
  request.udiag_states = ~0U;
  request.udiag_show = UDIAG_SHOW_VFS | UDIAG_SHOW_PEER;
  if (!sendRequest(diagnostics_.get(), request, true)) {
    diagnostics_.reset();
    return false;
  }
  const std::pair<std::uint32_t, std::uint64_t> bound{kernelDevice(file.st_dev),
                                                      std::uint64_t{file.st_ino}};
  // The server's ends of its connections are bound at its socket's file, as its listening socket
  // is; each one's peer is a client's end.
  std::set<ino_t> ends;
  const bool whole = readAnswers(diagnostics_.get(), [&](const DiagnosedSocket& socket) {
    if (socket.file == bound && socket.peer && *socket.peer != server.ownInode) {
      ends.insert(*socket.peer);
    }
  });
  if (!whole) {
    diagnostics_.reset();  // what is left of an answer must not be read as the next one's
    return false;
  }
  clientEnds_ = std::move(ends);
  return true;
}

std::optional<ino_t> KernelServerPeers::peerInodeOf(ino_t serverInode) {
  if (!diagnostics_.valid()) {
    diagnostics_ =
        FileDescriptor(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diagnostics_.valid()) return std::nullopt;
  }
  unix_diag_req request{};
  request.sdiag_family = AF_UNIX;
  request.udiag_states = ~0U;
  request.udiag_ino = static_cast<std::uint32_t>(serverInode);
  request.udiag_show = UDIAG_SHOW_PEER;
  request.udiag_cookie[0] = static_cast<std::uint32_t>(kNoCookie);
  request.udiag_cookie[1] = static_cast<std::uint32_t>(kNoCookie);
  if (!sendRequest(diagnostics_.get(), request, false)) {
    diagnostics_.reset();
    return std::nullopt;
  }
  std::optional<ino_t> peer;
  if (!readAnswers(diagnostics_.get(), [&](const DiagnosedSocket& socket) {
        if (socket.inode == serverInode) peer = socket.peer;
      })) {
    diagnostics_.reset();
    return std::nullopt;
  }
  return peer;
}

const std::set<ino_t>& KernelServerPeers::socketsHeldBy(pid_t pid, bool fresh) {
  const auto [entry, added] = heldThisLook_.try_emplace(pid);
  std::set<ino_t>& held = entry->second;
  if (!added && !fresh) return held;
  held.clear();
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/fd", static_cast<int>(pid));
  const FileDescriptor directoryFd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directoryFd.valid()) return held;
  const Listing directory = listingOf(directoryFd);
  if (!directory) return held;
  std::size_t read = 0;
  while (descriptorsLeftThisLook_ > 0) {
    const dirent* entryRead = ::readdir(directory.get());
    if (entryRead == nullptr || ++read > kMaxDescriptorsRead) break;
    --descriptorsLeftThisLook_;
    if (entryRead->d_name[0] == '.') continue;
    if (const std::optional<ino_t> inode = socketInodeAt(directoryFd.get(), entryRead->d_name)) {
      held.insert(*inode);
    }
  }
  return held;
}

std::uint32_t KernelServerPeers::clientEndsAmong(const std::set<ino_t>& sockets) const {
  return static_cast<std::uint32_t>(std::count_if(
      sockets.begin(), sockets.end(), [this](ino_t inode) { return clientEnds_.contains(inode); }));
}

bool KernelServerPeers::holderLives(ino_t serverInode, Connection& connection, bool fresh) {
  if (connection.ended || connection.peerPid <= 0) return false;
  if (connection.pidfd.valid()) {
    // A process that lives keeps its pid: the number names it and no other.
    if (hasExited(connection.pidfd.get())) connection.ended = true;
    return !connection.ended;
  }
  // The connecting process may have exited and its pid been given to another: the pid counts
  // only while the process there holds the client's end.
  if (!connection.peerInode) connection.peerInode = peerInodeOf(serverInode);
  if (!connection.peerInode) return false;
  return socketsHeldBy(connection.peerPid, fresh).contains(*connection.peerInode);
}

bool KernelServerPeers::livesThisLook(ino_t serverInode, Connection& connection) {
  // The pidfds were all asked at once when the look was taken.
  if (connection.pidfd.valid()) return !connection.ended;
  const auto [checked, added] = checkedThisLook_.try_emplace(serverInode, false);
  if (added) checked->second = holderLives(serverInode, connection, false);
  return checked->second;
}

std::vector<ConnectedProcess> KernelServerPeers::withPid(std::int32_t pid) {
  std::vector<ConnectedProcess> found;
  if (word_ != PeerWord::serverDescriptors || pid <= 0) return found;
  const pid_t own = ownPid_;
  std::map<pid_t, ConnectedProcess> byPid;
  for (auto& [inode, connection] : connections_) {
    if (connection.peerPid <= 0 || connection.peerPid == own || connection.ended) continue;
    if (!connection.innermostPid) {
      // Read once for the connection, and kept only when its holder lived after the read, so
      // that it is that process's.
      const std::optional<std::int32_t> innermost =
          innermostPidOf(connection.peerPid, ownNamespace());
      if (!innermost || !livesThisLook(inode, connection)) continue;
      connection.innermostPid = innermost;
    }
    if (connection.peerPid != pid && *connection.innermostPid != pid) continue;
    if (!livesThisLook(inode, connection)) continue;
    const auto [entry, added] = byPid.try_emplace(
        connection.peerPid, ConnectedProcess{connection.peerPid, *connection.innermostPid, 0});
    ++entry->second.connections;
  }
  found.reserve(byPid.size());
  for (const auto& held : byPid) found.push_back(held.second);
  return found;
}

std::uint32_t KernelServerPeers::connectionsHeldBy(std::int32_t pid) {
  if (pid <= 0) return 0;
  if (word_ == PeerWord::socketDiagnostics) return clientEndsAmong(socketsHeldBy(pid, false));
  if (word_ != PeerWord::serverDescriptors) return 0;
  std::uint32_t count = 0;
  for (const ConnectedProcess& process : withPid(pid)) {
    if (process.pid == pid) count += process.connections;
  }
  return count;
}

const std::optional<std::string>& KernelServerPeers::ownNamespace() {
  if (!ownNamespace_) ownNamespace_ = pidNamespaceOf("self");
  return *ownNamespace_;
}

std::size_t KernelServerPeers::connectionCount() const {
  if (word_ == PeerWord::socketDiagnostics) return clientEnds_.size();
  if (word_ != PeerWord::serverDescriptors) return 0;
  const pid_t own = ownPid_;
  return static_cast<std::size_t>(std::count_if(
      connections_.begin(), connections_.end(),
      [own](const auto& held) { return held.second.toServer && held.second.peerPid != own; }));
}

bool KernelServerPeers::stillConnected(std::int32_t pid) {
  if (pid <= 0) return false;
  // Asked after the caller holds the process: its descriptors are read again, so that the
  // process held is the one that holds the connection.
  if (word_ == PeerWord::socketDiagnostics) return clientEndsAmong(socketsHeldBy(pid, true)) > 0;
  if (word_ != PeerWord::serverDescriptors) return false;
  for (auto& [inode, connection] : connections_) {
    if (connection.peerPid == pid && holderLives(inode, connection, true)) return true;
  }
  return false;
}

}  // namespace audiosnap
