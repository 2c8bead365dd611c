#pragma once

#include <optional>
#include <string_view>

#include "platform/linux/process_table.h"

namespace audiosnap {

// The credentials that the Uid:, Gid: and Groups: lines of a /proc/PID/status file give; none
// when one of them is missing or malformed.
std::optional<Credentials> credentialsFromStatus(std::string_view status);

// The processes under /proc, each held by an O_PATH descriptor of its directory there.
class ProcProcessTable final : public ProcessTable {
 public:
  std::unique_ptr<ProcessEntry> open(std::int32_t pid) override;
  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override;
  std::vector<NestedProcess> nestedProcesses() override;
};

}  // namespace audiosnap
