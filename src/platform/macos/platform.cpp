#include "main/platform.h"
#include "inventory/inventory.h"
#include "platform/macos/autorelease_scope.h"
#include "platform/macos/core_audio_service.h"
#include "platform/macos/hal_notifications.h"
#include "platform/macos/pid_path_process_files.h"
#include "platform/posix/standard_descriptors.h"
#include "platform/posix/standard_output.h"
#include "platform/posix/stop_signals.h"
#include "platform/posix/system_clock.h"

namespace audiosnap {
namespace {

class MacPlatform final : public Platform {
 public:
  // The tool runs no run loop: before the first poll the HAL moves its notifications to a
  // thread of its own, so that a long-running tool sees the process list change.
  MacPlatform() { detachAudioNotificationsFromMainRunLoop(audio_, releaseScope_); }

  DriverServices services() override {
    return {processes_, clock_, output_, stopSignals_, releaseScope_, stopSignals_};
  }

 private:
  // First of all, so that a stop signal from then on is a request, and before the audio service
  // starts its threads, so that they inherit the blocked signals.
  StopSignals stopSignals_;
  // Before anything opens a file. Standard error goes to /dev/null: the tool never writes there,
  // but CoreFoundation and CoreAudio log to it by themselves (an Info.plist that does not parse, a
  // HAL client that cannot reach the audio server), and the host reads no such stream.
  StandardDescriptors descriptors_{StandardDescriptors::StandardError::discard};
  CoreAudioService audio_;
  PidPathProcessFiles processFiles_;
  SystemClock clock_;
  StandardOutput output_{descriptors_};
  AutoreleaseScope releaseScope_;
  AudioServiceProcesses processes_{{audio_, processFiles_}};
};

}  // namespace

std::unique_ptr<Platform> makePlatform() {
  return std::make_unique<MacPlatform>();
}

}  // namespace audiosnap
