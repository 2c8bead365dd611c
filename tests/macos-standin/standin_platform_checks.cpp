// The stand-in beneath the macOS layer's tables (tests/macos-layer/platform_checks.h).
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform_checks.h"
#include "simulation.h"

namespace audiosnap::platform_checks {

void reset() {
  standin::reset();
}

void expectNothingAmiss(std::size_t largestRead) {
  // These are non-fatal checks, so a leaked object does not hide the recorded faults or an
  // oversized read.
  EXPECT_EQ(standin::liveObjects(), 0u)
      << "a CoreFoundation object was never released, or the platform keeps it";
  EXPECT_EQ(standin::simulation().faults, std::vector<std::string>{});
  EXPECT_LE(standin::simulation().largestFileRead, largestRead)
      << "the platform's own calls read a file past the bound";
}

// The entry lives in the current simulation, so call this after reset(), which would otherwise
// discard it with the rest.
void knowOwnExecutable(const std::string& path) {
  standin::simulation().executablePaths[static_cast<int>(::getpid())] = path;
}

}  // namespace audiosnap::platform_checks
