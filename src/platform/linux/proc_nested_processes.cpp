// The nested-process look of ProcProcessTable: the processes of nested pid namespaces, as its
// looks find and keep them. The process entries are proc_process_table.cpp's.
#include "platform/linux/proc_process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/proc_file.h"
#include "platform/linux/text_fields.h"

namespace audiosnap {
namespace {

// The pid on the NSpid line of a status file that the process has in its innermost namespace,
// when that is not the namespace of the /proc it was read from.
std::optional<std::int32_t> innermostNestedPid(std::string_view status) {
  std::optional<std::string_view> field = statusField(status, "NSpid:");
  if (!field) return std::nullopt;
  std::string_view line = *field;
  int levels = 0;
  std::optional<std::int32_t> last;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find_first_of(" \t"), line.size());
    last = parseDecimal(line.substr(0, end));
    if (!last) return std::nullopt;
    ++levels;
    line.remove_prefix(end);
  }
  return levels >= 2 ? last : std::nullopt;
}

// The pid namespace of /proc/NAME, as its ns/pid link names it ("pid:[4026531836]").
std::optional<std::string> pidNamespace(int procFd, const char* name) {
  char path[48];
  std::snprintf(path, sizeof path, "%s/ns/pid", name);
  std::array<char, 64> link{};
  const ssize_t length = ::readlinkat(procFd, path, link.data(), link.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) return std::nullopt;
  return std::string(link.data(), static_cast<std::size_t>(length));
}

}  // namespace

std::optional<std::int64_t> lastPidGivenOut(std::string_view loadavg) {
  // Three load averages and running/threads come first.
  std::size_t field = 0;
  for (int skipped = 0; skipped < 4; ++skipped) {
    field = loadavg.find(' ', field);
    if (field == std::string_view::npos) return std::nullopt;
    ++field;
  }
  std::int64_t pid = 0;
  const char* const end = loadavg.data() + loadavg.size();
  const auto [next, error] = std::from_chars(loadavg.data() + field, end, pid);
  if (error != std::errc() || next == loadavg.data() + field || (next != end && *next != '\n')) {
    return std::nullopt;
  }
  return pid;
}

std::optional<std::int64_t> processesCreatedSinceBoot(std::string_view stat) {
  constexpr std::string_view kKey = "\nprocesses ";
  const std::size_t key = stat.find(kKey);
  if (key == std::string_view::npos) return std::nullopt;
  const char* const start = stat.data() + key + kKey.size();
  const char* const end = stat.data() + stat.size();
  std::int64_t count = 0;
  const auto [next, error] = std::from_chars(start, end, count);
  if (error != std::errc() || next == start || next == end || *next != '\n') return std::nullopt;
  return count;
}

