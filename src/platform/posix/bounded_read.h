#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace audiosnap {

// How a read tells where a file ends, besides a read that gives nothing.
enum class FileEnd {
  // At the size that fstat reported for it: asking again only to hear of the file's end costs a
  // system call. A file that reports no size is read to its end.
  atReportedSize,
  // The kernel writes a file of /proc whole at the first read that has room for it, so a read
  // that leaves room ends it.
  atShortRead,
};

// Reads the file open at `descriptor` from where it stands, keeping at most limit + 1 bytes in
// `contents`, so that a file that grows past the limit while it is read shows as one longer than
// the limit. `reportedSize` is the size fstat gave, at most `limit`: it sizes the first buffer, so
// that a file of a few kilobytes does not cost one of the whole limit (a file of /proc, which
// reports none, starts with 4 KiB).
//
// Gives the number of bytes read, `contents` holding exactly them, or none when a read fails.
std::optional<std::size_t> readWithin(int descriptor, std::size_t reportedSize, std::size_t limit,
                                      std::string& contents, FileEnd end = FileEnd::atReportedSize);

}  // namespace audiosnap
