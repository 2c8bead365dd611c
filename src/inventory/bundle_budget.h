#pragma once

#include <algorithm>
#include <cstddef>

#include "inventory/bundle_info_list.h"

namespace audiosnap {

// The owner lookup examines the `*.app` directories on a recording process's path from the
// outermost inward until one yields an identifier, and that path is the process's to choose: 673
// nested bundles fit in it, each with an Info.plist of up to kMaxInfoPlistBytes (hard links of one
// costly list) and each opened through a path of up to 4 kB. Left alone, that costs over a second
// of the poll for one process. So one lookup opens at most kMaxBundlesPerOwnerLookup bundles and
// reads at most kMaxInfoPlistBytesPerOwnerLookup of their lists; a bundle beyond that does not
// open, as a missing one does, and a list that does not fit in what is left is not read. Spent
// from the outside in, the bound never costs the outermost bundle that it reaches: real
// applications answer at their own bundle, the first one opened, and only a path built with more
// than the bound's share of bundles or bytes before its first identifier loses its owner. Each
// process's view of its files has a budget of its own, so such a process takes nothing from the
// lookups of the others in the same poll. The bound is the lookup's, the same on every platform.
constexpr std::size_t kMaxBundlesPerOwnerLookup = 16;
constexpr std::size_t kMaxInfoPlistBytesPerOwnerLookup = 4 * kMaxInfoPlistBytes;

class BundleBudget {
 public:
  void renew() { *this = BundleBudget(); }

  // False once the lookup has opened its share of bundles.
  bool takeBundle() {
    if (bundlesLeft_ == 0) return false;
    --bundlesLeft_;
    return true;
  }

  std::size_t bytesLeft() const { return bytesLeft_; }
  // The most that the next list read may take: a list's own bound, or what is left.
  std::size_t listByteLimit() const { return std::min(kMaxInfoPlistBytes, bytesLeft_); }
  void spendBytes(std::size_t bytes) { bytesLeft_ -= std::min(bytes, bytesLeft_); }

 private:
  std::size_t bundlesLeft_ = kMaxBundlesPerOwnerLookup;
  std::size_t bytesLeft_ = kMaxInfoPlistBytesPerOwnerLookup;
};

}  // namespace audiosnap
