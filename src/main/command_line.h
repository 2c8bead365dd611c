#pragma once

#include <span>
#include <string_view>

namespace audiosnap {

// What the argument list asks of the tool. Each element counts when it is exactly an option's
// text, the program's own name included; every other element is ignored without a message.
struct CommandLine {
  bool once = false;  // "--once": one poll, then exit
  // The text that "--help" or "--version" asks for, written instead of polling; empty when
  // neither is given. "--help" wins over "--version", and "--once" beside either changes nothing.
  std::string_view answer;
};

CommandLine readCommandLine(std::span<const char* const> arguments);

}  // namespace audiosnap
