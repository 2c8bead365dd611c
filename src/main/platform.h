#pragma once

#include <memory>

#include "main/driver_services.h"

namespace audiosnap {

// The services of the platform this build targets; each platform layer defines makePlatform().
class Platform {
 public:
  virtual ~Platform() = default;
  virtual DriverServices services() = 0;
};

std::unique_ptr<Platform> makePlatform();

}  // namespace audiosnap
