/*
 * Declares the wall clock that reads the system's realtime clock.
 */
#pragma once

#include "main/host_services.h"

namespace audiosnap {

class SystemClock final : public WallClock {
 public:
  double secondsSince1970() override;
};

}  // namespace audiosnap
