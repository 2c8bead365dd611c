#pragma once

#include "inventory/audio_processes.h"
#include "main/host_services.h"

namespace audiosnap {

struct DriverServices {
  AudioProcesses& audioProcesses;
  WallClock& clock;
  LineOutput& output;
  Pause& pause;
  ReleaseScope& releaseScope;
  StopRequests& stopRequests;
};

}  // namespace audiosnap
