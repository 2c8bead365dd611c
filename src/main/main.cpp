#include <span>

#include "main/platform.h"
#include "main/poll_loop.h"

int main(int argc, char** argv) {
  // First, so that a request to stop that comes while the tool starts waits for the poll loop
  // instead of ending the tool by its signal.
  const std::unique_ptr<audiosnap::Platform> platform = audiosnap::makePlatform();
  const bool once =
      audiosnap::hasOnceOption(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  return audiosnap::runPollLoop(once, platform->services());
}
