// Tests that move the kernel's next pid back, so that a new process takes a pid that another
// process had: their target's tests run alone (tests/CMakeLists.txt).
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "child_process.h"
#include "fakes/fake_process_table.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/proc_process_table.h"

namespace audiosnap {
namespace {

using testing::Child;
using testing::HeldFiles;
using testing::kNobody;
using testing::kNogroup;
using testing::onlyChildOf;

// In a forked child: becomes nobody with no groups, may not be dumped, and waits to be killed.
void waitAsUndumpableNobody() {
  if (::setgroups(0, nullptr) == 0 && ::setgid(kNogroup) == 0 && ::setuid(kNobody) == 0 &&
      ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0) {
    while (true) ::pause();
  }
}

std::int64_t lastPidGivenOutNow() {
  std::ifstream loadavg("/proc/loadavg");
  const std::string text((std::istreambuf_iterator<char>(loadavg)),
                         std::istreambuf_iterator<char>());
  return lastPidGivenOut(text).value_or(0);
}

bool listsPid(NestedProcessLook& look, std::int32_t innermostPid, pid_t pid) {
  const std::vector<NestedProcess> found = look.withInnermostPid(innermostPid);
  return std::any_of(found.begin(), found.end(),
                     [pid](const NestedProcess& process) { return process.pid == pid; });
}

// A nested process that the table keeps ends, and root hands its pid to a process of the tool's
// own namespace, then moves the next pid back up past every pid the table has looked at: no wrap,
// few processes created, so the next look reads no new pid. The kept entry is read again before it
// is given, and names no nested process any more.
TEST(ProcProcessTable, AKeptNestedProcessWhosePidWasHandedOnIsReadAgain) {
  if (::geteuid() != 0) GTEST_SKIP() << "a new pid namespace and the next pid need root";
  ProcProcessTable table;
  table.lookAtNestedProcesses();
  pid_t nested = 0;
  {
    Child unshare({"unshare", "--pid", "--fork", "sleep", "60"});
    ASSERT_GT(unshare.pid(), 0);
    std::optional<pid_t> child;
    for (int tries = 0; tries < 500 && !child; ++tries) {
      ASSERT_FALSE(unshare.exited()) << "unshare --pid --fork failed";
      child = onlyChildOf(unshare.pid());
      if (!child) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(child.has_value());
    nested = *child;
    ASSERT_TRUE(listsPid(*table.lookAtNestedProcesses(), 1, nested));
    ::kill(nested, SIGKILL);
  }
  const std::string directory = "/proc/" + std::to_string(nested);
  for (int tries = 0; tries < 500 && ::access(directory.c_str(), F_OK) == 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(::access(directory.c_str(), F_OK), 0) << "the nested process did not end";
  const std::int64_t lookedUpTo = lastPidGivenOutNow();
  {
    std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
    lastPid << nested - 1 << std::flush;
    if (!lastPid) GTEST_SKIP() << "the next pid cannot be chosen here";
  }
  const Child host({"sleep", "60"});
  {
    std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
    lastPid << std::max(lookedUpTo, lastPidGivenOutNow()) << std::flush;
  }
  if (host.pid() != nested) GTEST_SKIP() << "another process took the pid first";
  EXPECT_FALSE(listsPid(*table.lookAtNestedProcesses(), 1, nested));
}

// The table's hold on a recorder is kept for the next listing; the recorder ends, and root hands
// its pid to another process before that listing. The kept hold no longer stands for a process,
// and the pid's entry is the newcomer's, as a fresh look at /proc gives it.
TEST(ProcProcessTable, AKeptHoldWhosePidWasHandedOnGivesWayToTheNewProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "choosing the next pid needs root";
  ProcProcessTable table;
  pid_t pid = 0;
  std::string before;
  {
    const Child recorder(waitAsUndumpableNobody);
    ASSERT_GT(recorder.pid(), 0);
    pid = recorder.pid();
    const std::unique_ptr<ProcessEntry> entry = table.open(pid);
    ASSERT_NE(entry, nullptr);
    std::array<char, kLinkTargetBufferSize> buffer{};
    if (entry->executablePath(buffer.data(), kLinkTargetBufferSize) > 0) before = buffer.data();
    table.endListing();
  }
  std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
  lastPid << pid - 1 << std::flush;
  if (!lastPid) GTEST_SKIP() << "the next pid cannot be chosen here";
  Child newcomer({"sleep", "60"});
  if (newcomer.pid() != pid) GTEST_SKIP() << "another process took the pid first";
  std::string now;
  for (int tries = 0; tries < 500 && !now.ends_with("/sleep"); ++tries) {
    const std::unique_ptr<ProcessEntry> entry = table.open(pid);
    ASSERT_NE(entry, nullptr);
    std::array<char, kLinkTargetBufferSize> buffer{};
    now = entry->executablePath(buffer.data(), kLinkTargetBufferSize) > 0 ? buffer.data() : "";
    table.endListing();
    if (!now.ends_with("/sleep")) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(now.ends_with("/sleep")) << now;
  EXPECT_NE(now, before);
}

// The directory of a process that ended shows root's uid, and a view is opened only where the held
// process still runs after its uid was asked. With real processes: a nobody process that may not
// be dumped still shows its own uid; once the held one ends and a process of another user takes
// its pid, the entry never shows the newcomer's uid, and the held one gives no view.
TEST(ProcProcessTable, AnEntryShowsOnlyItsOwnProcessUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "choosing the next pid needs root";
  ProcProcessTable table;
  std::unique_ptr<ProcessEntry> entry;
  pid_t pid = 0;
  {
    const Child first(waitAsUndumpableNobody);
    ASSERT_GT(first.pid(), 0);
    pid = first.pid();
    entry = table.open(pid);
    ASSERT_NE(entry, nullptr);
    // Until the child has switched, it is root; the owner of its status file shows that it may
    // not be dumped.
    const std::string status = "/proc/" + std::to_string(pid) + "/status";
    const auto switched = [&status] {
      std::ifstream text(status);
      struct stat file {};
      return text && ::stat(status.c_str(), &file) == 0 && file.st_uid == 0 &&
             credentialsFromStatus(std::string(std::istreambuf_iterator<char>(text),
                                               std::istreambuf_iterator<char>())) ==
                 Credentials{kNobody, kNogroup, {}};
    };
    for (int tries = 0; tries < 500 && !switched(); ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(switched());
    EXPECT_EQ(entry->effectiveUser(), kNobody);
  }
  std::ofstream lastPid("/proc/sys/kernel/ns_last_pid");
  lastPid << pid - 1 << std::flush;
  if (!lastPid) GTEST_SKIP() << "the next pid cannot be chosen here";
  Child second({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "sleep", "60"});
  if (second.pid() != pid) GTEST_SKIP() << "another process took the pid first";
  const std::unique_ptr<ProcessEntry> next = table.open(pid);
  ASSERT_NE(next, nullptr);
  for (int tries = 0; tries < 500 && next->effectiveUser() != kNobody; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(next->effectiveUser(), kNobody);
  EXPECT_NE(entry->effectiveUser(), kNobody);
  EXPECT_EQ(entry->executableFile(), std::nullopt);
  EXPECT_EQ(entry->credentials(), std::nullopt);
  HeldFiles files;
  files.entries[pid] = std::move(entry);
  EXPECT_EQ(files.open(pid), nullptr);
}

}  // namespace
}  // namespace audiosnap
