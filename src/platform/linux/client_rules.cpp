#include "platform/linux/client_rules.h"

#include <algorithm>
#include <array>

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
  const ServerClient* client;
  std::int32_t pid;
  bool confirmed;
  bool recording;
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
                           std::vector<JudgedClient>& judged,
                           std::map<std::int32_t, std::unique_ptr<ProcessEntry>>& recorders) {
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

// The local clients, each with its pid confirmed or not; the processes of the
// confirmed recording ones go to `recorders`.
std::vector<JudgedClient> judgeClients(
    const ServerView& view, ProcessTable& processes,
    std::map<std::int32_t, std::unique_ptr<ProcessEntry>>& recorders) {
  const std::optional<std::int32_t> pulseServer = pulseServerPid(view);
  ProcessFinder finder(processes);
  std::vector<JudgedClient> judged;
  judged.reserve(view.clients.size());
  std::vector<UnconfirmedGroup> groups;
  for (const ServerClient& client : view.clients) {
    if (client.index == view.ownClientIndex) continue;
    const std::optional<std::int32_t> vouched = vouchedPid(client, pulseServer);
    if (!isLocal(client, view, vouched.has_value())) continue;
    const std::optional<std::int32_t> named = vouched            ? vouched
                                              : client.processId ? parseDecimal(*client.processId)
                                                                 : std::nullopt;
    // A client that names no pid, or none that reads as one, is listed too: left out, a recorder
    // could hide from the list by declaring none.
    const std::int32_t pid = named.value_or(0);
    JudgedClient& entry =
        judged.emplace_back(JudgedClient{&client, pid, false, isRecording(client, view)});
    // No process has such a pid. Kept, one that is 0 or negative would make a host that passed it
    // to kill signal a whole group, and one from the first unnamed pid up could be another
    // client's unnamed pid, two clients then sharing one.
    if (!kernelCanGive(pid)) {
      entry.pid = unnamedPid(client.index);
      continue;
    }
    const std::string* binary = usableIdentifier(client.processBinary);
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
  // The owner lookup asks by pid alone, so a recording client that reports a confirmed process's
  // pid without being confirmed as it would take that process's owner: the pid holds no process
  // for the poll. The confirmed process's own entry stays as it is.
  for (const JudgedClient& entry : judged) {
    if (!entry.confirmed && entry.recording) recorders.erase(entry.pid);
  }
  return judged;
}

}  // namespace

ClientList listClients(const ServerView& view, ProcessTable& processes) {
  ClientList list;
  const std::vector<JudgedClient> judged = judgeClients(view, processes, list.recorders);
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
    list.clients.push_back({client.pid, bundleIdOf(*client.client), client.recording});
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
