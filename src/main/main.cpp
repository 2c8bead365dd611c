#include <span>

#include "main/platform.h"
#include "main/poll_loop.h"

int main(int argc, char** argv) {
  const bool once =
      audiosnap::hasOnceOption(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  const std::unique_ptr<audiosnap::Platform> platform = audiosnap::makePlatform();
  return audiosnap::runPollLoop(once, platform->services());
}
