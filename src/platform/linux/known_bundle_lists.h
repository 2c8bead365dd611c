#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/bundle_budget.h"
#include "platform/linux/recorder_rights.h"

namespace audiosnap {

// A bundle list as a look at it before it is read shows it: the file, the mount through which
// the tool reached it, and what the kernel changes with every change to its contents, its
// permissions or its owners (size, modification and change times, mode, uid, gid).
struct ListFileStatus {
  std::uint64_t mount = 0;
  FileIdentity file{};
  std::uint64_t size = 0;
  std::int64_t modifiedSeconds = 0;
  std::uint32_t modifiedNanoseconds = 0;
  std::int64_t changedSeconds = 0;
  std::uint32_t changedNanoseconds = 0;
  std::uint32_t mode = 0;
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  bool operator==(const ListFileStatus&) const = default;
};

// What statx showed of a file, as a ListFileStatus; none without the mount id (before Linux 5.8),
// without which two mounts of one file, whose permissions may map its owners differently, could
// not be told apart.
std::optional<ListFileStatus> listFileStatus(const struct statx& status);

// The identifiers that the bundle lists read before gave, kept across owner lookups and polls
// while each file is provably what it was when it was read, so that a steady poll neither reads
// nor parses a list again.
//
// A list is known again only at the same status and with the same rights: the kernel changes
// its change time with every write, chmod, chown or ACL, and whether a read with given rights is
// allowed depends on nothing else of the file (the mount decides how its owners map). Times are
// kept in ticks of the file system's clock, so a list is remembered only once its last change lies
// more than kSettledAfterSeconds before the look at it: another change within the tick of the last
// one would show the same times, and by then a new change has later ones.
class KnownBundleLists {
 public:
  // FAT keeps its times to 2 seconds, the coarsest of the file systems Linux mounts.
  static constexpr std::int64_t kSettledAfterSeconds = 2;
  // Room for the lists of four recorders' lookups, each of which reads at most its share.
  static constexpr std::size_t kMaxLists = 4 * kMaxBundlesPerOwnerLookup;
  // Rights with more groups than this are not kept with a list, to keep each entry small.
  static constexpr std::size_t kMaxGroupsKept = 64;

  // What the list at `status` gave when it was read with `rights`: its identifier, or none when
  // it had none. Not known when it was not read at this status with these rights.
  std::optional<std::optional<std::string>> recall(const ListFileStatus& status,
                                                   const std::optional<Credentials>& rights);

  // Keeps what the list at `status`, read with `rights` after `lookedAt` (the wall clock read
  // before the look that gave `status`), gave, if it had settled by then.
  void remember(const ListFileStatus& status, const std::optional<Credentials>& rights,
                const std::optional<std::string>& identifier, const timespec& lookedAt);

 private:
  struct List {
    ListFileStatus status;
    std::optional<Credentials> rights;
    std::optional<std::string> identifier;
    std::uint64_t lastUsed = 0;
  };

  std::vector<List> lists_;
  std::uint64_t uses_ = 0;
};

}  // namespace audiosnap
