#include "platform/linux/client_rules.h"

#include <algorithm>
#include <array>
#include <map>

#include "inventory/identifier_bound.h"
#include "inventory/inventory.h"
#include "platform/linux/application_id.h"
#include "platform/linux/text_fields.h"

namespace audiosnap {
namespace {

// What each server says of a client that reached it over its local socket.
constexpr std::string_view kPulseAudioLocalPeer = "UNIX socket client";
constexpr std::string_view kPipeWireLocalServerType = "unix";

// An identifier that the client set, unless it is empty or too long to be a real one.
const std::string* usableIdentifier(const std::optional<std::string>& text) {
  return text && !text->empty() && withinIdentifierBound(*text) ? &*text : nullptr;
}

const std::string* bundleIdOf(const ServerClient& client) {
  const std::string* text = usableIdentifier(client.applicationId);
  return text != nullptr ? text : usableIdentifier(client.processBinary);
}

bool isRecording(const ServerClient& client, const ServerView& view) {
  return std::any_of(view.sourceOutputs.begin(), view.sourceOutputs.end(),
                     [&client](const ServerSourceOutput& output) {
                       return output.clientIndex == client.index && !output.corked;
                     });
}

bool connectedOverLocalSocket(const ServerClient& client, const ServerView& view) {
  const std::vector<std::uint32_t>& modules = view.localSocketModules;
  return (client.ownerModule != kNoModuleIndex &&
          std::find(modules.begin(), modules.end(), client.ownerModule) != modules.end()) ||
         client.connectionPeer == kPulseAudioLocalPeer ||
         client.pulseServerType == kPipeWireLocalServerType;
}

// The host a client names is its own word, so a client of a local socket is local whatever it
// names, and so is one whose pid the kernel gave.
bool isLocal(const ServerClient& client, const ServerView& view, bool pidVouchedFor) {
  return pidVouchedFor || connectedOverLocalSocket(client, view) ||
         !namesAnotherHost(client, view.localHostName);
}

// Only PipeWire sets pipewire.sec.pid on the tool's own client, where it is the pulse server's
// pid, which every client of the pulse server shares: none of those says who the client is.
std::optional<std::int32_t> pulseServerPid(const ServerView& view) {
  for (const ServerClient& client : view.clients) {
    if (client.index == view.ownClientIndex && client.securePid) {
      return parseDecimal(*client.securePid);
    }
  }
  return std::nullopt;
}

std::optional<std::int32_t> vouchedPid(const ServerClient& client,
                                       std::optional<std::int32_t> pulseServer) {
  if (!pulseServer || !client.securePid) return std::nullopt;
  const std::optional<std::int32_t> pid = parseDecimal(*client.securePid);
  if (!pid || !kernelCanGive(*pid) || pid == pulseServer) return std::nullopt;
  return pid;
}

// A process that runs the executable a client declares.
struct FoundProcess {
  std::int32_t pid;
  std::unique_ptr<ProcessEntry> process;  // null when it need not be held
  bool inApplicationBundle;
};

// Finds the processes of one view's clients; the nested processes are looked at once per view,
// and only when needed.
class ProcessFinder {
 public:
  explicit ProcessFinder(ProcessTable& processes) : processes_(processes) {}

  // The process at `pid` in the tool's namespace, when it runs `binary`; held when `hold`, and
  // then judged through the handle that holds it, so that the process judged is the one held.
  std::optional<FoundProcess> running(std::int32_t pid, const std::string& binary, bool hold) {
    std::unique_ptr<ProcessEntry> process = hold ? processes_.open(pid) : nullptr;
    if (hold && !process) return std::nullopt;
    std::array<char, kLinkTargetBufferSize> path;  // read only up to the zero byte written
    const std::int32_t length =
        process ? process->executablePath(path.data(), kLinkTargetBufferSize)
                : processes_.executablePath(pid, path.data(), kLinkTargetBufferSize);
    if (length <= 0 || !executableNameAgrees(path.data(), binary)) return std::nullopt;
    return FoundProcess{pid, std::move(process), liesInApplicationBundle(path.data())};
  }

