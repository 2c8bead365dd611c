/*
 * Reads a good snapshot line and one without its processes, and returns 0 only if the pid and the
 * error text come back as expected.
 */
#include <records/snapshot_reader.h>

#include <cstdio>

int main() {
  const audiosnap::SnapshotReading good = audiosnap::readSnapshotLine(
      R"({"timestamp":7,"processes":[{"pid":3,"bundleId":"b","isRunningInput":true}]})");
  const audiosnap::SnapshotReading bad = audiosnap::readSnapshotLine(R"({"timestamp":7})");
  if (!good.snapshot || good.snapshot->processes().at(0).pid() != 3) return 1;
  if (bad.snapshot || bad.error.describe() != "processes: missing") return 1;
  std::puts("ok");
  return 0;
}
