#include "platform/linux/plist_bundles.h"

#include "inventory/bundle_info_list.h"
#include "property_list/property_list.h"

namespace audiosnap {
namespace {

// Reads one file of a bundle, of at most kMaxInfoPlistBytes and at most what is left of the
// budget, as the opener's process sees it and as far as it could read it; the bytes
// read are spent. A file that grows past the limit while being read is refused like one that was
// too large.
ListFileRead readSmallFile(const PathOpener& root, BundleBudget& budget, const std::string& path,
                           std::string& contents) {
  std::size_t bytesRead = 0;
  const PathOpener::FileRead read =
      root.readRegularFile(path, budget.listByteLimit(), contents, bytesRead);
  budget.spendBytes(bytesRead);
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
  PlistBundle(std::string directoryPath, const PathOpener& root, BundleBudget& budget)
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
  const PathOpener& root_;
  BundleBudget& budget_;
};

}  // namespace

std::unique_ptr<Bundle> PlistBundles::openBundle(const std::string& directoryPath) {
  // Every examined directory counts: each walks a path the process chose.
  if (!budget_.takeBundle()) return nullptr;
  return std::make_unique<PlistBundle>(directoryPath, root_, budget_);
}

}  // namespace audiosnap
