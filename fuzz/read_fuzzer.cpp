// Any bytes as one line: the reader never crashes, hangs or leaks; its syntax verdict is the same
// as the plain JSON check's; and a line that reads writes back to a line that reads to the same
// fields, which then writes back to itself. Its snapshot compared with itself in another order
// gives no change, and with every process's input turned over gives one line per process, each
// started or stopped, whatever the line lists twice.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "audiosnap/records/snapshot_changes.h"
#include "audiosnap/records/snapshot_reader.h"

namespace audiosnap {
namespace {

bool sameFields(const Snapshot& a, const Snapshot& b) {
  if (a.timestamp() != b.timestamp() || a.processes().size() != b.processes().size()) return false;
  for (std::size_t i = 0; i < a.processes().size(); ++i) {
    const ProcessSnapshot& x = a.processes()[i];
    const ProcessSnapshot& y = b.processes()[i];
    if (x.pid() != y.pid() || x.bundleId() != y.bundleId() ||
        x.owningBundleId() != y.owningBundleId() || x.isRunningInput() != y.isRunningInput())
      return false;
  }
  return true;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void checkChanges(const Snapshot& snapshot) {
  std::set<std::pair<std::int32_t, std::string>> identities;
  // A process listed twice counts as first listed; reversing the list would change which
  // listing is first, so the other orders keep the first listings first.
  std::vector<ProcessSnapshot> firsts;
  std::vector<ProcessSnapshot> repeats;
  std::vector<ProcessSnapshot> turned;
  for (const ProcessSnapshot& process : snapshot.processes()) {
    const bool first = identities.emplace(process.pid(), process.bundleId()).second;
    (first ? firsts : repeats).push_back(process);
    if (first) {
      turned.emplace_back(process.pid(), process.bundleId(), process.owningBundleId(),
                          !process.isRunningInput());
    }
  }
  std::reverse(firsts.begin(), firsts.end());
  firsts.insert(firsts.end(), repeats.begin(), repeats.end());
  check(snapshotChanges(snapshot, snapshot).empty());
  check(snapshotChanges(snapshot, Snapshot(snapshot.timestamp(), firsts)).empty());
  const std::vector<ProcessChange> changes =
      snapshotChanges(snapshot, Snapshot(snapshot.timestamp(), turned));
  check(changes.size() == identities.size());
  for (const ProcessChange& change : changes) {
    check(change.changes().contains(Change::started) != change.changes().contains(Change::stopped));
    check(!change.changes().contains(Change::appeared) && !change.changes().contains(Change::gone));
    check(encodeJson(change).has_value());
  }
  check(snapshotChanges(emptySnapshot(), snapshot).size() == identities.size());
}

void readOneLine(std::string_view line) {
  const SnapshotReading reading = readSnapshotLine(line);
  const bool isJson = !findJsonSyntaxError(line).has_value();
  check(isJson == (reading.error.kind != ReadError::Kind::syntax));
  check(reading.snapshot.has_value() == (reading.error.kind == ReadError::Kind::none));
  if (!reading.snapshot.has_value()) {
    check(!reading.error.describe().empty());
    return;
  }
  const std::optional<std::string> written = encodeJson(*reading.snapshot);
  check(written.has_value());
  check(written->find('\n') == std::string::npos);
  const SnapshotReading again = readSnapshotLine(*written);
  check(again.snapshot.has_value());
  check(sameFields(*reading.snapshot, *again.snapshot));
  check(encodeJson(*again.snapshot) == written);
  checkChanges(*reading.snapshot);
}

}  // namespace
}  // namespace audiosnap

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  audiosnap::readOneLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
