#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coding_keys.h"
#include "process_snapshot.h"

namespace audiosnap {

// One poll: its wall-clock time in milliseconds since the Unix epoch and the processes it found,
// in the order the audio service listed them.
class Snapshot {
 public:
  enum class CodingKeys { timestamp, processes };

  Snapshot(std::int64_t timestamp, std::vector<ProcessSnapshot> processes)
      : timestamp_(timestamp), processes_(std::move(processes)) {}

  std::int64_t timestamp() const { return timestamp_; }
  const std::vector<ProcessSnapshot>& processes() const { return processes_; }

  [[nodiscard]] bool encode(JsonWriter& writer) const;

  // Reads the members in the order encode writes them; see ProcessSnapshot::decode.
  static std::optional<Snapshot> decode(KeyedReader<CodingKeys>& reader);

 private:
  std::int64_t timestamp_;
  std::vector<ProcessSnapshot> processes_;
};

template <>
struct CodingKeyTexts<Snapshot::CodingKeys> {
  static constexpr std::array<std::string_view, 2> texts{"timestamp", "processes"};
};

// The compact JSON object of one snapshot, or none when it cannot be written (a text that is not
// valid UTF-8).
std::optional<std::string> encodeJson(const Snapshot& snapshot);

}  // namespace audiosnap
