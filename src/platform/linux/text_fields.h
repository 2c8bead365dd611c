#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace audiosnap {

// A number written in decimal: an optional minus sign and at least one digit, nothing else,
// within the signed 32-bit range. Pids as the kernel writes them in /proc and as a client
// declares its own.
std::optional<std::int32_t> parseDecimal(std::string_view text);

// What follows `key` ("Uid:", "NSpid:") on the first line of a /proc/PID/status text that starts
// with it, up to its line feed; none without such a line or when the text ends before its line
// feed (a line cut short). Only the name on the first line is the process's to choose, and the
// kernel escapes a line feed in it, so the first line that starts with `key` is the kernel's.
std::optional<std::string_view> statusField(std::string_view status, std::string_view key);

}  // namespace audiosnap