namespace {

// Past this many processes created since the last call, reading all of /proc costs less than
// looking at each pid given out, and the pids may have wrapped around unseen.
constexpr std::int64_t kMaxPidsLookedAtOneByOne = 2048;
// A look that lists the processes created since reads only those that are still there, never
// more than all of /proc, so only the pid limit bounds how many may have been created.
constexpr std::int64_t kMaxProcessesCreatedForAListing = 1 << 22;
// A pid is counted as given out a moment before its process shows in /proc, so those of the last
// few pids of a look whose processes were not there yet are looked at again by the next.
constexpr std::int64_t kPidsLookedAtAgain = 8;
// After a wrap the kernel gives out pids again from above this one.
constexpr std::int64_t kReservedPids = 300;
// Ended processes kept in the list are dropped by a full scan once there are this many entries.
constexpr std::size_t kMaxKeptNestedProcesses = 4096;

// The last pid and the count of processes created; the pid limit is left to the caller, who
// needs it only now and then.
ProcessCreation currentProcessCreation(int procFd) {
  ProcessCreation now;
  if (const std::optional<std::string> loadavg = procFile(procFd, "loadavg", 128)) {
    now.lastPid = lastPidGivenOut(*loadavg);
  }
  // The whole file: the count comes after a line for every interrupt.
  if (const std::optional<std::string> stat = procFile(procFd, "stat", 1024 * 1024)) {
    now.processes = processesCreatedSinceBoot(*stat);
  }
  return now;
}

std::optional<std::int64_t> currentPidMax(int procFd) {
  const std::optional<std::string> pidMax = procFile(procFd, "sys/kernel/pid_max", 32);
  if (!pidMax) return std::nullopt;
  return parseDecimal(std::string_view(*pidMax).substr(0, pidMax->find('\n')));
}

// The pid on the Tgid line of a status file.
std::optional<std::int32_t> threadGroup(std::string_view status) {
  const std::optional<std::string_view> line = statusField(status, "Tgid:");
  if (!line) return std::nullopt;
  const std::size_t start = line->find_first_not_of(" \t");
  if (start == std::string_view::npos) return std::nullopt;
  return parseDecimal(line->substr(start));
}

// Calls `visit` with the pid of each process that the listing of /proc gives from its current
// position on, and the position the listing gives after it, until `visit` returns false or the
// listing ends.
template <typename Visit>
void forEachListedProcess(int listing, Visit visit) {
  alignas(8) char buffer[16384];
  while (true) {
    const ssize_t filled = ::getdents64(listing, buffer, sizeof buffer);
    if (filled <= 0) return;
    for (ssize_t at = 0; at < filled;) {
      dirent64 entry;  // the fixed part: d_name is read where it lies in the buffer
      std::memcpy(&entry, buffer + at, offsetof(dirent64, d_name));
      const char* const name = buffer + at + offsetof(dirent64, d_name);
      if (entry.d_reclen == 0) return;
      at += entry.d_reclen;
      const std::optional<std::int32_t> pid = parseDecimal(name);
      if (!pid || !kernelCanGive(*pid)) continue;
      if (!visit(*pid, static_cast<std::int64_t>(entry.d_off))) return;
    }
  }
}

enum class Presence { absent, notNested, nested };

// Whether there is a process at `pid`, and whether it runs in a pid namespace other than `own`
// and leads its thread group (a thread's id can be any pid given out); its pids when it does.
Presence lookAt(int procFd, std::int32_t pid, const std::string& own, NestedProcess& found) {
  char name[32];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  // The pid namespace link costs a fraction of a status file, so only the processes of other
  // namespaces have theirs read. A process whose link cannot be read is another user's, whose
  // executable could not be read to confirm it either.
  errno = 0;
  const std::optional<std::string> space = pidNamespace(procFd, name);
  if (!space) return errno == ENOENT ? Presence::absent : Presence::notNested;
  if (*space == own) return Presence::notNested;
  std::snprintf(name, sizeof name, "%d/status", static_cast<int>(pid));
  const std::optional<std::string> status = procFile(procFd, name, kMaxStatusBytes);
  if (!status) return Presence::absent;
  const std::string_view text(*status);
  const std::optional<std::int32_t> innermost = innermostNestedPid(text);
  if (!innermost || threadGroup(text) != pid) return Presence::notNested;
  found = NestedProcess{pid, *innermost};
  return Presence::nested;
}

}  // namespace

bool ProcProcessTable::isKept(std::int64_t pid) const {
  return std::any_of(nested_.begin(), nested_.end(),
                     [pid](const KeptProcess& kept) { return kept.process.pid == pid; });
}

class ProcProcessTable::Look final : public NestedProcessLook {
 public:
  explicit Look(ProcProcessTable* table) : table_(table) {}
  std::vector<NestedProcess> withInnermostPid(std::int32_t innermostPid) override {
    return table_ != nullptr ? table_->keptWithInnermostPid(innermostPid)
                             : std::vector<NestedProcess>();
  }

 private:
  ProcProcessTable* table_;  // null when nothing could be looked at
};

std::unique_ptr<NestedProcessLook> ProcProcessTable::lookAtNestedProcesses() {
  const int procFd = procDirectory();
  if (procFd < 0) return std::make_unique<Look>(nullptr);
  // Read before the processes are: one created meanwhile is looked at again by the next look.
  ProcessCreation now = currentProcessCreation(procFd);
  if (!ownNamespace_) ownNamespace_ = pidNamespace(procFd, "self");
  if (!ownNamespace_) return std::make_unique<Look>(nullptr);
  ++looks_;
  if (onlyNewPidsGivenOut(procFd, now) && nested_.size() <= kMaxKeptNestedProcesses) {
    readNewPids(procFd, now);
  } else {
    readAll(procFd, now);
  }
  lookedAt_ = now;
  return std::make_unique<Look>(this);
}

bool ProcProcessTable::onlyNewPidsGivenOut(int procFd, ProcessCreation& now) const {
  const ProcessCreation& then = lookedAt_;
  // Fewer processes created than pids can wrap around in, and the last pid not below the last
  // one: the pids given out since are the ones above it. A wrap that came back up to the last pid
  // gave out every pid above kReservedPids up to it on the way, so only where the last pid lies
  // within that many of kReservedPids can the pid limit tell what the count alone does not.
  if (!now.lastPid || !now.processes || !then.lastPid || !then.processes ||
      *now.lastPid < *then.lastPid || *now.processes < *then.processes) {
    return false;
  }
  const std::int64_t created = *now.processes - *then.processes;
  if (created > (listingOffset_ ? kMaxProcessesCreatedForAListing : kMaxPidsLookedAtOneByOne)) {
    return false;
  }
  if (*then.lastPid - kReservedPids > created) return true;
  now.pidMax = currentPidMax(procFd);
  return now.pidMax && created < *now.pidMax - kReservedPids;
}