  // The process of a client that declares `declaredPid`, as its own pid namespace numbers it.
  std::optional<FoundProcess> declared(std::int32_t declaredPid, const std::string& binary,
                                       bool hold) {
    if (!kernelCanGive(declaredPid)) return std::nullopt;  // no namespace gives such a pid
    std::optional<FoundProcess> direct = running(declaredPid, binary, hold);
    // Another process of the same name could be the client as well. Only an owner would then be
    // wrong (the pid is the declared one either way), and telling costs a look at the pid
    // namespace of every process, so it is done only where an owner is at stake.
    if (direct && !(hold && ownerAtStake(*direct))) return direct;
    if (!nested_) nested_ = processes_.lookAtNestedProcesses();
    std::optional<FoundProcess> found;
    for (const NestedProcess& candidate : nested_->withInnermostPid(declaredPid)) {
      // One that has the same pid in both namespaces is the process found directly.
      if (candidate.pid == declaredPid) continue;
      std::optional<FoundProcess> process = running(candidate.pid, binary, hold && !direct);
      if (!process) continue;
      if (direct || found) return std::nullopt;  // either could be the client
      found = std::move(process);
    }
    return direct ? std::move(direct) : std::move(found);
  }

  // Every process that could be a client that declares `declaredPid` and `binary`: the one at
  // that pid here and those of nested namespaces that have it there, each running `binary`, in
  // ascending order of their pids here; held when `hold`.
  std::vector<FoundProcess> candidates(std::int32_t declaredPid, const std::string& binary,
                                       bool hold) {
    std::vector<FoundProcess> found;
    if (std::optional<FoundProcess> direct = running(declaredPid, binary, hold)) {
      found.push_back(std::move(*direct));
    }
    if (!nested_) nested_ = processes_.lookAtNestedProcesses();
    for (const NestedProcess& candidate : nested_->withInnermostPid(declaredPid)) {
      if (candidate.pid == declaredPid) continue;
      if (std::optional<FoundProcess> process = running(candidate.pid, binary, hold)) {
        found.push_back(std::move(*process));
      }
    }
    std::sort(found.begin(), found.end(),
              [](const FoundProcess& a, const FoundProcess& b) { return a.pid < b.pid; });
    return found;
  }

  // Whether /proc shows a process at `pid` that does not run `binary`: one whose executable has
  // another name, none (a kernel thread), or one it does not show.
  bool showsAnotherExecutable(std::int32_t pid, const std::string& binary) {
    return processes_.open(pid) != nullptr && !running(pid, binary, false);
  }

 private:
  // Whether the owner lookup could find an owner for a held process: a bundle that encloses its
  // executable, or an application ID it could have.
  bool ownerAtStake(FoundProcess& found) {
    if (found.inApplicationBundle) return true;
    if (!plainRoot_) plainRoot_ = rootWithoutFlatpakInfo();
    return couldHaveApplicationId(*found.process, *plainRoot_);
  }

