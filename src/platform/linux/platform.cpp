#include "main/platform.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/proc_process_table.h"
#include "platform/linux/pulse_server_views.h"
#include "platform/linux/server_audio_processes.h"
#include "platform/linux/server_peers.h"
#include "platform/linux/server_sockets.h"
#include "platform/posix/standard_descriptors.h"
#include "platform/posix/standard_output.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/system_clock.h"

namespace audiosnap {
namespace {

// The poll's temporary objects, the server view and the processes it holds among them, are C++
// values that go before the list is returned: there is nothing left to release.
class NothingToRelease final : public ReleaseScope {
 public:
  void open() override {}
  void close() override {}
};

class LinuxPlatform final : public Platform {
 public:
  DriverServices services() override {
    return {audioProcesses_, clock_, output_, stopSignals_, releaseScope_, stopSignals_};
  }

 private:
  // First of all, so that a stop signal from then on is a request, and before the client library,
  // so that any thread of its own inherits the blocked signals.
  StopSignals stopSignals_;
  // Before the sound server's client library opens anything. Standard error goes to /dev/null:
  // the tool never writes there, but that library logs its own errors (no server, a lost
  // connection, a missing cookie) to standard error whatever the caller asks, and offers no call
  // to turn that off.
  StandardDescriptors descriptors_{StandardDescriptors::StandardError::discard};
  PulseServerViews serverViews_;
  ProcProcessTable processes_;
  ProcProcessFiles processFiles_;
  // The server's socket paths as the client library looks for them, for telling the tool's own
  // connection among its descriptors.
  KernelServerPeers peers_{serverSocketPaths(serverSettingsFromEnvironment())};
  ServerAudioProcesses audioProcesses_{serverViews_, processes_, peers_, processFiles_};
  SystemClock clock_;
  StandardOutput output_{descriptors_};
  NothingToRelease releaseScope_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform() {
  return std::make_unique<LinuxPlatform>();
}

}  // namespace audiosnap
