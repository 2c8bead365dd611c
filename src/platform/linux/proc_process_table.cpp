#include "platform/linux/proc_process_table.h"

#include "platform/linux/path_opener.h"
#include "platform/linux/text_fields.h"
#include "platform/posix/bounded_read.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

namespace audiosnap {
namespace {

// The target of a link below `directory` that names a file by its absolute path (exe, root),
// ended by a zero byte within the buffer.
std::int32_t readPathLink(int directory, const char* link, char* buffer, std::uint32_t bufferSize) {
  if (bufferSize == 0) return 0;
  const ssize_t length = ::readlinkat(directory, link, buffer, bufferSize);
  // readlink cuts a long target short without saying so: a target that fills the whole buffer
  // may have been cut.
  if (length <= 0 || static_cast<std::size_t>(length) >= bufferSize || buffer[0] != '/') {
    if (length > 0) std::memset(buffer, 0, static_cast<std::size_t>(length));
    return 0;
  }
  buffer[length] = '\0';
  return static_cast<std::int32_t>(length);
}

// A file of /proc (below `directory`, or absolute), whole; none when it cannot be read or holds
// more than `limit` bytes.
std::optional<std::string> procFile(int directory, const char* name, std::size_t limit) {
  const FileDescriptor file(::openat(directory, name, O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  std::string text;
  const std::optional<std::size_t> filled =
      readWithin(file.get(), 0, limit, text, FileEnd::atShortRead);
  if (!filled || *filled > limit) return std::nullopt;
  return text;
}

// A status file is a few hundred bytes but for the groups, of which a process may have 65536.
constexpr std::size_t kMaxStatusBytes = 1024 * 1024;

// A line of /proc/PID/cgroup per hierarchy, each path at most PATH_MAX: a dozen hierarchies of
// cgroup v1 stay far below this.
constexpr std::size_t kMaxControlGroupsBytes = 64 * 1024;

class ProcDirectory final : public ProcessEntry {
 public:
  ProcDirectory(FileDescriptor directory, std::int32_t pid)
      : directory_(std::move(directory)), pid_(pid) {}

  // Read once: the poll that holds the process asks for it when it judges the client and again
  // when it opens the process's files, and both must concern the same executable.
  std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
    if (!executableLink_) {
      std::array<char, kLinkTargetBufferSize> link;
      const std::int32_t length = readPathLink(directory_.get(), "exe", link.data(), link.size());
      executableLink_ = std::string(link.data(), static_cast<std::size_t>(std::max(length, 0)));
    }
    if (executableLink_->empty() || executableLink_->size() >= bufferSize) return 0;
    std::memcpy(buffer, executableLink_->c_str(), executableLink_->size() + 1);
    return static_cast<std::int32_t>(executableLink_->size());
  }

  std::optional<ExecutableFile> executableFile() override {
    // The exe link is followed to the file itself, which the kernel holds even where no path
    // of the tool's or the process's reaches it.
    struct stat status {};
    if (::fstatat(directory_.get(), "exe", &status, 0) != 0) return std::nullopt;
    return ExecutableFile{{status.st_dev, status.st_ino}};
  }

  FileDescriptor openRoot() override {
    return FileDescriptor(::openat(directory_.get(), "root", O_PATH | O_DIRECTORY | O_CLOEXEC));
  }

  // Read once, as the control groups are: the poll asks for it when it judges whether an owner is
  // at stake and again when it opens the process's files.
  std::optional<MountedDirectory> rootDirectory() override {
    if (!rootDirectory_) rootDirectory_ = mountedDirectory(directory_.get(), "root");
    return *rootDirectory_;
  }

  std::optional<Credentials> credentials() override {
    const std::optional<std::string> status = procFile(directory_.get(), "status", kMaxStatusBytes);
    if (!status) return std::nullopt;
    return credentialsFromStatus(*status);
  }

  std::optional<CapabilitySet> fileOverrides() override {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, pid_};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    if (::syscall(SYS_capget, &header, data.data()) != 0) return std::nullopt;
    return data[0].effective & kFileOverrideCapabilities;
  }

  std::optional<FileIdentity> userNamespace() override {
    struct stat status {};
    if (::fstatat(directory_.get(), "ns/user", &status, 0) != 0) return std::nullopt;
    return fileIdentity(status);
  }

  // Read once: the poll asks for them when it judges whether an owner is at stake and again when
  // it looks the owner up, and both must concern the same groups.
  std::optional<std::string> controlGroups() override {
    if (!controlGroupsRead_) {
      controlGroups_ = procFile(directory_.get(), "cgroup", kMaxControlGroupsBytes);
      controlGroupsRead_ = true;
    }
    return controlGroups_;
  }

  std::optional<uid_t> effectiveUser() override {
    struct stat status {};
    if (::fstat(directory_.get(), &status) != 0) return std::nullopt;
    return status.st_uid;
  }

  std::int32_t rootPath(char* buffer, std::uint32_t bufferSize) override {
    return readPathLink(directory_.get(), "root", buffer, bufferSize);
  }

 private:
  FileDescriptor directory_;
  std::int32_t pid_;
  std::optional<std::string> executableLink_;                     // empty when there is no path
  std::optional<std::optional<MountedDirectory>> rootDirectory_;  // once looked at
  bool controlGroupsRead_ = false;
  std::optional<std::string> controlGroups_;
};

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

// The ids on the line of a status file that starts with `key`, in order; none without that line
// or with anything but ids on it.
std::optional<std::vector<std::uint32_t>> statusIds(std::string_view status, std::string_view key) {
  const std::optional<std::string_view> field = statusField(status, key);
  if (!field) return std::nullopt;
  std::string_view line = *field;
  std::vector<std::uint32_t> ids;
  while (true) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return ids;
    line.remove_prefix(first);
    std::uint32_t id = 0;
    const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), id);
    if (error != std::errc() ||
        (next != line.data() + line.size() && *next != ' ' && *next != '\t')) {
      return std::nullopt;
    }
    ids.push_back(id);
    line.remove_prefix(static_cast<std::size_t>(next - line.data()));
  }
}

