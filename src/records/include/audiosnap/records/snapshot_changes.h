#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding_keys.h"
#include "snapshot.h"

namespace audiosnap {

class JsonWriter;

// What can happen to one process from one snapshot to the next. A process is its pid and its
// bundle identifier together: a pid that comes back under another bundle identifier is another
// process. The full text of each word is in audiosnap-read(1).
enum class Change {
  started,   // running input now, and not before (a process that appears running input too)
  stopped,   // ran input before, and not now (a process that goes away running input too)
  appeared,  // listed now, and not before
  gone,      // listed before, and not now
  owner,     // running input before and now, under another owner (found, lost or another)
};
inline constexpr std::array<Change, 5> kChanges{Change::started, Change::stopped, Change::appeared,
                                                Change::gone, Change::owner};

// The changes of one process in one snapshot; a line lists them in the order of Change.
class ChangeSet {
 public:
  constexpr ChangeSet() = default;

  constexpr void add(Change change) { bits_ |= bit(change); }
  constexpr bool contains(Change change) const { return (bits_ & bit(change)) != 0; }
  constexpr bool empty() const { return bits_ == 0; }
  constexpr bool operator==(const ChangeSet&) const = default;

 private:
  static constexpr unsigned bit(Change change) { return 1u << static_cast<unsigned>(change); }
  unsigned bits_ = 0;
};

// "started", "stopped", "appeared", "gone", "owner".
std::string_view changeText(Change change);

// One process whose state differs between two snapshots: the later snapshot's timestamp, the
// process as it is after the change and what changed. A process that stopped or went away is
// not running input; it keeps the owner it had, so that a host learns whose recording ended.
class ProcessChange {
 public:
  enum class CodingKeys { timestamp, pid, bundleId, owningBundleId, isRunningInput, changes };

  ProcessChange(std::int64_t timestamp, std::int32_t pid, std::string bundleId,
                std::optional<std::string> owningBundleId, bool isRunningInput, ChangeSet changes)
      : timestamp_(timestamp),
        pid_(pid),
        bundleId_(std::move(bundleId)),
        owningBundleId_(std::move(owningBundleId)),
        isRunningInput_(isRunningInput),
        changes_(changes) {}

  std::int64_t timestamp() const { return timestamp_; }
  std::int32_t pid() const { return pid_; }
  const std::string& bundleId() const { return bundleId_; }
  const std::optional<std::string>& owningBundleId() const { return owningBundleId_; }
  bool isRunningInput() const { return isRunningInput_; }
  ChangeSet changes() const { return changes_; }

  bool operator==(const ProcessChange&) const = default;

  // Fails only when the writer fails.
  [[nodiscard]] bool encode(JsonWriter& writer) const;

 private:
  std::int64_t timestamp_;
  std::int32_t pid_;
  std::string bundleId_;
  std::optional<std::string> owningBundleId_;
  bool isRunningInput_;
  ChangeSet changes_;
};

template <>
struct CodingKeyTexts<ProcessChange::CodingKeys> {
  static constexpr std::array<std::string_view, 6> texts{
      "timestamp", "pid", "bundleId", "owningBundleId", "isRunningInput", "changes"};
};

// The processes whose state differs from `previous` to `current`, one entry each: first those
// of `previous` that are not in `current` (in the order of `previous`), then those of `current`
// that appeared or changed (in the order of `current`). Equal snapshots give no change; the
// first snapshot of a stream is compared with an empty one, so every process in it appears. A
// process listed twice in one snapshot counts once, as first listed. Time and memory grow as
// n log n in the number of processes, whatever the snapshots hold.
std::vector<ProcessChange> snapshotChanges(const Snapshot& previous, const Snapshot& current);

// The snapshot to compare the first one of a stream with: no processes, timestamp 0.
Snapshot emptySnapshot();

// The compact JSON object of one change, as audiosnap-read --changes writes it, or none when it
// cannot be written (a text that is not valid UTF-8).
std::optional<std::string> encodeJson(const ProcessChange& change);

}  // namespace audiosnap
