// Any bytes as one line: the reader never crashes, hangs or leaks; its syntax verdict is the same
// as the plain JSON check's; and a line that reads writes back to a line that reads to the same
// fields, which then writes back to itself.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/snapshot_reader.h"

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
}

}  // namespace
}  // namespace audiosnap

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  audiosnap::readOneLine(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
