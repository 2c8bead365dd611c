#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/process_table.h"
#include "platform/linux/server_peers.h"
#include "platform/linux/server_view.h"

namespace audiosnap {

// Which of the sound server's clients the tool lists, by which pid, whether each is recording and
// under which bundle id: every rule about clients, in one place. ServerAudioProcesses turns the
// list into the poll's records.

// One entry of the list: a client, or all the clients of one confirmed process.
struct ListedClient {
  std::int32_t pid;
  // Never empty: see listClients.
  std::string bundleId;
  bool recording;
};

// The bundle id of a client that names nothing usable to list it by, the kernel included.
inline constexpr std::string_view kUnknownBundleId = "unknown";

// Unnamed pids start where the pids that a kernel gives end (kernelCanGive, process_table.h).
constexpr std::int32_t kFirstUnnamedPid = kPidLimit;

// The pid listed for a client whose process cannot be told and whose declared pid would name
// another process, or none at all: one that names no process, the same for as long as the client
// stays connected, so that a host that signals or inspects it reaches no process.
constexpr std::int32_t unnamedPid(std::uint32_t clientIndex) {
  return kFirstUnnamedPid +
         static_cast<std::int32_t>(
             clientIndex % static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max() -
                                                      kFirstUnnamedPid + 1));
}

// The list that one view of the server gives, in the server's order.
struct ClientList {
  std::vector<ListedClient> clients;
  // The confirmed process of each recording client, by its pid, held for the poll so that a pid
  // that comes to name another process does not reach it: the owner lookup asks by pid alone.
  HeldProcesses recorders;
};

// The rules, in order:
// - The tool's own connection is not listed.
// - Local: a client whose pid PipeWire vouches for (pipewire.sec.pid, when it is not the pulse
//   server's own, which the tool's own client carries), one that reached the server over its
//   local socket (the module that accepted it, or the peer property that each server sets), and
//   one that names no host or the local one. Any other may be on another machine, where its pid
//   would name an unrelated process here, or may only say so: it is listed by an unnamed pid.
// - Pid: a record's pid is the pid of that client's own process in the tool's pid namespace, or
//   an unnamed pid (unnamedPid) with no owner; never the pid of a process that is not connected
//   to the server, never another client's, never a choice between processes whose records would
//   differ. A client that declares no pid a kernel gives takes an unnamed pid. The vouched pid
//   stands as it is, confirmed where /proc runs the declared binary there. Otherwise, where the
//   kernel tells who is connected (ServerPeers: the server's own descriptors, or socket
//   diagnostics), the candidates for a client of the local socket that declares pid P and
//   binary B are the connected processes whose pid, here or in their innermost pid namespace, is
//   P and whose executable is named B (any executable where it declares no usable binary; one
//   that the kernel will not show counts, since that is no sign of another program). The
//   clients that declare one P and one B take their candidates' pids where that cannot be
//   wrong: one candidate that holds at least as many connections as they are, or several that
//   hold exactly as many, the clients all with one bundle id and one recording state, so that
//   the records are the same whichever way they pair. Else each takes an unnamed pid.
//   Where the kernel tells neither (no local socket, no right at all), and for a client that
//   the server took over TCP, the declared pid is judged as /proc shows it, with what that
//   cannot tell: the declared one when it runs the binary and, for a recording client whose
//   process could have an owner (couldHaveApplicationId, or a bundle around its executable), no
//   process of a nested pid namespace has the declared pid there and runs the same binary; else
//   the one process of a nested namespace that has the declared pid there and runs it. Clients
//   that declare one binary and one pid and are confirmed in none of these ways pair up with the
//   processes that could be theirs when there are as many of each. Any other client keeps the
//   pid it declares, unless /proc shows a process there that does not run its declared binary:
//   then it takes an unnamed pid. There a client that declares no usable binary keeps the pid
//   it declares, which may be any process's.
// - Held: the process of each recording client taken as its own, for the owner lookup; on the
//   kernel's word only while it is still the connected one after it is held, and only where its
//   executable can be read (else it keeps its pid with no owner).
// - Recording: any of its streams is uncorked.
// - One process, one entry: the clients of one confirmed process make one entry, where its first
//   client stands, recording when any of them records, with its first client's bundle id. Every
//   other client is an entry of its own.
// - Bundle id, never empty, so that no client, a recorder above all, is hidden from the list
//   by declaring nothing usable: the first usable (non-empty, within the identifier bound) of
//   application.id and application.process.binary; else, for a client whose process the kernel
//   named, that process's executable's name or its command name; else the name the server keeps
//   for the client, then application.name; else kUnknownBundleId.
ClientList listClients(const ServerView& view, ProcessTable& processes, ServerPeers& peers);

// Whether the client names a host and that is not the local one: only for such a client does the
// way it reached the server decide whether it is local.
inline bool namesAnotherHost(const ServerClient& client,
                             const std::optional<std::string>& localHostName) {
  return client.processHost && client.processHost != localHostName;
}

// Whether the file name at the end of an executable's path is the one a client declares as
// application.process.binary. The client library declares the name with each byte that it cannot
// read as UTF-8 replaced by '_', and the kernel marks the path of an executable removed after the
// process started it (kRemovedMark).
bool executableNameAgrees(std::string_view executablePath, std::string_view declaredBinary);

}  // namespace audiosnap
