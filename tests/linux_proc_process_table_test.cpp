// The processes of /proc as ProcProcessTable shows them: each one held through its entry, and the
// look at those of nested pid namespaces. (The tests that move the kernel's next pid back, which
// must run alone, are linux_pid_reuse_test.cpp's.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "fakes/fake_process_table.h"
#include "fakes/temporary_tree.h"
#include "platform/linux/proc_process_table.h"
#include "platform/linux/recorder_rights.h"

namespace audiosnap {
namespace {

using testing::Child;
using testing::kNobody;
using testing::kNogroup;
using testing::onlyChildOf;

// How many of the test's descriptors are open on /proc/PID.
int descriptorsOn(pid_t pid) {
  const std::string directory = "/proc/" + std::to_string(pid);
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == directory) ++found;
  }
  return found;
}

std::string executableOf(ProcessEntry& entry) {
  std::array<char, kLinkTargetBufferSize> buffer{};
  return entry.executablePath(buffer.data(), kLinkTargetBufferSize) > 0 ? buffer.data() : "";
}

// The table keeps its hold on a process from one listing to the next while each listing opens
// it again, and lets it go after a listing that did not.
TEST(ProcProcessTable, AHoldIsKeptForTheNextListingWhileItIsOpened) {
  Child child({"sleep", "60"});
  ASSERT_GT(child.pid(), 0);
  ProcProcessTable table;
  for (int listing = 0; listing < 3; ++listing) {
    SCOPED_TRACE(listing);
    ASSERT_NE(table.open(child.pid()), nullptr);
    EXPECT_EQ(descriptorsOn(child.pid()), 1);
    table.endListing();
    EXPECT_EQ(descriptorsOn(child.pid()), 1);
  }
  table.endListing();
  EXPECT_EQ(descriptorsOn(child.pid()), 0);
  // Let go, it is opened anew.
  const std::unique_ptr<ProcessEntry> entry = table.open(child.pid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(descriptorsOn(child.pid()), 1);
}

// A child that runs sleep at SIGUSR1, which it was started with blocked.
void execAtSignal() {
  sigset_t wanted;
  ::sigemptyset(&wanted);
  ::sigaddset(&wanted, SIGUSR1);
  int signal = 0;
  ::sigwait(&wanted, &signal);
  ::sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
  char sleep[] = "sleep";
  char seconds[] = "60";
  char* const arguments[] = {sleep, seconds, nullptr};
  ::execvp(sleep, arguments);
}

// A recorder that runs another program keeps its pid and its /proc directory: the kept hold
// takes it up again, and the next listing's entry reads the new executable, not the old one.
TEST(ProcProcessTable, AKeptHoldShowsWhatItsProcessRunsNow) {
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGUSR1);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &signals, &previous), 0);
  Child child(execAtSignal);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
  ASSERT_GT(child.pid(), 0);
  ProcProcessTable table;
  const std::unique_ptr<ProcessEntry> before = table.open(child.pid());
  ASSERT_NE(before, nullptr);
  const std::string test = executableOf(*before);
  ASSERT_FALSE(test.empty());
  table.endListing();
  ASSERT_EQ(::kill(child.pid(), SIGUSR1), 0);
  std::string now = test;
  for (int listing = 0; listing < 500 && now == test; ++listing) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::unique_ptr<ProcessEntry> entry = table.open(child.pid());
    ASSERT_NE(entry, nullptr);
    now = executableOf(*entry);
    table.endListing();
    EXPECT_EQ(descriptorsOn(child.pid()), 1);
  }
  EXPECT_TRUE(now.ends_with("/sleep")) << now;
  // The entry of the listing before keeps what it read.
  EXPECT_EQ(executableOf(*before), test);
}

