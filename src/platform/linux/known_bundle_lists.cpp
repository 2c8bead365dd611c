/*
 * Keeps a small cache of what bundle lists gave, searched linearly and keyed by a file's full
 * status together with the rights it was read with. A counter that goes up with each hit and each
 * store orders the entries by use, and when the cache is full the least recently used one makes
 * room. Whether an entry may be stored at all depends on how old the file's times were at the
 * look.
 */
#include "platform/linux/known_bundle_lists.h"

#include <sys/sysmacros.h>

#include <algorithm>

namespace audiosnap {
namespace {

// Whether a time the file system keeps lies more than kSettledAfterSeconds before `lookedAt`.
bool settledBefore(std::int64_t seconds, std::uint32_t nanoseconds, const timespec& lookedAt) {
  // For a look at 100.5 s, before is 98: a time of 98.4 s has settled, while 98.5 s has not, as
  // the comparison is strict.
  const std::int64_t before =
      static_cast<std::int64_t>(lookedAt.tv_sec) - KnownBundleLists::kSettledAfterSeconds;
  return seconds < before ||
         (seconds == before && static_cast<long>(nanoseconds) < lookedAt.tv_nsec);
}

}  // namespace

std::optional<ListFileStatus> listFileStatus(const struct statx& status) {
  constexpr unsigned kWanted = STATX_BASIC_STATS | STATX_MNT_ID;
  if ((status.stx_mask & kWanted) != kWanted) return std::nullopt;
  return ListFileStatus{status.stx_mnt_id,
                        {::makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino},
                        status.stx_size,
                        status.stx_mtime.tv_sec,
                        status.stx_mtime.tv_nsec,
                        status.stx_ctime.tv_sec,
                        status.stx_ctime.tv_nsec,
                        status.stx_mode,
                        status.stx_uid,
                        status.stx_gid};
}

// The outer optional tells whether the list is known, the inner one whether it had an identifier;
// callers must not merge the two.
std::optional<std::optional<std::string>> KnownBundleLists::recall(
    const ListFileStatus& status, const std::optional<Credentials>& rights) {
  for (List& list : lists_) {
    if (list.status == status && list.rights == rights) {
      list.lastUsed = ++uses_;
      return list.identifier;
    }
  }
  return std::nullopt;
}

void KnownBundleLists::remember(const ListFileStatus& status,
                                const std::optional<Credentials>& rights,
                                const std::optional<std::string>& identifier,
                                const timespec& lookedAt) {
  // Both times must have settled. On this return an older entry for the file stays, but recall
  // passes over it while the status differs.
  if (!settledBefore(status.modifiedSeconds, status.modifiedNanoseconds, lookedAt) ||
      !settledBefore(status.changedSeconds, status.changedNanoseconds, lookedAt) ||
      (rights && rights->groups.size() > kMaxGroupsKept)) {
    return;
  }
  // What was known of the file at another status, or with these rights, is stale or replaced.
  const auto sameFile = std::find_if(lists_.begin(), lists_.end(), [&](const List& list) {
    // Size, times, mode and owners are left out on purpose, so that a changed file reuses its slot
    // instead of filling the cache with outdated entries.
    return list.status.mount == status.mount && list.status.file == status.file &&
           list.rights == rights;
  });
  List* slot = nullptr;
  if (sameFile != lists_.end()) {
    slot = &*sameFile;
  } else if (lists_.size() < kMaxLists) {
    slot = &lists_.emplace_back();
  } else {
    slot = &*std::min_element(lists_.begin(), lists_.end(),
                              [](const List& a, const List& b) { return a.lastUsed < b.lastUsed; });
  }
  *slot = List{status, rights, identifier, ++uses_};
}

}  // namespace audiosnap
