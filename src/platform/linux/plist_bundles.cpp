#include "platform/linux/plist_bundles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "inventory/bundle_info_list.h"
#include "platform/linux/file_descriptor.h"
#include "property_list/property_list.h"

namespace audiosnap {
namespace {

// Reads a regular file of at most kMaxInfoPlistBytes and at most what is left of the budget, as
// the process whose root is entered sees it and as far as it could read it; the bytes read to the
// end are spent. Anything else is never opened for reading: opening a device, a FIFO or a socket
// can act (a terminal allocated at /dev/ptmx, a writer woken on a FIFO). A file that grows past
// the limit while being read is refused like one that was too large.
ListFileRead readSmallFile(const ProcessRoot& root, BundleBudget& budget, const std::string& path,
                           std::string& contents) {
  const FileDescriptor location = root.open(path, O_PATH | O_CLOEXEC);
  if (!location.valid()) {
    return errno == ENOENT || errno == ENOTDIR ? ListFileRead::missing : ListFileRead::unusable;
  }
  const std::size_t limit = budget.listByteLimit();
  struct stat status {};
  if (::fstat(location.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0 ||
      static_cast<std::size_t>(status.st_size) > limit) {
    return ListFileRead::unusable;
  }
  // The same file, whatever has been renamed since; the reopening checks the permission to read.
  const FileDescriptor file = root.reopen(location, O_RDONLY | O_CLOEXEC);
  if (!file.valid()) return ListFileRead::unusable;
  // Sized for what fstat reports, so that a list of a few kilobytes does not cost a buffer of the
  // whole limit; grown, up to one byte past the limit, only for a file that grows while it is read.
  contents.resize(static_cast<std::size_t>(status.st_size) + 1);
  std::size_t filled = 0;
  while (true) {
    if (filled == contents.size()) {
      if (contents.size() > limit) break;
      contents.resize(std::min(contents.size() * 2, limit + 1));
    }
    const ssize_t got = ::read(file.get(), contents.data() + filled, contents.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ListFileRead::unusable;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
    // The whole file as fstat saw it: asking again only to hear of its end costs a system call
    // per bundle. Files that report no size (those of /proc) are read to their end.
    if (status.st_size > 0 && filled == static_cast<std::size_t>(status.st_size)) break;
  }
  budget.spendBytes(filled);
  if (filled > limit) return ListFileRead::unusable;
  contents.resize(filled);
  return ListFileRead::contents;
}

class PlistBundle final : public Bundle {
 public:
  PlistBundle(std::string directoryPath, const ProcessRoot& root, BundleBudget& budget)
      : directory_(std::move(directoryPath)), root_(root), budget_(budget) {}

  std::optional<std::string> identifier() override {
    std::string contents;
    const auto readFile = [this](const std::string& path, std::string& bytes) {
      return readSmallFile(root_, budget_, path, bytes);
    };
    if (readBundleInfoList(directory_, readFile, contents) != ListFileRead::contents) {
      return std::nullopt;
    }
    return bundleIdentifierFromPropertyList(contents);
  }

 private:
  std::string directory_;
  const ProcessRoot& root_;
  BundleBudget& budget_;
};

}  // namespace

std::unique_ptr<Bundle> PlistBundles::openBundle(const std::string& directoryPath) {
  // Every examined directory counts: each walks a path the process chose.
  if (!budget_.takeBundle()) return nullptr;
  return std::make_unique<PlistBundle>(directoryPath, root_, budget_);
}

}  // namespace audiosnap
