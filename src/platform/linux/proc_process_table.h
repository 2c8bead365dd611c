#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/process_table.h"

namespace audiosnap {

// The credentials that the Uid:, Gid: and Groups: lines of a /proc/PID/status file give; none
// when one of them is missing or malformed.
std::optional<Credentials> credentialsFromStatus(std::string_view status);

// The pid that the kernel gave out last in the reader's pid namespace, from the text of
// /proc/loadavg ("0.52 0.58 0.59 1/210 12345"), or none. Every process created in that namespace
// or in one below it takes the next pid there, counting up until the numbers wrap around.
std::optional<std::int64_t> lastPidGivenOut(std::string_view loadavg);

// The number of processes and threads created since boot, from the "processes" line of the text
// of /proc/stat, or none.
std::optional<std::int64_t> processesCreatedSinceBoot(std::string_view stat);

// Where the kernel stood in creating processes when the nested ones were last looked for.
struct ProcessCreation {
  std::optional<std::int64_t> lastPid;    // from /proc/loadavg
  std::optional<std::int64_t> processes;  // from /proc/stat
  std::optional<std::int64_t> pidMax;     // from /proc/sys/kernel/pid_max, where it was needed
};

// The processes under /proc, each held by an O_PATH descriptor of its directory there.
class ProcProcessTable final : public ProcessTable {
 public:
  // The directory of each process opened is kept until a listing ends without opening it again,
  // and a later open of its pid takes it up again while it still stands for a process: a process
  // keeps its directory until it is reaped, and only then can its pid name another process, whose
  // directory the kept one never reaches. A lookup below the kept directory tells (stillThere).
  std::unique_ptr<ProcessEntry> open(std::int32_t pid) override;
  void endListing() override;
  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) override;

  // Reading the pid namespace of every process costs more than the rest of a poll. No process
  // changes its pid namespace or its pid there while it lives, and the processes created since
  // the last look hold the pids given out since, so a look reads only those (and again those of
  // the last few pids of the previous look that had no process in /proc, whose processes may not
  // have shown yet), unless the pids may have wrapped around, too many processes were created, or
  // the kept list has grown long: then it reads them all again. A kept process that a look did
  // not read is read again in full before the look gives it: it may have ended, and root can hand
  // its pid to another process without a wrap.
  std::unique_ptr<NestedProcessLook> lookAtNestedProcesses() override;

  // Whether a look lists the processes created since the last one from where /proc lists their
  // pids, rather than trying every pid given out (most of them threads, or processes that ended
  // already): known once the first look has read all of /proc.
  bool listsNewProcesses() const { return listingOffset_.has_value(); }

 private:
  class Look;
  struct KeptProcess {
    NestedProcess process;
    std::uint64_t readByLook;  // the number of the look that last read it
  };

  // /proc, opened at the first need and kept: its processes are looked up below it.
  int procDirectory();
  // Whether the list holds the process at `pid`.
  bool isKept(std::int64_t pid) const;
  // Whether the pids given out since the last look are all above its last pid; reads the pid
  // limit into `now` where the count alone cannot tell.
  bool onlyNewPidsGivenOut(int procFd, ProcessCreation& now) const;
  // Reads the processes at the pids given out since the last look, and at those of its last pids
  // that had none yet.
  void readNewPids(int procFd, const ProcessCreation& now);
  // Reads every process in /proc, forgetting what was kept, and learns where the listing of
  // /proc stands for each pid.
  void readAll(int procFd, const ProcessCreation& now);
  // Reads the process at `pid`, one given out since the last look, unless it is kept; keeps it
  // when it is nested, and to be read again when it has not shown in /proc yet.
  void readNewPid(int procFd, std::int32_t pid, const ProcessCreation& now);
  // The kept processes with this innermost pid, each read by the current look.
  std::vector<NestedProcess> keptWithInnermostPid(std::int32_t innermostPid);

  // A process's directory, kept from one listing to the next.
  struct KeptHold {
    std::shared_ptr<const FileDescriptor> directory;
    bool openedThisListing = false;
  };

  std::map<std::int32_t, KeptHold> holds_;
  FileDescriptor proc_;
  FileDescriptor listing_;  // /proc opened for reading its entries, kept like proc_
  // What a listing of /proc adds to a pid to give the position where it lists that pid; none
  // until a whole listing showed one, or when it did not.
  std::optional<std::int64_t> listingOffset_;
  ProcessCreation lookedAt_;
  std::optional<std::string> ownNamespace_;
  std::vector<KeptProcess> nested_;
  std::vector<std::int32_t> notShownYet_;
  std::uint64_t looks_ = 0;
};

}  // namespace audiosnap