// The capability set on the line of a status file that starts with `key`, sixteen hexadecimal
// digits as the kernel writes them; none without that line or with anything else on it.
std::optional<std::uint64_t> statusCapabilities(std::string_view status, std::string_view key) {
  const std::optional<std::string_view> field = statusField(status, key);
  if (!field) return std::nullopt;
  std::string_view line = *field;
  while (!line.empty() && (line.front() == '\t' || line.front() == ' ')) line.remove_prefix(1);
  std::uint64_t set = 0;
  const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), set, 16);
  if (line.size() != 16 || error != std::errc() || next != line.data() + line.size()) {
    return std::nullopt;
  }
  return set;
}

}  // namespace

std::optional<Credentials> credentialsFromStatus(std::string_view status) {
  // Real, effective, saved and filesystem ids, in this order.
  const std::optional<std::vector<std::uint32_t>> users = statusIds(status, "Uid:");
  const std::optional<std::vector<std::uint32_t>> groups = statusIds(status, "Gid:");
  const std::optional<std::vector<std::uint32_t>> supplementary = statusIds(status, "Groups:");
  if (!users || users->size() != 4 || !groups || groups->size() != 4 || !supplementary) {
    return std::nullopt;
  }
  const std::optional<std::uint64_t> effective = statusCapabilities(status, "CapEff:");
  if (!effective) return std::nullopt;
  Credentials credentials{static_cast<uid_t>((*users)[3]), static_cast<gid_t>((*groups)[3]),
                          std::vector<gid_t>(supplementary->begin(), supplementary->end()),
                          static_cast<CapabilitySet>(*effective) & kFileOverrideCapabilities};
  std::sort(credentials.groups.begin(), credentials.groups.end());
  return credentials;
}

std::unique_ptr<ProcessEntry> ProcProcessTable::open(std::int32_t pid) {
  if (!kernelCanGive(pid)) return nullptr;
  const int procFd = procDirectory();
  if (procFd < 0) return nullptr;
  char name[16];
  std::snprintf(name, sizeof name, "%d", static_cast<int>(pid));
  FileDescriptor directory(::openat(procFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return nullptr;
  return std::make_unique<ProcDirectory>(std::move(directory), pid);
}

std::int32_t ProcProcessTable::executablePath(std::int32_t pid, char* buffer,
                                              std::uint32_t bufferSize) {
  if (!kernelCanGive(pid)) return 0;
  const int procFd = procDirectory();
  if (procFd < 0) return 0;
  char link[24];
  std::snprintf(link, sizeof link, "%d/exe", static_cast<int>(pid));
  return readPathLink(procFd, link, buffer, bufferSize);
}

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

int ProcProcessTable::procDirectory() {
  if (!proc_.valid()) proc_ = FileDescriptor(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
  return proc_.get();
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
