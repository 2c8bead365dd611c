#include "main/platform.h"
#include "platform/macos/autorelease_scope.h"
#include "platform/macos/cf_bundle_lookup.h"
#include "platform/macos/core_audio_service.h"
#include "platform/macos/proc_executable_paths.h"
#include "platform/posix/sleep_pause.h"
#include "platform/posix/standard_descriptors.h"
#include "platform/posix/standard_output.h"
#include "platform/posix/system_clock.h"

namespace audiosnap {
namespace {

class MacPlatform final : public Platform {
 public:
  DriverServices services() override {
    return {{audio_, paths_, bundles_}, clock_, output_, pause_, releaseScope_};
  }

 private:
  StandardDescriptors descriptors_{
      StandardDescriptors::StandardError::keep};  // before anything opens a file
  CoreAudioService audio_;
  ProcExecutablePaths paths_;
  CFBundleLookup bundles_;
  SystemClock clock_;
  StandardOutput output_{descriptors_};
  SleepPause pause_;
  AutoreleaseScope releaseScope_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform() {
  return std::make_unique<MacPlatform>();
}

}  // namespace audiosnap
