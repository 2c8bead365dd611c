#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "inventory/process_files.h"
#include "main/driver_services.h"

namespace audiosnap::testing {

// Processes by pid, all with one view of the file system. A pid in `unopened` has no view; any
// other has one, whose path lookup fails with 0 when `paths` has none for it. Bundles by directory
// path: a directory in `identifiers` opens, with the identifier given (none: a bundle without one);
// any other directory does not open. `applicationId` is what every view gives as the
// platform's application ID of its process.
class FakeProcessFiles final : public ProcessFiles {
 public:
  std::map<std::int32_t, std::string> paths;
  std::set<std::int32_t> unopened;
  std::map<std::string, std::optional<std::string>> identifiers;
  std::optional<std::string> applicationId;
  // When set, the lookup fills the whole buffer with this byte and reports success.
  std::optional<char> fillWithoutZero;

  std::vector<std::int32_t> lookedUp;  // the pids whose path was asked for
  std::vector<std::string> opened;     // the directories tried as bundles, in order
  int liveViews = 0;
  int liveBundles = 0;

  std::unique_ptr<ProcessFileView> open(std::int32_t pid) override {
    if (unopened.count(pid) != 0) return nullptr;
    return std::make_unique<View>(*this, pid);
  }

 private:
  class View final : public ProcessFileView {
   public:
    View(FakeProcessFiles& files, std::int32_t pid) : files_(files), pid_(pid) {
      ++files_.liveViews;
    }
    ~View() override { --files_.liveViews; }

    std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
      files_.lookedUp.push_back(pid_);
      if (files_.fillWithoutZero) {
        std::memset(buffer, *files_.fillWithoutZero, bufferSize);
        return static_cast<std::int32_t>(bufferSize);
      }
      const auto found = files_.paths.find(pid_);
      if (found == files_.paths.end() || found->second.size() >= bufferSize) return 0;
      std::memcpy(buffer, found->second.c_str(), found->second.size() + 1);
      return static_cast<std::int32_t>(found->second.size());
    }

    std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override {
      files_.opened.push_back(directoryPath);
      const auto found = files_.identifiers.find(directoryPath);
      if (found == files_.identifiers.end()) return nullptr;
      return std::make_unique<FakeBundle>(found->second, files_.liveBundles);
    }

    std::optional<std::string> applicationId() override { return files_.applicationId; }

   private:
    FakeProcessFiles& files_;
    std::int32_t pid_;
  };

  class FakeBundle final : public Bundle {
   public:
    FakeBundle(std::optional<std::string> identifier, int& live)
        : identifier_(std::move(identifier)), live_(live) {
      ++live_;
    }
    ~FakeBundle() override { --live_; }
    std::optional<std::string> identifier() override { return identifier_; }

   private:
    std::optional<std::string> identifier_;
    int& live_;
  };
};

class FakeClock final : public WallClock {
 public:
  std::vector<double> readings;  // one per poll; the last one repeats
  std::size_t reads = 0;
  double secondsSince1970() override {
    const double value = readings.empty() ? 0.0 : readings[std::min(reads, readings.size() - 1)];
    ++reads;
    return value;
  }
};

class FakeOutput final : public LineOutput {
 public:
  std::vector<std::string> lines;
  std::size_t closeAfter = SIZE_MAX;   // report the output closed from this write on
  std::function<void()> whileWriting;  // runs inside every write, as a signal might arrive
  WriteOutcome writeLine(std::string_view line) override {
    if (whileWriting) whileWriting();
    if (lines.size() >= closeAfter) return WriteOutcome::outputClosed;
    lines.emplace_back(line);
    return WriteOutcome::handedOver;
  }
};

// Records the order of scope, write and pause events so tests can check the loop's sequence.
struct EventLog {
  std::vector<std::string> events;
};

class FakePause final : public Pause {
 public:
  explicit FakePause(EventLog& log) : log_(log) {}
  std::vector<double> pauses;
  std::size_t stopAfter = SIZE_MAX;  // throws to leave the endless loop after this many pauses
  std::function<void()> whilePausing;
  struct Stop {};
  void sleepFor(double seconds) override {
    pauses.push_back(seconds);
    log_.events.push_back("pause");
    if (whilePausing) whilePausing();
    if (pauses.size() >= stopAfter) throw Stop{};
  }

 private:
  EventLog& log_;
};

class FakeReleaseScope final : public ReleaseScope {
 public:
  explicit FakeReleaseScope(EventLog& log) : log_(log) {}
  int depth = 0;
  void open() override {
    ++depth;
    log_.events.push_back("open");
  }
  void close() override {
    --depth;
    log_.events.push_back("close");
  }

 private:
  EventLog& log_;
};

class FakeStopRequests final : public StopRequests {
 public:
  bool requested = false;
  std::size_t checks = 0;
  bool stopRequested() override {
    ++checks;
    return requested;
  }
};

}  // namespace audiosnap::testing
