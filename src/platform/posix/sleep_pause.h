#pragma once

#include "main/driver_services.h"

namespace audiosnap {

class SleepPause final : public Pause {
 public:
  // Sleeps the whole interval, resuming after signals.
  void sleepFor(double seconds) override;
};

}  // namespace audiosnap