TEST(ProcProcessTable, AnEndedProcessGivesNothingNewThroughItsEntry) {
  Child child({"sleep", "60"});
  ASSERT_GT(child.pid(), 0);
  ProcProcessTable table;
  std::unique_ptr<ProcessEntry> entry;
  std::array<char, kLinkTargetBufferSize> buffer{};
  // Until the child has run exec, its executable is this test's.
  for (int tries = 0; tries < 500; ++tries) {
    entry = table.open(child.pid());
    ASSERT_NE(entry, nullptr);
    if (entry->executablePath(buffer.data(), kLinkTargetBufferSize) > 0 &&
        std::string(buffer.data()).ends_with("/sleep")) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::string(buffer.data()).ends_with("/sleep")) << buffer.data();
  EXPECT_TRUE(entry->openRoot().valid());
  const std::string whileItRan(buffer.data());
  child.end();
  // Its path was read once, while it ran: whatever its pid names now, the entry gives only that.
  buffer.fill('\0');
  entry->executablePath(buffer.data(), kLinkTargetBufferSize);
  EXPECT_EQ(std::string(buffer.data()), whileItRan);
  EXPECT_FALSE(entry->openRoot().valid());
  EXPECT_EQ(entry->executableFile(), std::nullopt);
  // An entry opened after the end reads nothing.
  EXPECT_EQ(table.open(child.pid()), nullptr);
}

// A child that moves its root to /tmp at SIGUSR1, which it was started with blocked, and then
// waits to be ended.
void chrootAtSignal() {
  sigset_t wanted;
  ::sigemptyset(&wanted);
  ::sigaddset(&wanted, SIGUSR1);
  int signal = 0;
  ::sigwait(&wanted, &signal);
  if (::chroot("/tmp") != 0) ::_exit(2);
  while (true) ::pause();
}

// A process's root is looked at once for an entry, so that what a poll judges by it and the files
// it opens concern the same root; a root that changed shows in the next poll's entry.
TEST(ProcProcessTable, AnEntryLooksAtItsProcesssRootOnce) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a process's root needs root";
  const std::optional<MountedDirectory> own = mountedDirectory(AT_FDCWD, "/");
  const std::optional<MountedDirectory> tmp = mountedDirectory(AT_FDCWD, "/tmp");
  ASSERT_TRUE(own.has_value());
  ASSERT_TRUE(tmp.has_value());
  ASSERT_NE(own, tmp);
  sigset_t signals;
  ::sigemptyset(&signals);
  ::sigaddset(&signals, SIGUSR1);
  sigset_t previous;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &signals, &previous), 0);
  Child child(chrootAtSignal);
  ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, &previous, nullptr), 0);
  ASSERT_GT(child.pid(), 0);
  ProcProcessTable table;
  const std::unique_ptr<ProcessEntry> before = table.open(child.pid());
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(before->rootDirectory(), own);
  std::optional<MountedDirectory> seen;
  ASSERT_EQ(::kill(child.pid(), SIGUSR1), 0);
  for (int tries = 0; tries < 500 && seen != tmp; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::unique_ptr<ProcessEntry> after = table.open(child.pid());
    ASSERT_NE(after, nullptr);
    seen = after->rootDirectory();
  }
  EXPECT_EQ(seen, tmp);
  EXPECT_EQ(before->rootDirectory(), own);
  EXPECT_FALSE(child.exited());
}

