#include "main/command_line.h"

namespace audiosnap {
namespace {

constexpr std::string_view kOnceOption = "--once";
constexpr std::string_view kHelpOption = "--help";
constexpr std::string_view kVersionOption = "--version";

constexpr std::string_view kUsage =
    "usage: audiosnap [--once]\n"
    "       audiosnap --help | --version\n"
    "\n"
    "Writes which processes are using audio input now on standard output, one JSON\n"
    "object per line: a poll every second until it is stopped, or a single poll.\n"
    "\n"
    "  --once     poll once and exit\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Other arguments are ignored. See audiosnap(1).\n";

constexpr std::string_view kVersion = "audiosnap " AUDIOSNAP_VERSION "\n";

}  // namespace

CommandLine readCommandLine(std::span<const char* const> arguments) {
  bool help = false;
  bool version = false;
  CommandLine commandLine;
  for (const char* argument : arguments) {
    if (argument == nullptr) continue;
    const std::string_view text(argument);
    commandLine.once = commandLine.once || text == kOnceOption;
    help = help || text == kHelpOption;
    version = version || text == kVersionOption;
  }
  if (help) {
    commandLine.answer = kUsage;
  } else if (version) {
    commandLine.answer = kVersion;
  }
  return commandLine;
}

}  // namespace audiosnap
