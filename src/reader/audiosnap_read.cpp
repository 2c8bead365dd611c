// audiosnap-read: checks and normalises captured output of the tool. Every line of standard input
// that reads as a snapshot goes to standard output as the tool itself writes it; every other line
// is reported on standard error as "line N: <reason>", and reading goes on. The exit status is 0
// when every line read, 1 otherwise, and 2 when standard output could not be written (reported
// as "standard output: <reason>"). A reader of standard output that goes away ends it quietly,
// with the status of the lines read until then.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/standard_output.h"
#include "reader/standard_input.h"
#include "records/snapshot_reader.h"

namespace audiosnap {
namespace {

constexpr int kStandardError = 2;
constexpr int kAllLinesRead = 0;
constexpr int kBadLineSeen = 1;
constexpr int kOutputFailed = 2;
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

  // Hands over what the lines so far gave, and their reports. Returns the exit status when
  // standard output can take no more: it failed, or its reader went away.
  std::optional<int> flush() {
    const int error = output_.empty() ? 0 : standardOutput_.write(output_);
    output_.clear();
    if (error != 0 && error != EPIPE) {
      errors_.append("standard output: ").append(std::strerror(error)).push_back('\n');
    }
    if (!errors_.empty()) (void)writeAll(kStandardError, errors_);
    errors_.clear();
    if (error == 0) return std::nullopt;
    return error == EPIPE ? status() : kOutputFailed;
  }

  int status() const { return allValid_ ? kAllLinesRead : kBadLineSeen; }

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
      if (const std::optional<int> ended = checker.flush()) return *ended;
      (void)writeAll(kStandardError, "standard input: read failed\n");
      return kBadLineSeen;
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
    if (const std::optional<int> ended = checker.flush()) return *ended;
  }
  // A last line without its line feed still counts.
  if (overlong) {
    checker.refuseOverlong();
  } else if (!partial.empty()) {
    checker.check(partial);
  }
  return checker.flush().value_or(checker.status());
}

}  // namespace
}  // namespace audiosnap

int main() {
  return audiosnap::run();
}
