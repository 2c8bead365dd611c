#include "audiosnap/records/snapshot_changes.h"

#include <algorithm>
#include <cstddef>

#include "records/json_writer.h"

namespace audiosnap {

std::string_view changeText(Change change) {
  switch (change) {
    case Change::started:
      return "started";
    case Change::stopped:
      return "stopped";
    case Change::appeared:
      return "appeared";
    case Change::gone:
      return "gone";
    case Change::owner:
      return "owner";
  }
  return "owner";
}

bool ProcessChange::encode(JsonWriter& writer) const {
  std::array<std::string_view, kChanges.size()> words;
  std::size_t count = 0;
  for (const Change change : kChanges) {
    if (changes_.contains(change)) words[count++] = changeText(change);
  }
  return writer.beginObject() && writer.writeInt64(CodingKeys::timestamp, timestamp_) &&
         writer.writeInt32(CodingKeys::pid, pid_) &&
         writer.writeText(CodingKeys::bundleId, bundleId_) &&
         writer.writeOptionalText(CodingKeys::owningBundleId, owningBundleId_) &&
         writer.writeBool(CodingKeys::isRunningInput, isRunningInput_) &&
         writer.writeWordList(CodingKeys::changes,
                              std::span<const std::string_view>(words.data(), count)) &&
         writer.endObject();
}

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The positions of a snapshot's processes ordered by pid and bundle identifier; of a process
// listed more than once only the first listing is kept.
std::vector<std::size_t> byIdentity(const std::vector<ProcessSnapshot>& processes) {
  std::vector<std::size_t> order(processes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto before = [&](std::size_t a, std::size_t b) {
    const ProcessSnapshot& x = processes[a];
    const ProcessSnapshot& y = processes[b];
    if (x.pid() != y.pid()) return x.pid() < y.pid();
    return x.bundleId() < y.bundleId();
  };
  std::stable_sort(order.begin(), order.end(), before);
  const auto same = [&](std::size_t a, std::size_t b) { return !before(a, b) && !before(b, a); };
  order.erase(std::unique(order.begin(), order.end(), same), order.end());
  return order;
}

// -1, 0 or 1 as the identity of `x` orders before, with or after that of `y`.
int compareIdentity(const ProcessSnapshot& x, const ProcessSnapshot& y) {
  if (x.pid() != y.pid()) return x.pid() < y.pid() ? -1 : 1;
  const int texts = x.bundleId().compare(y.bundleId());
  return texts < 0 ? -1 : (texts > 0 ? 1 : 0);
}

// Whether the two lists hold the same processes in the same order and in the same state, as from
// one poll to the next of a tool that saw nothing change: then there is no change, and no need to
// order them. A process listed twice is listed twice in both, each listing unchanged, so its first
// listing is unchanged too.
bool sameInOrder(const std::vector<ProcessSnapshot>& a, const std::vector<ProcessSnapshot>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].pid() != b[i].pid() || a[i].isRunningInput() != b[i].isRunningInput() ||
        a[i].bundleId() != b[i].bundleId() || a[i].owningBundleId() != b[i].owningBundleId())
      return false;
  }
  return true;
}

// What changed for one process listed in both snapshots.
ChangeSet changesOf(const ProcessSnapshot& before, const ProcessSnapshot& now) {
  ChangeSet changes;
  if (!before.isRunningInput() && now.isRunningInput()) changes.add(Change::started);
  if (before.isRunningInput() && !now.isRunningInput()) changes.add(Change::stopped);
  if (before.isRunningInput() && now.isRunningInput() &&
      before.owningBundleId() != now.owningBundleId())
    changes.add(Change::owner);
  return changes;
}

ProcessChange stoppedOrGone(std::int64_t timestamp, const ProcessSnapshot& before,
                            ChangeSet changes) {
  return ProcessChange(timestamp, before.pid(), before.bundleId(), before.owningBundleId(), false,
                       changes);
}

}  // namespace

Snapshot emptySnapshot() {
  return Snapshot(0, {});
}

std::vector<ProcessChange> snapshotChanges(const Snapshot& previous, const Snapshot& current) {
  const std::vector<ProcessSnapshot>& before = previous.processes();
  const std::vector<ProcessSnapshot>& now = current.processes();
  const std::int64_t timestamp = current.timestamp();
  std::vector<ProcessChange> changes;

  const auto changeOf = [&](const ProcessSnapshot* was, const ProcessSnapshot& is) {
    ChangeSet set;
    if (was == nullptr) {
      set.add(Change::appeared);
      if (is.isRunningInput()) set.add(Change::started);
      changes.emplace_back(timestamp, is.pid(), is.bundleId(), is.owningBundleId(),
                           is.isRunningInput(), set);
      return;
    }
    set = changesOf(*was, is);
    if (set.empty()) return;
    // A process that stopped keeps the owner of the recording that ended; the tool looks an
    // owner up only for a process that runs input.
    if (set.contains(Change::stopped)) {
      changes.push_back(stoppedOrGone(timestamp, *was, set));
    } else {
      changes.emplace_back(timestamp, is.pid(), is.bundleId(), is.owningBundleId(),
                           is.isRunningInput(), set);
    }
  };

  if (sameInOrder(before, now)) return changes;

  const std::vector<std::size_t> beforeOrder = byIdentity(before);
  const std::vector<std::size_t> nowOrder = byIdentity(now);
  // For each listing of `now`: the listing of `before` of the same process, kNone for a new
  // process, and nothing for a repeat. For each listing of `before`: whether it went away.
  std::vector<std::size_t> match(now.size(), kNone);
  std::vector<bool> kept(now.size(), false);
  std::vector<bool> gone(before.size(), false);
  std::size_t b = 0;
  std::size_t n = 0;
  while (b < beforeOrder.size() || n < nowOrder.size()) {
    const int order = b == beforeOrder.size() ? 1
                      : n == nowOrder.size()
                          ? -1
                          : compareIdentity(before[beforeOrder[b]], now[nowOrder[n]]);
    if (order < 0) {
      gone[beforeOrder[b++]] = true;
    } else if (order > 0) {
      kept[nowOrder[n++]] = true;
    } else {
      kept[nowOrder[n]] = true;
      match[nowOrder[n++]] = beforeOrder[b++];
    }
  }

  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!gone[i]) continue;
    ChangeSet set;
    if (before[i].isRunningInput()) set.add(Change::stopped);
    set.add(Change::gone);
    changes.push_back(stoppedOrGone(timestamp, before[i], set));
  }
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (kept[i]) changeOf(match[i] == kNone ? nullptr : &before[match[i]], now[i]);
  }
  return changes;
}

namespace {

// Every member's name, punctuation and number at its widest and every word, and each text at six
// bytes of output per byte of text.
std::size_t widestJsonLength(const ProcessChange& change) {
  constexpr std::size_t kFrame = 160;
  constexpr std::size_t kWidestEscape = 6;
  const std::size_t texts =
      change.bundleId().size() + (change.owningBundleId() ? change.owningBundleId()->size() : 0);
  return kFrame + kWidestEscape * texts;
}

}  // namespace

std::optional<std::string> encodeJson(const ProcessChange& change) {
  JsonWriter writer;
  writer.reserve(widestJsonLength(change));
  if (!change.encode(writer)) return std::nullopt;
  return writer.copyOutput();
}

}  // namespace audiosnap
