#include "platform/linux/server_view.h"

#include <cstring>
#include <limits>

namespace audiosnap {
namespace {

constexpr AudioStatus kUnknownProperty = fourCharCode("who?");
constexpr AudioStatus kUnknownObject = fourCharCode("!obj");
constexpr AudioStatus kBadDataSize = fourCharCode("!siz");
constexpr AudioStatus kServerUnreachable = fourCharCode("!srv");
constexpr AudioStatus kNoLocalProcess = fourCharCode("!pid");

// Ids 0 and 1 mean "no object" and "the system object".
constexpr AudioObjectID kFirstProcessObject = 2;

bool isGlobalMain(const PropertyAddress& address) {
  return address.scope == kScopeGlobal && address.element == kElementMain;
}

template <typename Value>
AudioStatus writeValue(const Value& value, std::uint32_t& dataSize, void* data) {
  if (dataSize < sizeof value) return kBadDataSize;
  std::memcpy(data, &value, sizeof value);
  dataSize = sizeof value;
  return kNoErr;
}

}  // namespace

std::optional<std::int32_t> parseProcessId(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Accumulated as a negative number, whose range reaches one further than the positive one.
  constexpr std::int64_t kLowest = std::numeric_limits<std::int32_t>::min();
  std::int64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return std::nullopt;
    value = value * 10 - (digit - '0');
    if (value < kLowest) return std::nullopt;
  }
  if (!negative) {
    value = -value;
    if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

AudioStatus ServerViewAudioService::getPropertyDataSize(AudioObjectID object,
                                                        const PropertyAddress& address,
                                                        std::uint32_t, const void*,
                                                        std::uint32_t& dataSize) {
  if (object != kSystemObject || address.selector != kPropertyProcessObjectList ||
      !isGlobalMain(address)) {
    return kUnknownProperty;
  }
  forgetView();
  view_ = source_.takeView();
  if (!view_) return kServerUnreachable;
  for (const ServerClient& client : view_->clients) {
    if (client.index != view_->ownClientIndex) listed_.push_back(&client);
  }
  dataSize = static_cast<std::uint32_t>(listed_.size() * sizeof(AudioObjectID));
  return kNoErr;
}

AudioStatus ServerViewAudioService::getPropertyData(AudioObjectID object,
                                                    const PropertyAddress& address, std::uint32_t,
                                                    const void*, std::uint32_t& dataSize,
                                                    void* data) {
  if (!isGlobalMain(address)) return kUnknownProperty;
  if (object == kSystemObject) {
    if (address.selector != kPropertyProcessObjectList) return kUnknownProperty;
    return readProcessObjectList(dataSize, data);
  }
  const ServerClient* client = listedClient(object);
  if (client == nullptr) return kUnknownObject;
  switch (address.selector) {
    case kPropertyProcessPID:
      return readProcessId(*client, dataSize, data);
    case kPropertyProcessBundleID:
      return readBundleId(*client, dataSize, data);
    case kPropertyProcessIsRunningInput:
      return readIsRunningInput(*client, dataSize, data);
    default:
      return kUnknownProperty;
  }
}

std::string ServerViewAudioService::stringText(AudioStringRef string) {
  return string != nullptr ? *static_cast<const std::string*>(string) : std::string();
}

void ServerViewAudioService::releaseString(AudioStringRef string) {
  delete static_cast<const std::string*>(string);
}

void ServerViewAudioService::forgetView() {
  listed_.clear();
  view_.reset();
}

const ServerClient* ServerViewAudioService::listedClient(AudioObjectID object) const {
  if (object < kFirstProcessObject) return nullptr;
  const std::size_t position = object - kFirstProcessObject;
  return position < listed_.size() ? listed_[position] : nullptr;
}

bool ServerViewAudioService::hasRunningInput(const ServerClient& client) const {
  for (const ServerSourceOutput& output : view_->sourceOutputs) {
    if (output.clientIndex == client.index && !output.corked) return true;
  }
  return false;
}

AudioStatus ServerViewAudioService::readProcessObjectList(std::uint32_t& dataSize,
                                                          void* data) const {
  if (!view_) return kServerUnreachable;
  // Like any list read, a buffer smaller than the list takes the entries that fit whole.
  const std::size_t fit = std::min<std::size_t>(listed_.size(), dataSize / sizeof(AudioObjectID));
  auto* bytes = static_cast<unsigned char*>(data);
  for (std::size_t position = 0; position < fit; ++position) {
    const auto id = static_cast<AudioObjectID>(position + kFirstProcessObject);
    std::memcpy(bytes + position * sizeof id, &id, sizeof id);
  }
  dataSize = static_cast<std::uint32_t>(fit * sizeof(AudioObjectID));
  return kNoErr;
}

AudioStatus ServerViewAudioService::readProcessId(const ServerClient& client,
                                                  std::uint32_t& dataSize, void* data) const {
  // A client on another machine has no process here: its pid would name an unrelated one.
  if (client.processHost && client.processHost != view_->localHostName) return kNoLocalProcess;
  if (!client.processId) return kNoLocalProcess;
  const std::optional<std::int32_t> pid = parseProcessId(*client.processId);
  if (!pid) return kNoLocalProcess;
  return writeValue(*pid, dataSize, data);
}

AudioStatus ServerViewAudioService::readBundleId(const ServerClient& client,
                                                 std::uint32_t& dataSize, void* data) const {
  if (dataSize < sizeof(AudioStringRef)) return kBadDataSize;
  const std::string* text = nullptr;
  for (const std::optional<std::string>* candidate :
       {&client.applicationId, &client.processBinary}) {
    if (*candidate && !(*candidate)->empty()) {
      text = &**candidate;
      break;
    }
  }
  const AudioStringRef reference = text != nullptr ? new std::string(*text) : nullptr;
  return writeValue(reference, dataSize, data);
}

AudioStatus ServerViewAudioService::readIsRunningInput(const ServerClient& client,
                                                       std::uint32_t& dataSize, void* data) const {
  const std::uint32_t running = hasRunningInput(client) ? 1 : 0;
  return writeValue(running, dataSize, data);
}

}  // namespace audiosnap
