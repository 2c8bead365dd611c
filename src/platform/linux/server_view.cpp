#include "platform/linux/server_view.h"

#include <array>
#include <cstring>
#include <limits>

#include "inventory/process_files.h"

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

bool executableNameAgrees(std::string_view executablePath, std::string_view declaredBinary) {
  const auto agrees = [declaredBinary](std::string_view name) {
    if (name.size() != declaredBinary.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (name[i] != declaredBinary[i] &&
          !(declaredBinary[i] == '_' && static_cast<unsigned char>(name[i]) >= 0x80)) {
        return false;
      }
    }
    return true;
  };
  constexpr std::string_view kDeleted = " (deleted)";
  const std::string_view name = executablePath.substr(executablePath.rfind('/') + 1);
  return agrees(name) ||
         (name.ends_with(kDeleted) && agrees(name.substr(0, name.size() - kDeleted.size())));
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
  listClients();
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
      return readProcessId(object, dataSize, data);
    case kPropertyProcessBundleID:
      return readBundleId(*client, dataSize, data);
    case kPropertyProcessIsRunningInput:
      return readIsRunningInput(*client, dataSize, data);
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
  const auto found = confirmed_.find(pid);
  return found != confirmed_.end() ? found->second.get() : nullptr;
}

void ServerViewAudioService::forgetView() {
  confirmed_.clear();
  listed_.clear();
  view_.reset();
}

void ServerViewAudioService::listClients() {
  std::optional<std::vector<NestedProcess>> nested;  // read once, and only when needed
  std::vector<std::int32_t> unconfirmed;
  for (const ServerClient& client : view_->clients) {
    if (client.index == view_->ownClientIndex) continue;
    ListedClient& listed = listed_.emplace_back(ListedClient{&client, std::nullopt});
    // A client on another machine has no process here: its pid would name an unrelated one.
    if (client.processHost && client.processHost != view_->localHostName) continue;
    if (client.processId) listed.pid = parseProcessId(*client.processId);
    if (!listed.pid) continue;
    // Only a recording client's process is held, for its owner lookup.
    const bool recording = hasRunningInput(client);
    std::optional<ClientProcess> found;
    if (client.processBinary && !client.processBinary->empty()) {
      found = findProcess(*listed.pid, *client.processBinary, recording, nested);
    }
    if (!found) {
      unconfirmed.push_back(*listed.pid);
      continue;
    }
    listed.pid = found->pid;
    if (recording) confirmed_.try_emplace(found->pid, std::move(found->process));
  }
  for (const std::int32_t pid : unconfirmed) confirmed_.erase(pid);
}

std::optional<ServerViewAudioService::ClientProcess> ServerViewAudioService::findProcess(
    std::int32_t declaredPid, const std::string& binary, bool hold,
    std::optional<std::vector<NestedProcess>>& nested) {
  if (declaredPid <= 0) return std::nullopt;  // no namespace gives such a pid
  if (std::optional<ClientProcess> process = processRunning(declaredPid, binary, hold)) {
    return process;
  }
  if (!nested) nested = processes_.nestedProcesses();
  std::optional<ClientProcess> found;
  for (const NestedProcess& candidate : *nested) {
    if (candidate.innermostPid != declaredPid) continue;
    std::optional<ClientProcess> process = processRunning(candidate.pid, binary, hold);
    if (!process) continue;
    if (found) return std::nullopt;  // either could be the client
    found = std::move(process);
  }
  return found;
}

std::optional<ServerViewAudioService::ClientProcess> ServerViewAudioService::processRunning(
    std::int32_t pid, const std::string& binary, bool hold) {
  std::array<char, kExecutablePathBufferSize> path;  // read only up to the zero byte written
  // A process to hold is judged through the handle that holds it, so that the process judged is
  // the one held.
  std::unique_ptr<ProcessEntry> process = hold ? processes_.open(pid) : nullptr;
  if (hold && !process) return std::nullopt;
  const std::int32_t length =
      process ? process->executablePath(path.data(), kExecutablePathBufferSize)
              : processes_.executablePath(pid, path.data(), kExecutablePathBufferSize);
  if (length <= 0 || !executableNameAgrees(path.data(), binary)) return std::nullopt;
  return ClientProcess{pid, std::move(process)};
}

const ServerClient* ServerViewAudioService::listedClient(AudioObjectID object) const {
  if (object < kFirstProcessObject) return nullptr;
  const std::size_t position = object - kFirstProcessObject;
  return position < listed_.size() ? listed_[position].client : nullptr;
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

AudioStatus ServerViewAudioService::readProcessId(AudioObjectID object, std::uint32_t& dataSize,
                                                  void* data) const {
  const std::optional<std::int32_t> pid = listed_[object - kFirstProcessObject].pid;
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
