#pragma once

#include "main/driver_services.h"

namespace audiosnap {

class SystemClock final : public WallClock {
 public:
  double secondsSince1970() override;
};

}  // namespace audiosnap
