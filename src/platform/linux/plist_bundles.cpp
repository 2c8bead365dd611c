#include "platform/linux/plist_bundles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/property_list.h"

namespace audiosnap {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

enum class ReadResult { contents, missing, unusable };

// Reads a regular file of at most kMaxInfoPlistBytes. Opening does not block on a FIFO, and a
// file that grows past the limit while being read is refused like one that was too large.
ReadResult readSmallFile(const std::string& path, std::string& contents) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (file.get() < 0) {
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
  explicit PlistBundle(std::string directoryPath) : directory_(std::move(directoryPath)) {}

  std::optional<std::string> identifier() override {
    std::string contents;
    ReadResult result = readSmallFile(directory_ + "/Contents/Info.plist", contents);
    if (result == ReadResult::missing) result = readSmallFile(directory_ + "/Info.plist", contents);
    if (result != ReadResult::contents) return std::nullopt;
    return bundleIdentifierFromPropertyList(contents);
  }

 private:
  std::string directory_;
};

}  // namespace

std::unique_ptr<Bundle> PlistBundles::openBundle(const std::string& directoryPath) {
  struct stat status {};
  if (::stat(directoryPath.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return nullptr;
  return std::make_unique<PlistBundle>(directoryPath);
}

}  // namespace audiosnap
