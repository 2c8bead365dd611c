#pragma once

#include <vector>

#include "inventory/audio_processes.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/process_table.h"
#include "platform/linux/server_peers.h"
#include "platform/linux/server_view.h"

namespace audiosnap {

// A poll's processes on Linux: a new view of the sound server, its clients as the client rules
// list them (listClients, client_rules.h), and for each recording one the owner that
// owningAppBundleId finds through the files of the process that the listing holds for it. The
// view and the held processes go when list() returns; the process table may keep its holds on
// them for the next poll (ProcessTable::endListing).
class ServerAudioProcesses final : public AudioProcesses {
 public:
  ServerAudioProcesses(ServerViewSource& source, ProcessTable& processes, ServerPeers& peers,
                       ProcProcessFiles& files)
      : source_(source), processes_(processes), peers_(peers), files_(files) {}

  // Empty when the server cannot be reached.
  std::vector<ProcessSnapshot> list() override;

 private:
  // The list, before the process table hears that the listing is complete.
  std::vector<ProcessSnapshot> listOnce();

  ServerViewSource& source_;
  ProcessTable& processes_;
  ServerPeers& peers_;
  ProcProcessFiles& files_;
};

}  // namespace audiosnap