  ProcessTable& processes_;
  std::unique_ptr<NestedProcessLook> nested_;
  std::optional<std::optional<MountedDirectory>> plainRoot_;  // looked at once per view
};

// A listed client before the clients of one process are merged.
struct JudgedClient {
  const ServerClient* client = nullptr;
  std::int32_t pid = 0;
  bool confirmed = false;
  bool recording = false;
  // The name of the process the kernel named as its own, for a client that gives no usable one.
  std::optional<std::string> processName = std::nullopt;
};

// The clients that declare one binary and one pid, where no single process could be confirmed
// as theirs: by their places in the judged list.
struct UnconfirmedGroup {
  const std::string* binary;
  std::int32_t declaredPid;
  std::vector<std::size_t> members;
};

// The clients of each group pair up with its candidate processes when there are as many of each:
// which client is which process cannot be told, but each process is one of them, so each is
// listed by its own pid, recording when any of the group records, and held for its own owner.
// A group that does not pair up keeps its declared pid where that names no other process; else
// each of its clients takes an unnamed pid.
void pairUnconfirmedGroups(const std::vector<UnconfirmedGroup>& groups, ProcessFinder& finder,
                           std::vector<JudgedClient>& judged, HeldProcesses& recorders) {
  for (const UnconfirmedGroup& group : groups) {
    const bool recording = std::any_of(group.members.begin(), group.members.end(),
                                       [&judged](std::size_t at) { return judged[at].recording; });
    std::vector<FoundProcess> candidates =
        finder.candidates(group.declaredPid, *group.binary, recording);
    if (candidates.size() == group.members.size()) {
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        JudgedClient& entry = judged[group.members[i]];
        entry.pid = candidates[i].pid;
        entry.confirmed = true;
        entry.recording = recording;
        if (recording) recorders.try_emplace(candidates[i].pid, std::move(candidates[i].process));
      }
      continue;
    }
    if (!finder.showsAnotherExecutable(group.declaredPid, *group.binary)) continue;
    for (const std::size_t at : group.members)
      judged[at].pid = unnamedPid(judged[at].client->index);
  }
}

// Whether the server says it took the client over TCP: PulseAudio's module that accepted it
// serves no local socket. Such a client is no connection that the kernel tells of.
bool cameOverTcp(const ServerClient& client, const ServerView& view) {
  const std::vector<std::uint32_t>& modules = view.localSocketModules;
  return client.ownerModule != kNoModuleIndex && !modules.empty() &&
         std::find(modules.begin(), modules.end(), client.ownerModule) == modules.end();
}

// A name for a process from its executable's path, or else from its command name.
std::optional<std::string> processNameOf(std::string_view executablePath, ProcessEntry& process) {
  std::string_view name = executablePath.substr(executablePath.rfind('/') + 1);
  if (name.ends_with(kRemovedMark)) name.remove_suffix(kRemovedMark.size());
  if (!executablePath.empty() && !name.empty() && withinIdentifierBound(name)) {
    return std::string(name);
  }
  std::optional<std::string> command = process.commandName();
  if (command && !command->empty() && withinIdentifierBound(*command)) return command;
  return std::nullopt;
}

// A connected process that could be the client of a group.
struct ConnectedCandidate {
  ConnectedProcess connected;
  std::unique_ptr<ProcessEntry> process;
  bool executableHidden;
  std::optional<std::string> name;  // only where the group's clients give none
};

// The clients of the local socket that declare one pid and one binary (or no usable one), judged
// on the kernel's word: by their places in the judged list.
struct ConnectedGroup {
  std::int32_t declaredPid;
  const std::string* binary;  // null: none usable
  std::vector<std::size_t> members;
};

// The connected processes that could be the clients of `group`, in ascending order of their
// pids, each held; where a recording client may take one (`mayHold`), found still connected
// once held, so that the process held is the connected one.
std::vector<ConnectedCandidate> connectedCandidates(const ConnectedGroup& group, bool mayHold,
                                                    PeerWord word, ProcessTable& processes,
                                                    ServerPeers& peers,
                                                    std::unique_ptr<NestedProcessLook>& nested) {
  std::vector<ConnectedProcess> connected;
  if (word == PeerWord::serverDescriptors) {
    connected = peers.withPid(group.declaredPid);
  } else {
    // Socket diagnostics name sockets, not processes: the processes that could be the client,
    // as /proc shows them, count where they hold a connection to the server.
    if (const std::uint32_t held = peers.connectionsHeldBy(group.declaredPid); held > 0) {
      connected.push_back({group.declaredPid, group.declaredPid, held});
    }
    if (!nested) nested = processes.lookAtNestedProcesses();
    for (const NestedProcess& process : nested->withInnermostPid(group.declaredPid)) {
      if (process.pid == group.declaredPid) continue;
      if (const std::uint32_t held = peers.connectionsHeldBy(process.pid); held > 0) {
        connected.push_back({process.pid, process.innermostPid, held});
      }
    }
    std::sort(connected.begin(), connected.end(),
              [](const ConnectedProcess& a, const ConnectedProcess& b) { return a.pid < b.pid; });
  }
  std::vector<ConnectedCandidate> candidates;
  for (const ConnectedProcess& each : connected) {
    std::unique_ptr<ProcessEntry> process = processes.open(each.pid);
    if (!process) continue;
    std::array<char, kLinkTargetBufferSize> path;  // read only up to the zero byte written
    const std::int32_t length = process->executablePath(path.data(), kLinkTargetBufferSize);
    const bool hidden = length <= 0 && process->executableHidden();
    if (length <= 0 && !hidden) continue;  // ended, or a kernel thread
    if (group.binary != nullptr && length > 0 &&
        !executableNameAgrees(path.data(), *group.binary)) {
      continue;
    }
    // A process that a recording client may take is held: it must still be the connected one
    // once held, so that its owner is its own.
    if (mayHold && !peers.stillConnected(each.pid)) continue;
    std::optional<std::string> name;
    if (group.binary == nullptr) {
      name =
          processNameOf(length > 0 ? std::string_view(path.data()) : std::string_view(), *process);
    }
    candidates.push_back({each, std::move(process), hidden, std::move(name)});
  }
  return candidates;
}

// Whether the group's clients would make the same records whichever way they paired with its
// candidates: one bundle id (or none usable) and one recording state.
bool pairingCannotMatter(const ConnectedGroup& group, const std::vector<JudgedClient>& judged) {
  const JudgedClient& first = judged[group.members.front()];
  const std::string* firstId = bundleIdOf(*first.client);
  return std::all_of(group.members.begin(), group.members.end(), [&](std::size_t at) {
    const std::string* id = bundleIdOf(*judged[at].client);
    return judged[at].recording == first.recording &&
           (id == firstId || (id != nullptr && firstId != nullptr && *id == *firstId));
  });
}

// Gives each client of each group its candidate's pid where that cannot be wrong, else an unnamed
// pid; the processes of the recording ones that can be read go to `recorders`.
void judgeConnectedGroups(std::vector<ConnectedGroup>& groups, PeerWord word,
                          ProcessTable& processes, ServerPeers& peers,
                          std::vector<JudgedClient>& judged, HeldProcesses& recorders) {
  std::unique_ptr<NestedProcessLook> nested;
  // By pid: the clients that took it and the connections it holds. Clients of other groups may
  // take a process too (they declare the same pid and no binary, say): together they may not be
  // more than its connections.
  std::map<std::int32_t, std::pair<std::uint32_t, std::uint32_t>> claims;
  std::vector<std::size_t> takenBy;
  for (const ConnectedGroup& group : groups) {
    const bool mayHold = std::any_of(group.members.begin(), group.members.end(),
                                     [&judged](std::size_t at) { return judged[at].recording; });
    std::vector<ConnectedCandidate> candidates =
        connectedCandidates(group, mayHold, word, processes, peers, nested);
    std::uint32_t connections = 0;
    for (const ConnectedCandidate& candidate : candidates) {
      connections += candidate.connected.connections;
    }
    const std::size_t clients = group.members.size();
    // One process may hold more connections than it has clients that say so (its other clients
    // declare otherwise, or connect meanwhile); several may not, since then which is which would
    // be a choice.
    const bool paired = candidates.size() == 1 ? clients <= connections
                        : candidates.size() > 1
                            ? clients == connections && pairingCannotMatter(group, judged)
                            : false;
    if (!paired) {
      for (const std::size_t at : group.members) {
        judged[at].pid = unnamedPid(judged[at].client->index);
      }
      continue;
    }
    std::size_t next = 0;
    for (ConnectedCandidate& candidate : candidates) {
      bool recording = false;
      const std::uint32_t share = candidates.size() == 1 ? static_cast<std::uint32_t>(clients)
                                                         : candidate.connected.connections;
      for (std::uint32_t taken = 0; taken < share && next < clients; ++taken, ++next) {
        JudgedClient& entry = judged[group.members[next]];
        entry.pid = candidate.connected.pid;
        entry.confirmed = true;
        entry.processName = candidate.name;
        recording |= entry.recording;
        takenBy.push_back(group.members[next]);
      }
      auto& [claimed, held] = claims[candidate.connected.pid];
      claimed += share;
      held = candidate.connected.connections;
      // A process whose files the tool cannot read gets no owner: nothing of it could be told.
      if (recording && !candidate.executableHidden) {
        recorders.try_emplace(candidate.connected.pid, std::move(candidate.process));
      }
    }
  }
  for (const std::size_t at : takenBy) {
    JudgedClient& entry = judged[at];
    const auto& [claimed, held] = claims[entry.pid];
    if (claimed <= held) continue;
    recorders.erase(entry.pid);
    entry.pid = unnamedPid(entry.client->index);
    entry.confirmed = false;
    entry.processName.reset();
  }
}

std::vector<std::uint32_t> clientIndicesOf(const ServerView& view) {
  std::vector<std::uint32_t> indices;
  indices.reserve(view.clients.size());
  for (const ServerClient& client : view.clients) indices.push_back(client.index);
  return indices;
}

// Every client but the tool's own, each with its pid confirmed or not; the processes of the
// confirmed recording ones go to `recorders`.
std::vector<JudgedClient> judgeClients(const ServerView& view, ProcessTable& processes,
                                       ServerPeers& peers, HeldProcesses& recorders) {
  const std::optional<std::int32_t> pulseServer = pulseServerPid(view);
  const PeerWord word = peers.look(clientIndicesOf(view));
  std::vector<ConnectedGroup> connectedGroups;
  ProcessFinder finder(processes);
  std::vector<JudgedClient> judged;
  judged.reserve(view.clients.size());
  std::vector<UnconfirmedGroup> groups;
  for (const ServerClient& client : view.clients) {
    if (client.index == view.ownClientIndex) continue;
    const std::optional<std::int32_t> vouched = vouchedPid(client, pulseServer);
    // The host a client names is its own word, so one that names another is listed all the
    // same, by an unnamed pid: left out, a local recorder could hide by naming another host over
    // a TCP module that any client may have the server load. Its declared pid would name an
    // unrelated process here, so it is not read.
    const bool local = isLocal(client, view, vouched.has_value());
    const std::optional<std::int32_t> named = !local             ? std::nullopt
                                              : vouched          ? vouched
                                              : client.processId ? parseDecimal(*client.processId)
                                                                 : std::nullopt;
    // A client that names no pid, or none that reads as one, is listed too: left out, a recorder
    // could hide from the list by declaring none.
    const std::int32_t pid = named.value_or(0);
    // Filled in place: GCC 12 takes a moved optional member for one read uninitialized.
    JudgedClient& entry = judged.emplace_back();
    entry.client = &client;
    entry.pid = pid;
    entry.recording = isRecording(client, view);
    // No process has such a pid. Kept, one that is 0 or negative would make a host that passed it
    // to kill signal a whole group, and one from the first unnamed pid up could be another
    // client's unnamed pid, two clients then sharing one.
    if (!kernelCanGive(pid)) {
      entry.pid = unnamedPid(client.index);
      continue;
    }
    const std::string* binary = usableIdentifier(client.processBinary);
    if (!vouched && word != PeerWord::none && !cameOverTcp(client, view)) {
      const auto same = [&](const ConnectedGroup& group) {
        return group.declaredPid == pid &&
               (group.binary == binary ||
                (group.binary != nullptr && binary != nullptr && *group.binary == *binary));
      };
      auto group = std::find_if(connectedGroups.begin(), connectedGroups.end(), same);
      if (group == connectedGroups.end()) {
        group = connectedGroups.insert(connectedGroups.end(), {pid, binary, {}});
      }
      group->members.push_back(judged.size() - 1);
      continue;
    }
    if (binary == nullptr) continue;
    // The kernel gives the pid as the server's pid namespace numbers it, which is the tool's
    // here, so no nested namespace is looked into for it.
    std::optional<FoundProcess> found = vouched ? finder.running(pid, *binary, entry.recording)
                                                : finder.declared(pid, *binary, entry.recording);
    if (!found) {
      if (vouched) continue;
      const auto same = [&](const UnconfirmedGroup& group) {
        return group.declaredPid == pid && *group.binary == *binary;
      };
      auto group = std::find_if(groups.begin(), groups.end(), same);
      if (group == groups.end()) group = groups.insert(groups.end(), {binary, pid, {}});
      group->members.push_back(judged.size() - 1);
      continue;
    }
    entry.pid = found->pid;
    entry.confirmed = true;
    if (entry.recording) recorders.try_emplace(found->pid, std::move(found->process));
  }
  pairUnconfirmedGroups(groups, finder, judged, recorders);
  judgeConnectedGroups(connectedGroups, word, processes, peers, judged, recorders);
  // The owner lookup asks by pid alone, so a recording client that reports a confirmed process's
  // pid without being confirmed as it would take that process's owner: the pid holds no process
  // for the poll. The confirmed process's own entry stays as it is.
  for (const JudgedClient& entry : judged) {
    if (!entry.confirmed && entry.recording) recorders.erase(entry.pid);
  }
  return judged;
}

// The bundle id to list a client by, never empty.
std::string listedBundleId(const JudgedClient& judged) {
  if (const std::string* id = bundleIdOf(*judged.client)) return *id;
  if (judged.processName) return *judged.processName;
  if (const std::string* name = usableIdentifier(judged.client->name)) return *name;
  if (const std::string* name = usableIdentifier(judged.client->applicationName)) return *name;
  return std::string(kUnknownBundleId);
}

}  // namespace

ClientList listClients(const ServerView& view, ProcessTable& processes, ServerPeers& peers) {
  ClientList list;
  const std::vector<JudgedClient> judged = judgeClients(view, processes, peers, list.recorders);
  list.clients.reserve(judged.size());
  std::map<std::int32_t, std::size_t> entryOfProcess;
  for (const JudgedClient& client : judged) {
    if (client.confirmed) {
      const auto [entry, added] = entryOfProcess.try_emplace(client.pid, list.clients.size());
      if (!added) {
        list.clients[entry->second].recording |= client.recording;
        continue;
      }
    }
    list.clients.push_back({client.pid, listedBundleId(client), client.recording});
  }
  return list;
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
  const std::string_view name = executablePath.substr(executablePath.rfind('/') + 1);
  return agrees(name) || (name.ends_with(kRemovedMark) &&
                          agrees(name.substr(0, name.size() - kRemovedMark.size())));
}

}  // namespace audiosnap
