#pragma once

#include <memory>
#include <string>

#include "inventory/bundle_budget.h"
#include "inventory/process_files.h"
#include "platform/linux/known_bundle_lists.h"
#include "platform/linux/path_opener.h"
#include "property_list/property_list.h"

namespace audiosnap {

// Bundles as directories with an Info.plist, the one that readBundleInfoList chooses
// (inventory/bundle_info_list.h). Paths open in `root`, the view of one process's
// files; what is opened and read is spent from `budget`, that view's. A list that `known` holds
// at the status and with the rights of this look is not read again, but spent as if it were.
class PlistBundles final {
 public:
  PlistBundles(const PathOpener& root, BundleBudget& budget, KnownBundleLists& known)
      : root_(root), budget_(budget), known_(known) {}

  // A bundle opens at any path while the budget lasts, and its lists are looked for when its
  // identifier is asked: opening the directory first would walk its path once more only to learn
  // what looking for the list learns too. One without a readable, well-formed Info.plist that
  // fits in what is left of the budget, a missing directory's included, has no identifier.
  std::unique_ptr<Bundle> openBundle(const std::string& directoryPath);

 private:
  const PathOpener& root_;
  BundleBudget& budget_;
  KnownBundleLists& known_;
};

}  // namespace audiosnap
