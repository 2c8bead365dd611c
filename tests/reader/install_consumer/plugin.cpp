/*
 * Reads two snapshot lines, encodes the changes between them and copies the result out only once
 * all of it is known to fit.
 */
#include "plugin.h"

#include <audiosnap/records/snapshot_changes.h>
#include <audiosnap/records/snapshot_reader.h>

#include <cstring>
#include <string>

int changes_between(const char* before, const char* after, char* out, int capacity) {
  const audiosnap::SnapshotReading first = audiosnap::readSnapshotLine(before);
  const audiosnap::SnapshotReading second = audiosnap::readSnapshotLine(after);
  if (!first.snapshot || !second.snapshot) return -1;
  std::string lines;
  for (const audiosnap::ProcessChange& change :
       audiosnap::snapshotChanges(*first.snapshot, *second.snapshot)) {
    const std::optional<std::string> line = audiosnap::encodeJson(change);
    if (!line) return -1;
    lines.append(*line).push_back('\n');
  }
  // Equality is refused too, because the final zero byte needs room: 10 bytes of lines need a
  // capacity of 11.
  if (lines.size() >= static_cast<std::size_t>(capacity)) return -1;
  std::memcpy(out, lines.c_str(), lines.size() + 1);
  return static_cast<int>(lines.size());
}
