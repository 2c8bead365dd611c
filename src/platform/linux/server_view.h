#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/audio_service.h"
#include "platform/linux/process_table.h"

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

// Whether the client names a host and that is not the local one: only for such a client does the
// way it reached the server decide whether it is local.
inline bool namesAnotherHost(const ServerClient& client,
                             const std::optional<std::string>& localHostName) {
  return client.processHost && client.processHost != localHostName;
}

// Takes a new view of the sound server, or none when the server cannot be reached in time.
class ServerViewSource {
 public:
  virtual ~ServerViewSource() = default;
  virtual std::optional<ServerView> takeView() = 0;
};

// A process identifier written in decimal: an optional minus sign and at least one digit, nothing
// else, within the signed 32-bit range.
std::optional<std::int32_t> parseProcessId(std::string_view text);

// Whether the file name at the end of an executable's path is the one a client declares as
// application.process.binary. The client library declares the name with each byte that it cannot
// read as UTF-8 replaced by '_', and the kernel adds " (deleted)" to the path of an executable
// removed (as by an upgrade) after the process started it.
bool executableNameAgrees(std::string_view executablePath, std::string_view declaredBinary);

// The audio service's property interface answered from server views. The list size query takes
// a new view; the list read and every process query until the next size query answer from it.
//
// A client declares its pid as its own pid namespace numbers it. The pid reported is the one the
// tool's namespace gives the client's process. Where PipeWire vouches for the pid of a client's
// connection (one that is not the pulse server's own), that pid, when /proc shows the client's
// executable there. Otherwise the declared one, when /proc shows the client's executable there
// and, for a recording client whose executable lies in an application bundle, no process of a
// nested namespace has the declared pid there and runs an executable of the same name; else that
// of the one process of a nested namespace that has the declared pid there and runs that
// executable. A client whose process is found in none of these ways is listed with the kernel's
// pid, else the one it declares, and that pid then has no confirmed process for the poll,
// whichever client reports it: the owner lookup asks by pid alone, and must never reach a process
// that is not the client.
//
// Like the HAL, which has one process object per client process, the clients of one confirmed
// process make one process object, which stands where its first client stands in the server's
// order, records when any of its clients records, and has its first client's bundle id. Every
// other client is an object of its own. Object ids are the object's position plus 2, so they are
// never 0 or 1 and each one names one object for the whole poll.
class ServerViewAudioService final : public AudioService, public ConfirmedProcesses {
 public:
  ServerViewAudioService(ServerViewSource& source, ProcessTable& processes)
      : source_(source), processes_(processes) {}

  AudioStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                  std::uint32_t qualifierSize, const void* qualifier,
                                  std::uint32_t& dataSize) override;
  AudioStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t& dataSize, void* data) override;
  // The sound server has no property to set, and the tool no run loop to leave: every set fails
  // and changes nothing.
  AudioStatus setPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t dataSize, const void* data) override;
  std::string stringText(AudioStringRef string) override;
  void releaseString(AudioStringRef string) override;

  // The process of a recording client that the current view confirmed, or null.
  ProcessEntry* confirmedProcess(std::int32_t pid) override;

  // Drops the view at the end of a poll, so that nothing carries over to the next one.
  void forgetView();

 private:
  struct ProcessObject {
    const ServerClient* firstClient;
    std::optional<std::int32_t> pid;  // none: the client has no process on this machine
    bool runningInput;
  };
  struct ClientProcess {
    std::int32_t pid;
    std::unique_ptr<ProcessEntry> process;  // null when it need not be held
    bool inApplicationBundle;               // the owner lookup could find an owner for it
  };
  // The nested processes, looked at once per view and only when needed.
  using NestedScan = std::unique_ptr<NestedProcessLook>;

  void listObjects();
  std::optional<ClientProcess> findProcess(std::int32_t declaredPid, const std::string& binary,
                                           bool hold, NestedScan& nested);
  std::optional<ClientProcess> processRunning(std::int32_t pid, const std::string& binary,
                                              bool hold);
  const ProcessObject* listedObject(AudioObjectID object) const;
  bool hasRunningInput(const ServerClient& client) const;
  AudioStatus readProcessObjectList(std::uint32_t& dataSize, void* data) const;
  AudioStatus readBundleId(const ServerClient& client, std::uint32_t& dataSize, void* data) const;

  ServerViewSource& source_;
  ProcessTable& processes_;
  std::optional<ServerView> view_;
  std::vector<ProcessObject> objects_;
  // Held for the poll, so that a pid that comes to name another process does not reach it.
  std::map<std::int32_t, std::unique_ptr<ProcessEntry>> confirmed_;
};

}  // namespace audiosnap
