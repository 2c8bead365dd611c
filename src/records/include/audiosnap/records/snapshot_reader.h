#pragma once

#include <optional>
#include <string_view>

#include "read_error.h"
#include "snapshot.h"

namespace audiosnap {

// The outcome of reading one line: a whole Snapshot, or why there is none.
struct SnapshotReading {
  std::optional<Snapshot> snapshot;
  ReadError error;  // kind none exactly when `snapshot` is present
};

// Reads one line of the tool's output, with or without its line feed, back into a Snapshot.
// The line must hold exactly one JSON object (white space around it is allowed) with a
// "timestamp" (signed 64-bit integer) and a "processes" array of objects, each with "pid" (signed
// 32-bit integer), "bundleId" (string), "isRunningInput" (boolean) and optionally
// "owningBundleId" (string; null or missing means absent). Other members are ignored; a
// repeated member of a record refuses the line. A line that is not JSON at all reports its
// syntax error, even when a member before that point was wrong too.
SnapshotReading readSnapshotLine(std::string_view line);

// The syntax error in `text` when it is not exactly one JSON value with optional white space
// around it, by the same rules (and nesting limit) as readSnapshotLine.
std::optional<ReadError> findJsonSyntaxError(std::string_view text);

}  // namespace audiosnap
