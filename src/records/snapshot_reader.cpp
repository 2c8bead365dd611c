#include "audiosnap/records/snapshot_reader.h"

#include "records/keyed_reader.h"

namespace audiosnap {

SnapshotReading readSnapshotLine(std::string_view line) {
  SnapshotReading reading;
  JsonReader json(line);
  std::optional<Snapshot> snapshot = readRecord<Snapshot>(json);
  if (snapshot.has_value() && json.finishText()) {
    reading.snapshot = std::move(snapshot);
    return reading;
  }
  // The read stops at the first bad member, so the rest of the line is still unchecked: a line
  // that is not JSON is reported as such, whatever its members.
  if (json.error().kind == ReadError::Kind::member) {
    if (std::optional<ReadError> syntax = findJsonSyntaxError(line)) {
      reading.error = std::move(*syntax);
      return reading;
    }
  }
  reading.error = std::move(json.error());
  return reading;
}

std::optional<ReadError> findJsonSyntaxError(std::string_view text) {
  JsonReader json(text);
  if (json.skipValue() && json.finishText()) return std::nullopt;
  return std::move(json.error());
}

}  // namespace audiosnap