void ProcProcessTable::readNewPid(int procFd, std::int32_t pid, const ProcessCreation& now) {
  if (isKept(pid)) return;
  NestedProcess process{};
  const Presence presence = lookAt(procFd, pid, *ownNamespace_, process);
  if (presence == Presence::nested) nested_.push_back({process, looks_});
  // Only a pid first looked at now may belong to a process still on its way into /proc.
  if (presence == Presence::absent && pid > *lookedAt_.lastPid &&
      pid > *now.lastPid - kPidsLookedAtAgain) {
    notShownYet_.push_back(pid);
  }
}

void ProcProcessTable::readNewPids(int procFd, const ProcessCreation& now) {
  const std::int64_t first = *lookedAt_.lastPid + 1;
  std::vector<std::int32_t> again;
  again.swap(notShownYet_);
  for (const std::int32_t pid : again) readNewPid(procFd, pid, now);
  if (first > *now.lastPid) return;
  // Most pids given out on a busy machine name threads, or processes that ended already: where
  // /proc lists its processes in pid order from a position made of the pid, one listing from the
  // first new pid reads only the processes that are there, each once.
  const std::int64_t position = listingOffset_ ? first + *listingOffset_ : -1;
  if (position < 0 || ::lseek(listing_.get(), position, SEEK_SET) != position) {
    for (std::int64_t pid = first; pid <= *now.lastPid; ++pid) {
      readNewPid(procFd, static_cast<std::int32_t>(pid), now);
    }
    return;
  }
  // The last few pids, whose processes may not show in the listing yet, are read again by the
  // next look unless they show now.
  std::array<bool, kPidsLookedAtAgain> shown{};
  const std::int64_t shownFrom = *now.lastPid - kPidsLookedAtAgain + 1;
  forEachListedProcess(listing_.get(), [&](std::int32_t pid, std::int64_t) {
    if (pid > *now.lastPid) return false;
    if (pid < first) return true;
    if (pid >= shownFrom) shown[static_cast<std::size_t>(pid - shownFrom)] = true;
    readNewPid(procFd, pid, now);
    return true;
  });
  for (std::int64_t pid = std::max(first, shownFrom); pid <= *now.lastPid; ++pid) {
    if (!shown[static_cast<std::size_t>(pid - shownFrom)] && !isKept(pid)) {
      notShownYet_.push_back(static_cast<std::int32_t>(pid));
    }
  }
}

void ProcProcessTable::readAll(int procFd, const ProcessCreation& now) {
  nested_.clear();
  notShownYet_.clear();
  listingOffset_.reset();
  if (!listing_.valid()) {
    listing_ = FileDescriptor(::openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!listing_.valid() || ::lseek(listing_.get(), 0, SEEK_SET) != 0) return;
  // The position that the listing gives after each process is where it lists the next one. Where
  // every pair of neighbours shows the same difference between that position and the next pid,
  // and some pair is more than one pid apart (so that the position follows the pid, not the
  // count of entries), a later look can list from the first pid it has not read.
  std::optional<std::int64_t> nextPosition;
  std::optional<std::int64_t> offset;
  bool agree = true;
  bool apart = false;
  std::int32_t previousPid = 0;
  forEachListedProcess(listing_.get(), [&](std::int32_t pid, std::int64_t next) {
    if (nextPosition) {
      const std::int64_t difference = *nextPosition - pid;
      agree = agree && (!offset || *offset == difference);
      offset = difference;
      apart = apart || pid - previousPid > 1;
    }
    nextPosition = next;
    previousPid = pid;
    NestedProcess process{};
    if (lookAt(procFd, pid, *ownNamespace_, process) == Presence::nested) {
      nested_.push_back({process, looks_});
    }
    return true;
  });
  if (agree && apart && offset && *offset > 0) listingOffset_ = offset;
  // Any of the last pids may have had no process in /proc yet while it was listed.
  if (now.lastPid) {
    for (std::int64_t pid = std::max<std::int64_t>(*now.lastPid - kPidsLookedAtAgain, 0) + 1;
         pid <= *now.lastPid; ++pid) {
      if (!isKept(pid)) notShownYet_.push_back(static_cast<std::int32_t>(pid));
    }
  }
}

std::vector<NestedProcess> ProcProcessTable::keptWithInnermostPid(std::int32_t innermostPid) {
  const int procFd = procDirectory();
  std::vector<NestedProcess> found;
  for (auto kept = nested_.begin(); kept != nested_.end();) {
    if (kept->process.innermostPid != innermostPid) {
      ++kept;
      continue;
    }
    if (kept->readByLook != looks_) {
      NestedProcess now{};
      if (lookAt(procFd, kept->process.pid, *ownNamespace_, now) != Presence::nested) {
        kept = nested_.erase(kept);
        continue;
      }
      kept->process = now;
      kept->readByLook = looks_;
      if (now.innermostPid != innermostPid) {
        ++kept;
        continue;
      }
    }
    found.push_back(kept->process);
    ++kept;
  }
  return found;
}

}  // namespace audiosnap
