#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/audio_service.h"

namespace audiosnap {

// The index the sound server gives to "no client" (a stream without one, an unknown index).
constexpr std::uint32_t kNoClientIndex = 0xFFFFFFFF;

// One client of the sound server, with the properties that the process queries need, each
// decoded as UTF-8 text; none when the client does not set it.
struct ServerClient {
  std::uint32_t index = kNoClientIndex;
  std::optional<std::string> processId;      // application.process.id
  std::optional<std::string> processHost;    // application.process.host
  std::optional<std::string> applicationId;  // application.id
  std::optional<std::string> processBinary;  // application.process.binary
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
};

// Takes a new view of the sound server, or none when the server cannot be reached in time.
class ServerViewSource {
 public:
  virtual ~ServerViewSource() = default;
  virtual std::optional<ServerView> takeView() = 0;
};

// A process identifier written in decimal: an optional minus sign and at least one digit, nothing
// else, within the signed 32-bit range.
std::optional<std::int32_t> parseProcessId(std::string_view text);

// The audio service's property interface answered from server views. The list size query takes
// a new view; the list read and every process query until the next size query answer from it.
// Process object ids are the client's position in the listed clients plus 2, so they are never 0
// or 1 and each one names one client for the whole poll.
class ServerViewAudioService final : public AudioService {
 public:
  explicit ServerViewAudioService(ServerViewSource& source) : source_(source) {}

  AudioStatus getPropertyDataSize(AudioObjectID object, const PropertyAddress& address,
                                  std::uint32_t qualifierSize, const void* qualifier,
                                  std::uint32_t& dataSize) override;
  AudioStatus getPropertyData(AudioObjectID object, const PropertyAddress& address,
                              std::uint32_t qualifierSize, const void* qualifier,
                              std::uint32_t& dataSize, void* data) override;
  std::string stringText(AudioStringRef string) override;
  void releaseString(AudioStringRef string) override;

  // Drops the view at the end of a poll, so that nothing carries over to the next one.
  void forgetView();

 private:
  const ServerClient* listedClient(AudioObjectID object) const;
  bool hasRunningInput(const ServerClient& client) const;
  AudioStatus readProcessObjectList(std::uint32_t& dataSize, void* data) const;
  AudioStatus readProcessId(const ServerClient& client, std::uint32_t& dataSize, void* data) const;
  AudioStatus readBundleId(const ServerClient& client, std::uint32_t& dataSize, void* data) const;
  AudioStatus readIsRunningInput(const ServerClient& client, std::uint32_t& dataSize,
                                 void* data) const;

  ServerViewSource& source_;
  std::optional<ServerView> view_;
  std::vector<const ServerClient*> listed_;  // the view's clients without the tool's own
};

}  // namespace audiosnap
