// audiosnap-read: checks and normalises captured output of the tool, or turns it into changes.
// Every line of standard input that reads as a snapshot goes to standard output as the tool itself
// writes it or, with --changes, as one line for each process whose state differs from the
// snapshot before; every other line is reported on standard error as "line N: <reason>", and
// reading goes on. The exit status is 0 when every line read, 1 otherwise, 2 when standard output
// could not be written (reported as "standard output: <reason>") and 64 for a command line it
// does not know. A reader of standard output that goes away ends it quietly, with the status of
// the lines read until then. The manual page, audiosnap-read(1), has the full text.

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audiosnap/records/snapshot_changes.h"
#include "audiosnap/records/snapshot_reader.h"
#include "platform/posix/standard_output.h"
#include "reader/standard_input.h"
#include "records/json_writer.h"

namespace audiosnap {
namespace {

constexpr int kStandardError = 2;
constexpr int kAllLinesRead = 0;
constexpr int kBadLineSeen = 1;
constexpr int kOutputFailed = 2;
constexpr int kUsageError = 64;  // EX_USAGE of sysexits.h
constexpr std::size_t kChunkSize = 64 * 1024;
// A line of the tool stays far below this; longer lines are refused without being held whole.
constexpr std::size_t kMaxLineLength = 16 * 1024 * 1024;

enum class Mode { snapshots, changes };

class LineChecker {
 public:
  explicit LineChecker(Mode mode) : mode_(mode) {}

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
    if (mode_ == Mode::changes) {
      writeChanges(std::move(*reading.snapshot));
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
  // A snapshot that cannot be written back cannot have come from the tool, which writes only
  // valid UTF-8; it is refused as a whole and the one before stays the one to compare with.
  void writeChanges(Snapshot snapshot) {
    const std::size_t start = output_.size();
    for (const ProcessChange& change : snapshotChanges(previous_, snapshot)) {
      // One writer for every line, which keeps its room from line to line.
      changeWriter_.clear();
      if (!change.encode(changeWriter_)) {
        output_.resize(start);
        report("cannot be written back");
        return;
      }
      output_.append(changeWriter_.output());
      output_.push_back('\n');
    }
    previous_ = std::move(snapshot);
  }

  void report(std::string_view reason) {
    allValid_ = false;
    errors_.append("line ").append(std::to_string(lineNumber_)).append(": ").append(reason);
    errors_.push_back('\n');
  }

  Mode mode_;
  // The stream starts from no process at all, so its first snapshot's processes all appear.
  Snapshot previous_ = emptySnapshot();
  JsonWriter changeWriter_;
  StandardDescriptors descriptors_{StandardDescriptors::StandardError::keep};
  StandardOutput standardOutput_{descriptors_};
  std::string output_;
  std::string errors_;
  std::size_t lineNumber_ = 0;
  bool allValid_ = true;
};

int run(Mode mode) {
  LineChecker checker(mode);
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

constexpr std::string_view kUsage =
    "usage: audiosnap-read [--changes]\n"
    "       audiosnap-read --help | --version\n"
    "\n"
    "Reads lines of audiosnap on standard input and writes each valid one on standard\n"
    "output as audiosnap writes it; reports each other line on standard error.\n"
    "\n"
    "  --changes  write instead one line for each process that appeared, started or\n"
    "             stopped recording, changed owner or went away since the snapshot before\n"
    "  --help     show this and exit\n"
    "  --version  show the version and exit\n"
    "\n"
    "Exit status: 0 every line was valid, 1 a bad line was seen, 2 standard output\n"
    "failed, 64 a wrong command line. See audiosnap-read(1).\n";

// Writes a text that the command line asked for: 0, or 2 with the reason when it cannot.
int show(std::string_view text) {
  const StandardDescriptors descriptors{StandardDescriptors::StandardError::keep};
  StandardOutput output{descriptors};
  const int error = output.write(text);
  if (error == 0 || error == EPIPE) return kAllLinesRead;
  (void)writeAll(kStandardError, std::string("standard output: ") + std::strerror(error) + "\n");
  return kOutputFailed;
}

int refuse(std::string_view what, std::string_view argument) {
  std::string message = "audiosnap-read: ";
  message.append(what).append(": ").append(argument).append("\n");
  message.append("usage: audiosnap-read [--changes] | --help | --version\n");
  (void)writeAll(kStandardError, message);
  return kUsageError;
}

int start(int argc, char** argv) {
  bool help = false;
  bool version = false;
  Mode mode = Mode::snapshots;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--changes") {
      mode = Mode::changes;
    } else if (argument == "--help") {
      help = true;
    } else if (argument == "--version") {
      version = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      return refuse("unknown option", argument);
    } else {
      return refuse("unexpected argument", argument);
    }
  }
  if (help) return show(kUsage);
  if (version) return show("audiosnap-read " AUDIOSNAP_VERSION "\n");
  return run(mode);
}

}  // namespace
}  // namespace audiosnap

int main(int argc, char** argv) {
  return audiosnap::start(argc, argv);
}
