/*
 * Turns a snapshot into one line of JSON and reads it back. For writing, encodeJson sizes the
 * buffer, then Snapshot::encode writes its members and reaches each process through writeList.
 * Reading mirrors this: readRecord opens an object and hands its reader to decode, and readList
 * does the same for each process. Each decode asks for members in the order its encode writes
 * them, which keeps the read to one pass.
 */
#include "audiosnap/records/snapshot.h"

#include "records/json_writer.h"
#include "records/keyed_reader.h"

namespace audiosnap {

// The chain stops at the first failure and leaves an unfinished object in the writer, which
// encodeJson then drops.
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

// Members go into locals first, so a failed read makes no record; readRecord checks the leftover
// members afterwards.
std::optional<ProcessSnapshot> ProcessSnapshot::decode(KeyedReader<CodingKeys>& reader) {
  std::int32_t pid = 0;
  std::string bundleId;
  std::optional<std::string> owningBundleId;
  bool isRunningInput = false;
  if (!reader.readInt32(CodingKeys::pid, pid) || !reader.readText(CodingKeys::bundleId, bundleId) ||
      !reader.readOptionalText(CodingKeys::owningBundleId, owningBundleId) ||
      !reader.readBool(CodingKeys::isRunningInput, isRunningInput))
    return std::nullopt;
  return std::optional<ProcessSnapshot>(std::in_place, pid, std::move(bundleId),
                                        std::move(owningBundleId), isRunningInput);
}

std::optional<Snapshot> Snapshot::decode(KeyedReader<CodingKeys>& reader) {
  std::int64_t timestamp = 0;
  std::vector<ProcessSnapshot> processes;
  if (!reader.readInt64(CodingKeys::timestamp, timestamp) ||
      !reader.readList(CodingKeys::processes, processes))
    return std::nullopt;
  return std::optional<Snapshot>(std::in_place, timestamp, std::move(processes));
}

namespace {

// The most room the writer can ask for while writing the snapshot: every member's name,
// punctuation and number at its widest, and each text at six bytes of output per byte of text.
std::size_t widestLength(const Snapshot& snapshot) {
  constexpr std::size_t kSnapshotFrame = 64;
  constexpr std::size_t kProcessFrame = 96;
  constexpr std::size_t kWidestEscape = 6;
  std::size_t bound = kSnapshotFrame;
  for (const ProcessSnapshot& process : snapshot.processes()) {
    const std::size_t texts = process.bundleId().size() +
                              (process.owningBundleId() ? process.owningBundleId()->size() : 0);
    // Texts of 20 and 10 bytes add 96 + 6 * 30 = 276, so a snapshot of that one process reserves
    // 340.
    bound += kProcessFrame + kWidestEscape * texts;
  }
  return bound;
}

}  // namespace

std::optional<std::string> encodeJson(const Snapshot& snapshot) {
  JsonWriter writer;
  writer.reserve(widestLength(snapshot));
  if (!snapshot.encode(writer)) return std::nullopt;
  return writer.copyOutput();
}

}  // namespace audiosnap
