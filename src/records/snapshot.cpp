#include "records/snapshot.h"

#include "records/json_writer.h"

namespace audiosnap {

bool ProcessSnapshot::encode(JsonWriter& writer) const {
  return writer.beginObject() && writer.writeInt32(CodingKeys::pid, pid_) &&
         writer.writeText(CodingKeys::bundleId, bundleId_) &&
         writer.writeOptionalText(CodingKeys::owningBundleId, owningBundleId_) &&
         writer.writeBool(CodingKeys::isRunningInput, isRunningInput_) && writer.endObject();
}

bool Snapshot::encode(JsonWriter& writer) const {
  return writer.beginObject() && writer.writeInt64(CodingKeys::timestamp, timestamp_) &&
         writer.writeList(CodingKeys::processes, processes_) && writer.endObject();
}

std::optional<std::string> encodeJson(const Snapshot& snapshot) {
  JsonWriter writer;
  if (!snapshot.encode(writer)) return std::nullopt;
  return writer.takeOutput();
}

}  // namespace audiosnap
