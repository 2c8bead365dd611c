#include "platform/linux/server_view_audio_service.h"

#include <algorithm>
#include <cstring>

namespace audiosnap {
namespace {

constexpr AudioStatus kUnknownProperty = fourCharCode("who?");
constexpr AudioStatus kUnknownObject = fourCharCode("!obj");
constexpr AudioStatus kBadDataSize = fourCharCode("!siz");
constexpr AudioStatus kServerUnreachable = fourCharCode("!srv");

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
  clients_ = listClients(*view_, processes_);
  dataSize = static_cast<std::uint32_t>(clients_->clients.size() * sizeof(AudioObjectID));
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
  const ListedClient* listed = listedClient(object);
  if (listed == nullptr) return kUnknownObject;
  switch (address.selector) {
    case kPropertyProcessPID:
      return writeValue(listed->pid, dataSize, data);
    case kPropertyProcessBundleID: {
      if (dataSize < sizeof(AudioStringRef)) return kBadDataSize;
      const AudioStringRef reference =
          listed->bundleId != nullptr ? new std::string(*listed->bundleId) : nullptr;
      return writeValue(reference, dataSize, data);
    }
    case kPropertyProcessIsRunningInput:
      return writeValue(std::uint32_t{listed->recording ? 1U : 0U}, dataSize, data);
    default:
      return kUnknownProperty;
  }
}

AudioStatus ServerViewAudioService::setPropertyData(AudioObjectID, const PropertyAddress&,
                                                    std::uint32_t, const void*, std::uint32_t,
                                                    const void*) {
  return kUnknownProperty;
}

std::string ServerViewAudioService::stringText(AudioStringRef string) {
  return string != nullptr ? *static_cast<const std::string*>(string) : std::string();
}

void ServerViewAudioService::releaseString(AudioStringRef string) {
  delete static_cast<const std::string*>(string);
}

ProcessEntry* ServerViewAudioService::confirmedProcess(std::int32_t pid) {
  if (!clients_) return nullptr;
  const auto found = clients_->recorders.find(pid);
  return found != clients_->recorders.end() ? found->second.get() : nullptr;
}

void ServerViewAudioService::forgetView() {
  clients_.reset();
  view_.reset();
}

const ListedClient* ServerViewAudioService::listedClient(AudioObjectID object) const {
  if (!clients_ || object < kFirstProcessObject) return nullptr;
  const std::size_t position = object - kFirstProcessObject;
  return position < clients_->clients.size() ? &clients_->clients[position] : nullptr;
}

AudioStatus ServerViewAudioService::readProcessObjectList(std::uint32_t& dataSize,
                                                          void* data) const {
  if (!clients_) return kServerUnreachable;
  // Like any list read, a buffer smaller than the list takes the entries that fit whole.
  const std::size_t fit =
      std::min<std::size_t>(clients_->clients.size(), dataSize / sizeof(AudioObjectID));
  auto* bytes = static_cast<unsigned char*>(data);
  for (std::size_t position = 0; position < fit; ++position) {
    const auto id = static_cast<AudioObjectID>(position + kFirstProcessObject);
    std::memcpy(bytes + position * sizeof id, &id, sizeof id);
  }
  dataSize = static_cast<std::uint32_t>(fit * sizeof(AudioObjectID));
  return kNoErr;
}

}  // namespace audiosnap
