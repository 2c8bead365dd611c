#include "main/platform.h"
#include "platform/posix/sleep_pause.h"
#include "platform/posix/standard_output.h"
#include "platform/posix/system_clock.h"

namespace audiosnap {
namespace {

// Interim: no audio service is reachable yet, so every poll reports an empty list.
class NoAudioService final : public AudioService {
 public:
  AudioStatus getPropertyDataSize(AudioObjectID, const PropertyAddress&, std::uint32_t,
                                  const void*, std::uint32_t&) override {
    return fourCharCode("!obj");
  }
  AudioStatus getPropertyData(AudioObjectID, const PropertyAddress&, std::uint32_t, const void*,
                              std::uint32_t&, void*) override {
    return fourCharCode("!obj");
  }
  std::string stringText(AudioStringRef) override { return {}; }
  void releaseString(AudioStringRef) override {}
};

class NoExecutablePaths final : public ExecutablePathLookup {
 public:
  std::int32_t executablePath(std::int32_t, char*, std::uint32_t) override { return 0; }
};

class NoBundles final : public BundleLookup {
 public:
  std::unique_ptr<Bundle> openBundle(const std::string&) override { return nullptr; }
};

class NoReleaseScope final : public ReleaseScope {
 public:
  void open() override {}
  void close() override {}
};

class LinuxPlatform final : public Platform {
 public:
  DriverServices services() override {
    return {{audio_, paths_, bundles_}, clock_, output_, pause_, releaseScope_};
  }

 private:
  NoAudioService audio_;
  NoExecutablePaths paths_;
  NoBundles bundles_;
  SystemClock clock_;
  StandardOutput output_;
  SleepPause pause_;
  NoReleaseScope releaseScope_;
};

}  // namespace

std::unique_ptr<Platform> makePlatform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace audiosnap
