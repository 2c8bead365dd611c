#include "platform/linux/server_view.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "inventory/identifier_bound.h"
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

// What each server says of a client that reached it over its local socket.
constexpr std::string_view kPulseAudioLocalPeer = "UNIX socket client";
constexpr std::string_view kPipeWireLocalServerType = "unix";

bool isGlobalMain(const PropertyAddress& address) {
  return address.scope == kScopeGlobal && address.element == kElementMain;
}

// An identifier that the client set, unless it is empty or too long to be a real one.
const std::string* usableIdentifier(const std::optional<std::string>& text) {
  return text && !text->empty() && text->size() <= kMaxIdentifierBytes ? &*text : nullptr;
}

// Whether a directory on the path is named like an application bundle, the only kind that the
// owner lookup takes an owner from.
bool liesInApplicationBundle(std::string_view executablePath) {
  return executablePath.substr(0, executablePath.rfind('/') + 1).find(".app/") !=
         std::string_view::npos;
}

bool connectedOverLocalSocket(const ServerClient& client, const ServerView& view) {
  const std::vector<std::uint32_t>& modules = view.localSocketModules;
  return (client.ownerModule != kNoModuleIndex &&
          std::find(modules.begin(), modules.end(), client.ownerModule) != modules.end()) ||
         client.connectionPeer == kPulseAudioLocalPeer ||
         client.pulseServerType == kPipeWireLocalServerType;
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
  listObjects();
  dataSize = static_cast<std::uint32_t>(objects_.size() * sizeof(AudioObjectID));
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
  const ProcessObject* listed = listedObject(object);
  if (listed == nullptr) return kUnknownObject;
  switch (address.selector) {
    case kPropertyProcessPID:
      if (!listed->pid) return kNoLocalProcess;
      return writeValue(*listed->pid, dataSize, data);
    case kPropertyProcessBundleID:
      return readBundleId(*listed->firstClient, dataSize, data);
    case kPropertyProcessIsRunningInput:
      return writeValue(std::uint32_t{listed->runningInput ? 1U : 0U}, dataSize, data);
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
  objects_.clear();
  view_.reset();
}

void ServerViewAudioService::listObjects() {
  // Only PipeWire sets pipewire.sec.pid on the tool's own client, where it is the pulse server's
  // pid, which every client of the pulse server shares: none of those says who the client is.
  std::optional<std::int32_t> pulseServerPid;
  for (const ServerClient& client : view_->clients) {
    if (client.index == view_->ownClientIndex && client.securePid) {
      pulseServerPid = parseProcessId(*client.securePid);
    }
  }
  struct JudgedClient {
    const ServerClient* client;
    std::optional<std::int32_t> pid;
    bool confirmed;
    bool recording;
  };
  std::vector<JudgedClient> judged;
  judged.reserve(view_->clients.size());
  NestedScan nested;
  std::vector<std::int32_t> unconfirmed;
  for (const ServerClient& client : view_->clients) {
    if (client.index == view_->ownClientIndex) continue;
    JudgedClient& entry =
        judged.emplace_back(JudgedClient{&client, std::nullopt, false, hasRunningInput(client)});
    std::optional<std::int32_t> vouchedPid;
    if (pulseServerPid && client.securePid) {
      vouchedPid = parseProcessId(*client.securePid);
      if (!vouchedPid || *vouchedPid <= 0 || vouchedPid == pulseServerPid) vouchedPid.reset();
    }
    // A client on another machine has no process here: its pid would name an unrelated one. The
    // host a client names is its own word, so a client of a local socket is local whatever it
    // names, and so is one whose pid the kernel gave.
    const bool local = vouchedPid || connectedOverLocalSocket(client, *view_) ||
                       !namesAnotherHost(client, view_->localHostName);
    if (!local) continue;
    if (vouchedPid) {
      entry.pid = vouchedPid;
    } else if (client.processId) {
      entry.pid = parseProcessId(*client.processId);
    }
    if (!entry.pid) continue;
    // Only a recording client's process is held, for its owner lookup.
    std::optional<ClientProcess> found;
    if (const std::string* binary = usableIdentifier(client.processBinary)) {
      // The kernel gives the pid as the server's pid namespace numbers it, which is the tool's
      // here, so no nested namespace is looked into for it.
      found = vouchedPid ? processRunning(*vouchedPid, *binary, entry.recording)
                         : findProcess(*entry.pid, *binary, entry.recording, nested);
    }
    if (!found) {
      unconfirmed.push_back(*entry.pid);
      continue;
    }
    entry.pid = found->pid;
    entry.confirmed = true;
    if (entry.recording) confirmed_.try_emplace(found->pid, std::move(found->process));
  }
  std::sort(unconfirmed.begin(), unconfirmed.end());
  for (const std::int32_t pid : unconfirmed) confirmed_.erase(pid);

  std::map<std::int32_t, std::size_t> objectOfProcess;
  for (const JudgedClient& entry : judged) {
    if (entry.confirmed &&
        !std::binary_search(unconfirmed.begin(), unconfirmed.end(), *entry.pid)) {
      const auto [object, added] = objectOfProcess.try_emplace(*entry.pid, objects_.size());
      if (!added) {
        objects_[object->second].runningInput |= entry.recording;
        continue;
      }
    }
    objects_.push_back({entry.client, entry.pid, entry.recording});
  }
}

std::optional<ServerViewAudioService::ClientProcess> ServerViewAudioService::findProcess(
    std::int32_t declaredPid, const std::string& binary, bool hold, NestedScan& nested) {
  if (declaredPid <= 0) return std::nullopt;  // no namespace gives such a pid
  std::optional<ClientProcess> direct = processRunning(declaredPid, binary, hold);
  // Another process of the same name could be the client as well. Only an owner would then be
  // wrong (the pid is the declared one either way), and telling costs a look at the pid namespace
  // of every process, so it is done only where an owner is at stake.
  if (direct && !(hold && direct->inApplicationBundle)) return direct;
  if (!nested) nested = processes_.lookAtNestedProcesses();
  std::optional<ClientProcess> found;
  for (const NestedProcess& candidate : nested->withInnermostPid(declaredPid)) {
    // One that has the same pid in both namespaces is the process found directly.
    if (candidate.pid == declaredPid) continue;
    std::optional<ClientProcess> process = processRunning(candidate.pid, binary, hold && !direct);
    if (!process) continue;
    if (direct || found) return std::nullopt;  // either could be the client
    found = std::move(process);
  }
  return direct ? std::move(direct) : std::move(found);
}

std::optional<ServerViewAudioService::ClientProcess> ServerViewAudioService::processRunning(
    std::int32_t pid, const std::string& binary, bool hold) {
  std::array<char, kLinkTargetBufferSize> path;  // read only up to the zero byte written
  // A process to hold is judged through the handle that holds it, so that the process judged is
  // the one held.
  std::unique_ptr<ProcessEntry> process = hold ? processes_.open(pid) : nullptr;
  if (hold && !process) return std::nullopt;
  const std::int32_t length =
      process ? process->executablePath(path.data(), kLinkTargetBufferSize)
              : processes_.executablePath(pid, path.data(), kLinkTargetBufferSize);
  if (length <= 0 || !executableNameAgrees(path.data(), binary)) return std::nullopt;
  return ClientProcess{pid, std::move(process), liesInApplicationBundle(path.data())};
}

const ServerViewAudioService::ProcessObject* ServerViewAudioService::listedObject(
    AudioObjectID object) const {
  if (object < kFirstProcessObject) return nullptr;
  const std::size_t position = object - kFirstProcessObject;
  return position < objects_.size() ? &objects_[position] : nullptr;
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
  const std::size_t fit = std::min<std::size_t>(objects_.size(), dataSize / sizeof(AudioObjectID));
  auto* bytes = static_cast<unsigned char*>(data);
  for (std::size_t position = 0; position < fit; ++position) {
    const auto id = static_cast<AudioObjectID>(position + kFirstProcessObject);
    std::memcpy(bytes + position * sizeof id, &id, sizeof id);
  }
  dataSize = static_cast<std::uint32_t>(fit * sizeof(AudioObjectID));
  return kNoErr;
}

AudioStatus ServerViewAudioService::readBundleId(const ServerClient& client,
                                                 std::uint32_t& dataSize, void* data) const {
  if (dataSize < sizeof(AudioStringRef)) return kBadDataSize;
  const std::string* text = usableIdentifier(client.applicationId);
  if (text == nullptr) text = usableIdentifier(client.processBinary);
  const AudioStringRef reference = text != nullptr ? new std::string(*text) : nullptr;
  return writeValue(reference, dataSize, data);
}

}  // namespace audiosnap
