#pragma once

#include <memory>

#include "main/driver_services.h"

namespace audiosnap {

// The services of the platform this build targets; each platform layer defines makePlatform().
// Making it is the first thing main does: the platform takes the requests to stop before anything
// else, so that none that arrives from then on ends the tool by its signal.
class Platform {
 public:
  virtual ~Platform() = default;
  virtual DriverServices services() = 0;
};

std::unique_ptr<Platform> makePlatform();

}  // namespace audiosnap
