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
#include "platform/linux/server_view.h"

namespace audiosnap {

// Which of the sound server's clients the tool lists, by which pid, whether each is recording and
// under which bundle id: every rule about clients, in one place. ServerAudioProcesses turns the
// list into the poll's records.

// One entry of the list: a client, or all the clients of one confirmed process.
struct ListedClient {
  std::int32_t pid;
  // The first usable one of its (first) client's application.id and application.process.binary,
  // within the view it was listed from; null when neither is usable, which leaves it out of the
  // core's list.
  const std::string* bundleId;
  bool recording;
};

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
//   one that names no host or the local one. Any other is on another machine, where its pid
//   would name an unrelated process here: it is not listed.
// - Pid: the vouched one; else the declared one (application.process.id, decimal). A client
//   with neither takes an unnamed pid (below). The pid is then confirmed as the client's process by
//   /proc running an executable of the declared application.process.binary there (ProcessTable):
//   the vouched pid as it is; the declared one, which the client's own pid namespace numbers,
//   when it runs the binary and, for a recording client whose process could have an owner (its
//   executable lies in an application bundle, or couldHaveApplicationId: an owner is at stake),
//   no process of a nested pid namespace has the declared pid there and runs the same binary;
//   else the one process of a nested namespace that has the declared pid there and runs it, by
//   its pid in the tool's namespace. Clients that declare one binary and one pid and are
//   confirmed in none of these ways pair up with the processes that could be theirs (the one at
//   that pid and those of nested namespaces that have it there, each running the binary) when
//   there are as many of each: each listed by one such process's pid, in ascending order,
//   recording when any of them records. Any other client keeps the pid it declares, unless /proc
//   shows a process there that does not run its declared binary, or the pid is none that a
//   kernel gives (0 or negative, or from kFirstUnnamedPid up): then it takes an unnamed pid
//   (unnamedPid). It is listed either way.
//   A recording client that keeps a confirmed process's pid without being confirmed as it leaves
//   that pid without a held process for the poll, since the owner lookup asks by pid alone; the
//   confirmed process's own entry stays whole.
// - Recording: any of its streams is uncorked.
// - One process, one entry: the clients of one confirmed process make one entry, where its first
//   client stands, recording when any of them records, with its first client's bundle id. Every
//   other client is an entry of its own.
ClientList listClients(const ServerView& view, ProcessTable& processes);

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
