#include "platform/linux/plist_bundles.h"

#include <time.h>

#include "inventory/bundle_info_list.h"
#include "property_list/property_list.h"

namespace audiosnap {
namespace {

ListFileRead listFileRead(PathOpener::FileRead read) {
  switch (read) {
    case PathOpener::FileRead::contents:
      return ListFileRead::contents;
    case PathOpener::FileRead::missing:
      return ListFileRead::missing;
    case PathOpener::FileRead::unusable:
      break;
  }
  return ListFileRead::unusable;
}

class PlistBundle final : public Bundle {
 public:
  PlistBundle(std::string directoryPath, const PathOpener& root, BundleBudget& budget,
              KnownBundleLists& known)
      : directory_(std::move(directoryPath)), root_(root), budget_(budget), known_(known) {}

  std::optional<std::string> identifier() override {
    std::string contents;
    const auto readFile = [this](const std::string& path, std::string& bytes) {
      return readList(path, bytes);
    };
    if (readBundleInfoList(directory_, readFile, contents) != ListFileRead::contents) {
      return std::nullopt;
    }
    if (recalled_) return *recalled_;
    std::optional<std::string> identifier = bundleIdentifierFromPropertyList(contents);
    if (readStatus_) known_.remember(*readStatus_, root_.credentials(), identifier, lookedAt_);
    return identifier;
  }

 private:
  // Reads one file of a bundle, of at most kMaxInfoPlistBytes and at most what is left of the
  // budget, as the opener's process sees it and as far as it could read it; the bytes read are
  // spent. A file that grows past the limit while being read is refused like one that was too
  // large. A list known at the status that the look shows, with these rights, is not read: its
  // identifier is recalled, and its size spent, as the read would have.
  ListFileRead readList(const std::string& path, std::string& contents) {
    recalled_.reset();
    readStatus_.reset();
    // Before the look: a change after it shows a later time than this.
    ::clock_gettime(CLOCK_REALTIME, &lookedAt_);
    FileDescriptor location;
    struct statx status {};
    const PathOpener::FileRead found =
        root_.lookAtRegularFile(path, budget_.listByteLimit(), location, status);
    if (found != PathOpener::FileRead::contents) return listFileRead(found);
    const std::optional<ListFileStatus> listStatus = listFileStatus(status);
    if (listStatus) {
      recalled_ = known_.recall(*listStatus, root_.credentials());
      if (recalled_) {
        budget_.spendBytes(static_cast<std::size_t>(listStatus->size));
        return ListFileRead::contents;
      }
    }
    std::size_t bytesRead = 0;
    const PathOpener::FileRead read =
        root_.readLookedAt(location, status, budget_.listByteLimit(), contents, bytesRead);
    budget_.spendBytes(bytesRead);
    // Only a list read whole at the size the look showed is what that status stands for.
    if (read == PathOpener::FileRead::contents && listStatus && bytesRead == listStatus->size) {
      readStatus_ = listStatus;
    }
    return listFileRead(read);
  }

  std::string directory_;
  const PathOpener& root_;
  BundleBudget& budget_;
  KnownBundleLists& known_;
  // Of the last list read: what was known of it, or the status it was read at, and when it was
  // looked at.
  std::optional<std::optional<std::string>> recalled_;
  std::optional<ListFileStatus> readStatus_;
  timespec lookedAt_{};
};

}  // namespace

std::unique_ptr<Bundle> PlistBundles::openBundle(const std::string& directoryPath) {
  // Every examined directory counts: each walks a path the process chose.
  if (!budget_.takeBundle()) return nullptr;
  return std::make_unique<PlistBundle>(directoryPath, root_, budget_, known_);
}

}  // namespace audiosnap
