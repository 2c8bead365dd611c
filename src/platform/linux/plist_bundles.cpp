#include "platform/linux/plist_bundles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/file_descriptor.h"
#include "platform/linux/property_list.h"

namespace audiosnap {
namespace {

enum class ReadResult { contents, missing, unusable };

// Reads a regular file of at most kMaxInfoPlistBytes, as the process whose root is entered sees
// it. Opening does not block on a FIFO, and a file that grows past the limit while being read is
// refused like one that was too large.
ReadResult readSmallFile(const ProcessRoot& root, const std::string& path, std::string& contents) {
  const FileDescriptor file = root.open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (!file.valid()) {
    return errno == ENOENT || errno == ENOTDIR ? ReadResult::missing : ReadResult::unusable;
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > kMaxInfoPlistBytes) {
    return ReadResult::unusable;
  }
  contents.resize(kMaxInfoPlistBytes + 1);
  std::size_t filled = 0;
  while (filled < contents.size()) {
    const ssize_t got = ::read(file.get(), contents.data() + filled, contents.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult::unusable;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  if (filled > kMaxInfoPlistBytes) return ReadResult::unusable;
  contents.resize(filled);
  return ReadResult::contents;
}

class PlistBundle final : public Bundle {
 public:
  PlistBundle(std::string directoryPath, const ProcessRoot& root)
      : directory_(std::move(directoryPath)), root_(root) {}

  std::optional<std::string> identifier() override {
    std::string contents;
    ReadResult result = readSmallFile(root_, directory_ + "/Contents/Info.plist", contents);
    if (result == ReadResult::missing) {
      result = readSmallFile(root_, directory_ + "/Info.plist", contents);
    }
    if (result != ReadResult::contents) return std::nullopt;
    return bundleIdentifierFromPropertyList(contents);
  }

 private:
  std::string directory_;
  const ProcessRoot& root_;
};

}  // namespace

std::unique_ptr<Bundle> PlistBundles::openBundle(const std::string& directoryPath) {
  if (!root_.open(directoryPath, O_PATH | O_DIRECTORY | O_CLOEXEC).valid()) return nullptr;
  return std::make_unique<PlistBundle>(directoryPath, root_);
}

}  // namespace audiosnap
