#include <span>

#include "main/command_line.h"
#include "main/platform.h"
#include "main/poll_loop.h"

int main(int argc, char** argv) {
  // First, so that a request to stop that comes while the tool starts waits for the poll loop
  // instead of ending the tool by its signal.
  const std::unique_ptr<audiosnap::Platform> platform = audiosnap::makePlatform();
  const audiosnap::CommandLine commandLine = audiosnap::readCommandLine(
      std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  // An answer goes out as the lines do, so a failed write changes nothing: the status is 0.
  if (!commandLine.answer.empty()) {
    (void)platform->services().output.writeLine(commandLine.answer);
    return 0;
  }
  return audiosnap::runPollLoop(commandLine.once, platform->services());
}