TEST(ProcProcessTable, ProcessesOfNestedPidNamespacesShowTheirOwnPid) {
  if (::geteuid() != 0) GTEST_SKIP() << "a new pid namespace needs root here";
  // One table has looked before the namespace is made, so it finds the process among those
  // created since; a new one reads all of /proc.
  ProcProcessTable lookedBefore;
  lookedBefore.lookAtNestedProcesses();
  // So the process is found in a listing of /proc from the first pid since, not pid by pid.
  ASSERT_TRUE(lookedBefore.listsNewProcesses());
  Child unshare({"unshare", "--pid", "--fork", "sleep", "60"});
  ASSERT_GT(unshare.pid(), 0) << "unshare could not be started";
  std::optional<pid_t> nested;
  for (int tries = 0; tries < 500 && !nested; ++tries) {
    ASSERT_FALSE(unshare.exited())
        << "unshare --pid --fork failed (the kernel refused a new pid namespace), status "
        << unshare.status();
    nested = onlyChildOf(unshare.pid());
    if (!nested) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(nested.has_value());
  // The namespace's first process takes every other one in it along when it ends.
  struct Killer {
    pid_t pid;
    ~Killer() { ::kill(pid, SIGKILL); }
  } killer{*nested};
  ProcProcessTable fresh;
  // Each table asked twice: the second look, which looks again at the last pids of the first,
  // still lists the process once.
  for (ProcProcessTable* table : {&lookedBefore, &fresh, &lookedBefore, &fresh}) {
    bool found = false;
    const std::unique_ptr<NestedProcessLook> look = table->lookAtNestedProcesses();
    // The test's own process is not nested.
    for (const NestedProcess& process : look->withInnermostPid(::getpid())) {
      EXPECT_NE(process.pid, ::getpid());
    }
    for (const NestedProcess& process : look->withInnermostPid(1)) {
      if (process.pid == *nested) {
        EXPECT_EQ(process.innermostPid, 1);
        EXPECT_FALSE(found) << "listed twice";
        found = true;
      }
    }
    EXPECT_TRUE(found) << *nested << (table == &fresh ? " in a new table" : " since the last look");
  }
}

// The first look reads all of /proc and learns where its listing stands for each pid, so that
// the looks after it list only the processes created since instead of trying every pid.
TEST(ProcProcessTable, AFirstLookLearnsWhereTheListingOfProcStandsForEachPid) {
  ProcProcessTable table;
  EXPECT_FALSE(table.listsNewProcesses());
  // A few processes more than the test's own, so that neighbours in the listing are pids apart.
  const Child first({"sleep", "60"});
  const Child second({"sleep", "60"});
  table.lookAtNestedProcesses();
  EXPECT_TRUE(table.listsNewProcesses());
}

TEST(ProcProcessTable, LastPidGivenOutIsTheLastFieldOfLoadavg) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> pid;
  };
  const Case cases[] = {
      {"0.52 0.58 0.59 1/210 12345\n", 12345},
      {"0.00 0.00 0.00 1/1 1", 1},
      {"12.50 8.02 4.11 16/4096 4194304\n", 4194304},
      {"0.52 0.58 0.59 1/210\n", std::nullopt},
      {"0.52 0.58 0.59 1/210 \n", std::nullopt},
      {"0.52 0.58 0.59 1/210 12a45\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lastPidGivenOut(c.text), c.pid) << c.text;
}

TEST(ProcProcessTable, ProcessesCreatedSinceBootAreTheProcessesLineOfStat) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> count;
  };
  const Case cases[] = {
      {"cpu  1 2 3\nintr 5 0 0\nctxt 9\nbtime 1\nprocesses 20613\nprocs_running 2\n", 20613},
      {"cpu  1 2 3\nprocesses 1\n", 1},
      {"cpu  1 2 3\nprocs_running 2\n", std::nullopt},
      {"cpu  1 2 3\nprocesses \n", std::nullopt},
      {"cpu  1 2 3\nprocesses 12x\n", std::nullopt},
      {"cpu  1 2 3\nprocesses 12", std::nullopt},  // cut short: the count may go on
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(processesCreatedSinceBoot(c.text), c.count) << c.text;
}

