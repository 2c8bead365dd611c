#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "coding_keys.h"

namespace audiosnap {

class JsonWriter;
template <class Key>
class KeyedReader;

// One audio client process as one poll saw it. A plain value: built once, never changed.
class ProcessSnapshot {
 public:
  enum class CodingKeys { pid, bundleId, owningBundleId, isRunningInput };

  ProcessSnapshot(std::int32_t pid, std::string bundleId, std::optional<std::string> owningBundleId,
                  bool isRunningInput)
      : pid_(pid),
        bundleId_(std::move(bundleId)),
        owningBundleId_(std::move(owningBundleId)),
        isRunningInput_(isRunningInput) {}

  std::int32_t pid() const { return pid_; }
  const std::string& bundleId() const { return bundleId_; }
  const std::optional<std::string>& owningBundleId() const { return owningBundleId_; }
  bool isRunningInput() const { return isRunningInput_; }

  // Fails only when the writer fails; the members after the failing one are not written.
  [[nodiscard]] bool encode(JsonWriter& writer) const;

  // Reads the members in the order encode writes them. The first member that fails ends the read
  // with no record; the reason stays in the reader.
  static std::optional<ProcessSnapshot> decode(KeyedReader<CodingKeys>& reader);

 private:
  std::int32_t pid_;
  std::string bundleId_;
  std::optional<std::string> owningBundleId_;
  bool isRunningInput_;
};

template <>
struct CodingKeyTexts<ProcessSnapshot::CodingKeys> {
  static constexpr std::array<std::string_view, 4> texts{"pid", "bundleId", "owningBundleId",
                                                         "isRunningInput"};
};

}  // namespace audiosnap
