#pragma once

#include <fcntl.h>

#include <cstddef>
#include <optional>
#include <string>

#include "platform/posix/bounded_read.h"
#include "platform/posix/file_descriptor.h"

namespace audiosnap {

// A file of /proc (below `directory`, or absolute), whole; none when it cannot be read or holds
// more than `limit` bytes. One that lists records (mountinfo) comes a page at a time, so it is
// read until a read gives nothing (FileEnd::atReportedSize, as /proc reports no size).
inline std::optional<std::string> procFile(int directory, const char* name, std::size_t limit,
                                           FileEnd end = FileEnd::atShortRead) {
  const FileDescriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string text;
  const std::optional<std::size_t> filled = readWithin(file.get(), 0, limit, text, end);
  if (!filled || *filled > limit) return std::nullopt;
  return text;
}

// A status file is a few hundred bytes but for the groups, of which a process may have 65536.
inline constexpr std::size_t kMaxStatusBytes = 1024 * 1024;

}  // namespace audiosnap
