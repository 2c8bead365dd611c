// Views of the sound server and the processes behind their clients, as the Linux layer's tests
// build them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_process_table.h"
#include "platform/linux/server_view.h"

namespace audiosnap::testing {

constexpr std::uint32_t kOwnIndex = 7;  // the tool's own connection
inline const std::string kHost = "thishost";

inline ServerClient client(std::uint32_t index, std::optional<std::string> pid,
                           std::optional<std::string> applicationId,
                           std::optional<std::string> binary = std::nullopt,
                           std::optional<std::string> host = kHost) {
  ServerClient made;
  made.index = index;
  made.processId = std::move(pid);
  made.processHost = std::move(host);
  made.applicationId = std::move(applicationId);
  made.processBinary = std::move(binary);
  return made;
}

// A client with one more property set.
inline ServerClient with(ServerClient made, std::optional<std::string> ServerClient::*property,
                         std::string value) {
  made.*property = std::move(value);
  return made;
}

inline ServerView view(std::vector<ServerClient> clients,
                       std::vector<ServerSourceOutput> outputs = {},
                       std::optional<std::string> localHostName = kHost,
                       std::vector<std::uint32_t> localSocketModules = {}) {
  ServerView made;
  made.ownClientIndex = kOwnIndex;
  made.localHostName = std::move(localHostName);
  made.clients = std::move(clients);
  made.sourceOutputs = std::move(outputs);
  made.localSocketModules = std::move(localSocketModules);
  return made;
}

// A recorder's process as the tool's pid namespace sees it, another recorder of the same name,
// and an unrelated process, each in a bundle of its own.
inline const FakeProcessTable::Process kRecorder{"/opt/Rec.app/Contents/MacOS/pacat"};
inline const FakeProcessTable::Process kOtherRecorder{"/opt/Other.app/Contents/MacOS/pacat"};
inline const FakeProcessTable::Process kDecoy{"/opt/Decoy.app/Contents/MacOS/decoy"};

}  // namespace audiosnap::testing
