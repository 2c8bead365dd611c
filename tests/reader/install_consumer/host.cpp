/*
 * Reads snapshot lines, then compares one pair both directly and through changes_between, and
 * exits with 0 only when both give the expected line.
 */
#include <audiosnap/records/snapshot_changes.h>
#include <audiosnap/records/snapshot_reader.h>

#include <cstdio>
#include <string>

#include "plugin.h"

int main() {
  const audiosnap::SnapshotReading good = audiosnap::readSnapshotLine(
      R"({"timestamp":7,"processes":[{"pid":3,"bundleId":"b","isRunningInput":true}]})");
  const audiosnap::SnapshotReading bad = audiosnap::readSnapshotLine(R"({"timestamp":7})");
  // The snapshot is tested before it is dereferenced, and the order of the operands matters.
  if (!good.snapshot || good.snapshot->processes().at(0).pid() != 3) return 1;
  if (bad.snapshot || bad.error.describe() != "processes: missing") return 1;

  // The same comparison in the host and in the shared library.
  const char* before = R"({"timestamp":7,"processes":[{"pid":3,"bundleId":"b",)"
                       R"("owningBundleId":"B","isRunningInput":true}]})";
  const char* after = R"({"timestamp":8,"processes":[{"pid":3,"bundleId":"b",)"
                      R"("isRunningInput":false}]})";
  const auto changes = audiosnap::snapshotChanges(*audiosnap::readSnapshotLine(before).snapshot,
                                                  *audiosnap::readSnapshotLine(after).snapshot);
  if (changes.size() != 1 || !changes[0].changes().contains(audiosnap::Change::stopped)) return 1;
  char lines[512];
  if (changes_between(before, after, lines, sizeof lines) < 0) return 1;
  // The owner B comes from the earlier line, since the later one names none.
  const std::string expected = R"({"timestamp":8,"pid":3,"bundleId":"b","owningBundleId":"B",)"
                               R"("isRunningInput":false,"changes":["stopped"]})"
                               "\n";
  // Since expected is a std::string, this compares the text in the buffer, not addresses.
  // encodeJson ends its text without a line feed, so one is added.
  if (lines != expected || *audiosnap::encodeJson(changes[0]) + "\n" != expected) return 1;
  std::puts("ok");
  return 0;
}
