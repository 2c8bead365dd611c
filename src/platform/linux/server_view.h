#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace audiosnap {

// The index the sound server gives to "no client" (a stream without one, an unknown index).
constexpr std::uint32_t kNoClientIndex = 0xFFFFFFFF;
// The same for "no module" (a client that no module of the server accepted).
constexpr std::uint32_t kNoModuleIndex = 0xFFFFFFFF;

// One client of the sound server, with the properties that the process queries need, each
// decoded as UTF-8 text; none when the client does not set it.
struct ServerClient {
  std::uint32_t index = kNoClientIndex;
  std::optional<std::string> processId;      // application.process.id
  std::optional<std::string> processHost;    // application.process.host
  std::optional<std::string> applicationId;  // application.id
  std::optional<std::string> processBinary;  // application.process.binary
  // The name the server keeps for the client, and application.name as the client declares it:
  // what names a client that sets no usable application.id or binary.
  std::optional<std::string> name;
  std::optional<std::string> applicationName;  // application.name
  // How the client reached the server: the server's module that accepted it, which no client
  // can change, and PulseAudio's native-protocol.peer ("UNIX socket client", "TCP/IP client
  // from ...") and PipeWire's pulse.server.type ("unix", "tcp"), which each server sets but a
  // client may set itself as well. The two properties are read only for a client that names a
  // host other than the local one: any other is local by its own word.
  std::uint32_t ownerModule = kNoModuleIndex;
  std::optional<std::string> connectionPeer;
  std::optional<std::string> pulseServerType;
  // pipewire.sec.pid: on PipeWire, the pid of the process at the other end of the client's
  // connection to PipeWire, as the kernel gives it; no client can change it there. A client of
  // PipeWire's pulse server has the pulse server's own pid there. On PulseAudio it is the
  // client's word like any other property.
  std::optional<std::string> securePid;
};

// A recording stream of the sound server.
struct ServerSourceOutput {
  std::uint32_t clientIndex = kNoClientIndex;
  bool corked = false;
};

// One consistent picture of the sound server: its clients in the server's order and its
// recording streams, taken together, with what the tool needs to judge them.
struct ServerView {
  std::uint32_t ownClientIndex = kNoClientIndex;  // the tool's own connection
  std::optional<std::string> localHostName;       // none when it could not be read
  std::vector<ServerClient> clients;
  std::vector<ServerSourceOutput> sourceOutputs;
  // PulseAudio's modules that serve its local socket (PipeWire's pulse server names none so).
  std::vector<std::uint32_t> localSocketModules;
};

// Takes a new view of the sound server, or none when the server cannot be reached in time.
class ServerViewSource {
 public:
  virtual ~ServerViewSource() = default;
  virtual std::optional<ServerView> takeView() = 0;
};

}  // namespace audiosnap
