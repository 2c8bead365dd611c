// audiosnap-read: checks and normalises captured output of the tool. Every line of standard input
// that reads as a snapshot goes to standard output as the tool itself writes it; every other line
// is reported on standard error as "line N: <reason>", and reading goes on. The exit status is 0
// when every line read, 1 otherwise.

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/standard_input.h"
#include "platform/posix/standard_output.h"
#include "records/snapshot_reader.h"

namespace audiosnap {
namespace {

constexpr int kStandardError = 2;
constexpr std::size_t kChunkSize = 64 * 1024;
// A line of the tool stays far below this; longer lines are refused without being held whole.
constexpr std::size_t kMaxLineLength = 16 * 1024 * 1024;

class LineChecker {
 public:
  void check(std::string_view line) {
    ++lineNumber_;
    if (line.empty()) {
      report("empty line");
      return;
    }
    SnapshotReading reading = readSnapshotLine(line);
    if (!reading.snapshot.has_value()) {
      report(reading.error.describe());
      return;
    }
    const std::optional<std::string> canonical = encodeJson(*reading.snapshot);
    if (!canonical.has_value()) {
      report("cannot be written back");
      return;
    }
    output_.append(*canonical);
    output_.push_back('\n');
  }

  void refuseOverlong() {
    ++lineNumber_;
    report("longer than " + std::to_string(kMaxLineLength) + " bytes");
  }

  // Hands over what the lines so far gave; false when standard output is gone.
  bool flush() {
    const bool open =
        output_.empty() || standardOutput_.writeLine(output_) == WriteOutcome::handedOver;
    output_.clear();
    if (!errors_.empty()) (void)writeWhole(kStandardError, errors_);
    errors_.clear();
    return open;
  }

  bool allValid() const { return allValid_; }

 private:
  void report(std::string_view reason) {
    allValid_ = false;
    errors_.append("line ").append(std::to_string(lineNumber_)).append(": ").append(reason);
    errors_.push_back('\n');
  }

  StandardDescriptors descriptors_{StandardDescriptors::StandardError::keep};
  StandardOutput standardOutput_{descriptors_};
  std::string output_;
  std::string errors_;
  std::size_t lineNumber_ = 0;
  bool allValid_ = true;
};

int run() {
  LineChecker checker;
  std::vector<char> chunk(kChunkSize);
  // The start of a line whose end has not arrived yet.
  std::string partial;
  bool overlong = false;
  for (;;) {
    std::size_t count = 0;
    const ReadOutcome outcome = readStandardInput(chunk.data(), chunk.size(), count);
    if (outcome == ReadOutcome::failed) {
      (void)checker.flush();
      (void)writeWhole(kStandardError, "standard input: read failed\n");
      return 1;
    }
    if (outcome == ReadOutcome::endOfInput) break;

    std::string_view rest(chunk.data(), count);
    while (const void* found = std::memchr(rest.data(), '\n', rest.size())) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - rest.data());
      const std::string_view end = rest.substr(0, length);
      if (overlong) {
        checker.refuseOverlong();
        overlong = false;
      } else if (partial.empty()) {
        checker.check(end);
      } else if (partial.size() + end.size() > kMaxLineLength) {
        checker.refuseOverlong();
      } else {
        partial.append(end);
        checker.check(partial);
      }
      partial.clear();
      rest.remove_prefix(length + 1);
    }
    if (!overlong) {
      if (partial.size() + rest.size() > kMaxLineLength) {
        overlong = true;
        std::string().swap(partial);
      } else {
        partial.append(rest);
      }
    }
    if (!checker.flush()) return 1;
  }
  // A last line without its line feed still counts.
  if (overlong) {
    checker.refuseOverlong();
  } else if (!partial.empty()) {
    checker.check(partial);
  }
  if (!checker.flush()) return 1;
  return checker.allValid() ? 0 : 1;
}

}  // namespace
}  // namespace audiosnap

int main() {
  return audiosnap::run();
}
