#include "platform/posix/bounded_read.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace audiosnap {

std::optional<std::size_t> readWithin(int descriptor, std::size_t reportedSize, std::size_t limit,
                                      std::string& contents, FileEnd end) {
  constexpr std::size_t kFirstReadOfKernelFiles = 4096;
  contents.resize(end == FileEnd::atShortRead ? std::min(kFirstReadOfKernelFiles, limit + 1)
                                              : reportedSize + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == contents.size()) {
      if (contents.size() > limit) break;
      contents.resize(std::min(contents.size() * 2, limit + 1));
    }
    const ssize_t got = ::read(descriptor, contents.data() + filled, contents.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    if (end == FileEnd::atShortRead ? filled < contents.size()
                                    : reportedSize > 0 && filled == reportedSize) {
      break;
    }
  }
  contents.resize(filled);
  return filled;
}

}  // namespace audiosnap
