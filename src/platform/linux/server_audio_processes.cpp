#include "platform/linux/server_audio_processes.h"

#include <optional>
#include <string>

#include "inventory/inventory.h"
#include "platform/linux/client_rules.h"

namespace audiosnap {

std::vector<ProcessSnapshot> ServerAudioProcesses::list() {
  std::vector<ProcessSnapshot> result = listOnce();
  processes_.endListing();
  return result;
}

std::vector<ProcessSnapshot> ServerAudioProcesses::listOnce() {
  const std::optional<ServerView> view = source_.takeView();
  if (!view) return {};
  const ClientList clients = listClients(*view, processes_, peers_);
  HeldProcessFiles recorders(files_, clients.recorders);
  std::vector<ProcessSnapshot> result;
  result.reserve(clients.clients.size());
  for (const ListedClient& client : clients.clients) {
    std::optional<std::string> owner;
    if (client.recording) owner = owningAppBundleId(client.pid, recorders);
    result.emplace_back(client.pid, client.bundleId, std::move(owner), client.recording);
  }
  return result;
}

}  // namespace audiosnap