TEST(CredentialsFromStatus, TakesTheFilesystemIdsTheGroupsAndTheFileCapabilities) {
  const std::string head = "Name:\tpacat\nUmask:\t0022\nState:\tS (sleeping)\n";
  const std::string none = "CapInh:\t0000000000000000\nCapEff:\t0000000000000000\n";
  const std::string ids = "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n";
  struct Case {
    const char* name;
    std::string status;
    std::optional<Credentials> credentials;
  };
  const Case cases[] = {
      {"AsTheKernelWritesIt",
       head +
           "Uid:\t1000\t1001\t1002\t1003\nGid:\t2000\t2001\t2002\t2003\nFDSize:\t64\n"
           "Groups:\t24 4 27 \nNStgid:\t7\n" +
           none,
       Credentials{1003, 2003, {4, 24, 27}, 0}},
      {"NoGroups", head + ids + none, Credentials{0, 0, {}, 0}},
      {"LargestIds",
       head + "Uid:\t1\t1\t1\t4294967294\nGid:\t1\t1\t1\t4294967294\nGroups:\t\n" + none,
       Credentials{4294967294u, 4294967294u, {}, 0}},
      {"NameThatLooksLikeALine",
       "Name:\tUid:\t0\t0\t0\t0\nUid:\t5\t5\t5\t5\nGid:\t6\t6\t6\t6\nGroups:\t7\n" + none,
       Credentials{5, 6, {7}, 0}},
      {"EveryCapability", head + ids + "CapEff:\t000001ffffffffff\n",
       Credentials{0, 0, {}, kFileOverrideCapabilities}},
      {"ReadSearchOnly", head + ids + "CapEff:\t0000000000000004\n",
       Credentials{0, 0, {}, CapabilitySet{1} << CAP_DAC_READ_SEARCH}},
      {"OthersDoNotCount", head + ids + "CapEff:\t0000000000280000\n", Credentials{0, 0, {}, 0}},
      {"PermittedIsNotEffective", head + ids + "CapPrm:\t000001ffffffffff\n" + none,
       Credentials{0, 0, {}, 0}},
      {"NoCapEffLine", head + ids, std::nullopt},
      {"CapEffNotHexadecimal", head + ids + "CapEff:\t00000000000000xz\n", std::nullopt},
      {"CapEffCutShort", head + ids + "CapEff:\t0006\n", std::nullopt},
      {"NoGroupsLine", head + "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\n" + none, std::nullopt},
      {"GroupsLineCutShort", head + "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t1 2",
       std::nullopt},
      {"ThreeUids", head + "Uid:\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t\n" + none, std::nullopt},
      {"NotANumber", head + "Uid:\t0\t0\t0\tx\nGid:\t0\t0\t0\t0\nGroups:\t\n" + none, std::nullopt},
      {"IdTooLarge", head + "Uid:\t0\t0\t0\t4294967296\nGid:\t0\t0\t0\t0\nGroups:\t\n" + none,
       std::nullopt},
      {"NegativeGroup", head + "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t-1\n" + none,
       std::nullopt},
      {"Empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(credentialsFromStatus(c.status), c.credentials) << c.name;
  }
}

TEST(ProcProcessTable, CredentialsAreTheProcesssOwn) {
  ProcProcessTable table;
  const std::unique_ptr<ProcessEntry> self = table.open(::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->credentials(), threadCredentials());
  if (::geteuid() != 0) GTEST_SKIP() << "a process of another user needs root";
  Child other({"setpriv", "--reuid=65534", "--regid=65534", "--groups=4243,4242", "sleep", "60"});
  ASSERT_GT(other.pid(), 0);
  const std::unique_ptr<ProcessEntry> entry = table.open(other.pid());
  ASSERT_NE(entry, nullptr);
  const Credentials expected{kNobody, kNogroup, {4242, 4243}};
  std::optional<Credentials> seen;
  // Until setpriv has switched, the child is root.
  for (int tries = 0; tries < 500 && seen != expected; ++tries) {
    seen = entry->credentials();
    if (seen != expected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, expected);
  // The effective uid is the status file's, for the tool and for the other user.
  EXPECT_EQ(self->effectiveUser(), ::geteuid());
  EXPECT_EQ(entry->effectiveUser(), kNobody);
}

// A namespace link's text names the namespace by its nsfs inode; any other text names none.
TEST(NamespaceOfLink, TakesTheInodeFromTheLinksText) {
  const testing::TemporaryTree tree;
  const struct {
    const char* text;
    std::optional<ino_t> inode;
  } cases[] = {
      {"user:[4026531837]", 4026531837}, {"pid:[42]", 42},
      {"user:[]", std::nullopt},         {"user:[12x]", std::nullopt},
      {"user:[-1]", std::nullopt},       {"user:4026531837", std::nullopt},
      {"/tmp/user:[42", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::filesystem::path link = tree.root() / "link";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(c.text, link);
    const std::optional<FileIdentity> space = namespaceOfLink(AT_FDCWD, link.c_str());
    EXPECT_EQ(space ? std::optional<ino_t>(space->inode) : std::nullopt, c.inode);
  }
  EXPECT_EQ(namespaceOfLink(AT_FDCWD, (tree.root() / "missing").c_str()), std::nullopt);
}

// A process's file capabilities are its effective set's, and count only in the tool's user
// namespace: root that dropped them from its bounding set holds none, and root of a namespace of
// its own, which holds them all there, none that reach the tool's files.
TEST(ProcProcessTable, FileCapabilitiesAreTheProcesssOwnWhereTheyCount) {
  const ThreadRights tool = callingThreadRights();
  // The same namespace as a stat of its file shows it.
  struct stat ownNamespace {};
  ASSERT_EQ(::stat("/proc/self/ns/user", &ownNamespace), 0);
  ASSERT_TRUE(tool.userNamespace.has_value());
  EXPECT_EQ(tool.userNamespace->inode, ownNamespace.st_ino);
  if (::geteuid() != 0) GTEST_SKIP() << "processes that hold capabilities need root";
  ASSERT_TRUE(tool.own.has_value());
  ASSERT_EQ(tool.own->fileOverrides, kFileOverrideCapabilities);
  ProcProcessTable table;
  const struct {
    std::vector<std::string> command;
    CapabilitySet held;  // in its own user namespace
    bool inToolsNamespace;
    CapabilitySet counted;  // where the tool's files are concerned
  } cases[] = {
      {{"sleep", "60"}, kFileOverrideCapabilities, true, kFileOverrideCapabilities},
      {{"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "sleep", "60"}, 0, true, 0},
      {{"setpriv", "--bounding-set", "-dac_override", "sleep", "60"},
       CapabilitySet{1} << CAP_DAC_READ_SEARCH,
       true,
       CapabilitySet{1} << CAP_DAC_READ_SEARCH},
      {{"unshare", "--user", "--map-root-user", "sleep", "60"},
       kFileOverrideCapabilities,
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1]);
    Child child(c.command);
    ASSERT_GT(child.pid(), 0);
    const std::unique_ptr<ProcessEntry> entry = table.open(child.pid());
    ASSERT_NE(entry, nullptr);
    // Until it runs sleep, the child holds what the test holds.
    for (int tries = 0; tries < 500; ++tries) {
      std::ifstream comm("/proc/" + std::to_string(child.pid()) + "/comm");
      std::string name;
      std::getline(comm, name);
      if (name == "sleep") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::optional<Credentials> seen = entry->credentials();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->filesystemUser, 0u);
    EXPECT_EQ(seen->fileOverrides, c.held);
    // The same without the status file.
    EXPECT_EQ(entry->fileOverrides(), c.held);
    EXPECT_EQ(entry->userNamespace() == tool.userNamespace, c.inToolsNamespace);
    // A recorder that reaches all that the tool reaches needs no narrower rights.
    const std::optional<OpeningRights> rights = openingRights(tool, *entry);
    ASSERT_TRUE(rights.has_value());
    EXPECT_EQ(rights->narrowed ? rights->narrowed->fileOverrides : kFileOverrideCapabilities,
              c.counted);
  }
}

// A process's root is the tool's own only in the tool's mount namespace: the same directory
// reached through another namespace's copy of the mount is another mount, whose paths may name
// other files.
TEST(ProcProcessTable, ARootIsTheToolsOnlyThroughTheSameMount) {
  const std::optional<MountedDirectory> own = mountedDirectory(AT_FDCWD, "/");
  ASSERT_TRUE(own.has_value());
  ProcProcessTable table;
  const std::unique_ptr<ProcessEntry> self = table.open(::getpid());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->rootDirectory(), own);
  if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace of its own needs root";
  Child other({"unshare", "--mount", "sleep", "60"});
  ASSERT_GT(other.pid(), 0);
  std::optional<MountedDirectory> seen = own;
  // Until unshare has made its namespace, the child shares the tool's; an entry looks once.
  for (int tries = 0; tries < 500 && seen == own; ++tries) {
    if (tries > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::unique_ptr<ProcessEntry> entry = table.open(other.pid());
    ASSERT_NE(entry, nullptr);
    seen = entry->rootDirectory();
  }
  ASSERT_TRUE(seen.has_value());
  EXPECT_NE(seen->mount, own->mount);
  EXPECT_EQ(seen->file, own->file);
}

}  // namespace
}  // namespace audiosnap
