// Who is connected to the sound server, as a test says the kernel tells it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "platform/linux/server_peers.h"

namespace audiosnap::testing {

class FakeServerPeers final : public ServerPeers {
 public:
  PeerWord word = PeerWord::none;
  // Under serverDescriptors, the processes and their connections; under socketDiagnostics, the
  // connections that each process's descriptors show.
  std::vector<ConnectedProcess> connected;
  // Those that are no longer the connected process once held (they exited, their pid reused).
  std::set<std::int32_t> goneOnceHeld;
  int looks = 0;

  PeerWord look(std::span<const std::uint32_t> /*serverClients*/) override {
    ++looks;
    return word;
  }

  std::vector<ConnectedProcess> withPid(std::int32_t pid) override {
    std::vector<ConnectedProcess> found;
    if (word != PeerWord::serverDescriptors) return found;
    for (const ConnectedProcess& process : connected) {
      if (process.pid == pid || process.innermostPid == pid) found.push_back(process);
    }
    std::sort(found.begin(), found.end(),
              [](const ConnectedProcess& a, const ConnectedProcess& b) { return a.pid < b.pid; });
    return found;
  }

  std::uint32_t connectionsHeldBy(std::int32_t pid) override {
    if (word == PeerWord::none) return 0;
    for (const ConnectedProcess& process : connected) {
      if (process.pid == pid) return process.connections;
    }
    return 0;
  }

  bool stillConnected(std::int32_t pid) override {
    return connectionsHeldBy(pid) > 0 && !goneOnceHeld.contains(pid);
  }
};

}  // namespace audiosnap::testing
