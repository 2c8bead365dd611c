#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace audiosnap {

// Reads the regular file open at `descriptor` from where it stands, keeping at most limit + 1
// bytes in `contents`, so that a file that grows past the limit while it is read shows as one
// longer than the limit. `reportedSize` is the size fstat gave, at most `limit`: it sizes the
// first buffer, so that a file of a few kilobytes does not cost one of the whole limit, and the
// read ends once that many bytes have come, since asking again only to hear of the file's end
// costs a system call. A file that reports no size (those of /proc) is read to its end.
//
// Gives the number of bytes read, `contents` holding exactly them, or none when a read fails.
std::optional<std::size_t> readWithin(int descriptor, std::size_t reportedSize, std::size_t limit,
                                      std::string& contents);

}  // namespace audiosnap
