#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "fakes/fake_process_table.h"
#include "inventory/inventory.h"
#include "platform/linux/application_id.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/proc_process_table.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using testing::Child;
using testing::FakeProcessTable;
using testing::HeldFiles;
using testing::onlyChildOf;

std::string ownExecutable() {
  std::array<char, 8192> link{};
  const ssize_t length = ::readlink("/proc/self/exe", link.data(), link.size());
  return length > 0 ? std::string(link.data(), static_cast<std::size_t>(length)) : std::string();
}

struct OwnProcess {
  ProcProcessTable table;
  HeldFiles files;
  OwnProcess() { files.entries[::getpid()] = table.open(::getpid()); }
  std::int32_t executablePath(std::int32_t pid, char* buffer, std::uint32_t bufferSize) {
    const std::unique_ptr<ProcessFileView> view = files.open(pid);
    return view ? view->executablePath(buffer, bufferSize) : 0;
  }
};

TEST(ProcProcessFiles, OwnProcessGivesItsAbsolutePathWithAZeroByte) {
  const std::string expected = ownExecutable();
  ASSERT_FALSE(expected.empty());
  OwnProcess own;
  std::array<char, kLinkTargetBufferSize> buffer{};
  const std::int32_t result = own.executablePath(::getpid(), buffer.data(), kLinkTargetBufferSize);
  EXPECT_EQ(result, static_cast<std::int32_t>(expected.size()));
  EXPECT_EQ(std::string(buffer.data()), expected);
  EXPECT_EQ(buffer[expected.size()], '\0');
}

TEST(ProcProcessFiles, PathThatDoesNotFitIsNoPathNotATruncatedOne) {
  const std::string expected = ownExecutable();
  ASSERT_GT(expected.size(), 2u);
  OwnProcess own;
  const auto size = static_cast<std::uint32_t>(expected.size());
  for (const std::uint32_t bufferSize : {size - 1, size}) {
    std::vector<char> buffer(bufferSize + 8, '\0');
    EXPECT_EQ(own.executablePath(::getpid(), buffer.data(), bufferSize), 0) << bufferSize;
    for (const char byte : buffer) EXPECT_EQ(byte, '\0');
  }
  std::vector<char> exact(size + 1, 'x');
  EXPECT_EQ(own.executablePath(::getpid(), exact.data(), size + 1),
            static_cast<std::int32_t>(size));
  EXPECT_EQ(std::string(exact.data()), expected);
  EXPECT_EQ(own.executablePath(::getpid(), exact.data(), 0), 0);
}

// Only the processes that the poll confirmed have a path, whatever /proc shows for a pid.
TEST(ProcProcessFiles, NoViewForPidsThatWereNotConfirmed) {
  OwnProcess own;
  for (const std::int32_t pid : {::getppid(), 1, 0, -1, -2147483647 - 1, 2147483647}) {
    EXPECT_EQ(own.files.open(pid), nullptr) << pid;
  }
  ProcProcessTable table;
  std::array<char, kLinkTargetBufferSize> buffer{};
  for (const std::int32_t pid : {0, -1, 2147483647}) {
    EXPECT_EQ(table.open(pid), nullptr) << pid;
    EXPECT_EQ(table.executablePath(pid, buffer.data(), kLinkTargetBufferSize), 0) << pid;
  }
  // The look without a handle reads the same link.
  EXPECT_GT(table.executablePath(::getpid(), buffer.data(), kLinkTargetBufferSize), 0);
  EXPECT_EQ(std::string(buffer.data()), ownExecutable());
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

// A tree that stands for a process's root, beside files the tool sees outside it.
class RootTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "audiosnap-root-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    top_ = pattern;
    inside_ = top_ / "inside";
    write("inside/a/B.app/Contents/Info.plist", "in root");
    write("outside/Info.plist", "outside");
    fs::create_directories(inside_ / "abs.app");
    fs::create_directories(inside_ / "up.app");
    fs::create_directory_symlink("/a/B.app/Contents", inside_ / "abs.app/Contents");
    fs::create_directory_symlink("../../../../../a/B.app/Contents", inside_ / "up.app/Contents");
    fs::create_symlink((top_ / "outside/Info.plist").string(), inside_ / "escape");
    fs::create_symlink("loop", inside_ / "loop");
    fs::create_symlink("/a/B.app", inside_ / "link.app");
    write("inside/file", "file");
    root_ = FileDescriptor(::open(inside_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root_.valid());
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  void write(const std::string& relative, const std::string& contents) {
    fs::create_directories((top_ / relative).parent_path());
    std::ofstream(top_ / relative, std::ios::binary) << contents;
  }

  fs::path top_;
  fs::path inside_;
  FileDescriptor root_;
};

std::string contentsOf(const FileDescriptor& file) {
  std::string contents(64, '\0');
  const ssize_t got = ::read(file.get(), contents.data(), contents.size());
  contents.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return contents;
}

struct RootCase {
  const char* path;
  int flags;
  std::string contents;  // what a read gives, "" for a directory
  int error;             // 0: the open succeeds
};

// Both ways of opening in a root give the same answers, every one of them inside the root.
TEST_F(RootTree, PathsResolveInsideTheRootWithOrWithoutOpenat2) {
  constexpr int kRead = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  constexpr int kDirectory = O_PATH | O_DIRECTORY | O_CLOEXEC;
  const RootCase cases[] = {
      {"/a/B.app/Contents/Info.plist", kRead, "in root", 0},
      {"/abs.app/Contents/Info.plist", kRead, "in root", 0},
      {"/up.app/Contents/Info.plist", kRead, "in root", 0},
      {"/../../../a/B.app/Contents/../Contents/Info.plist", kRead, "in root", 0},
      {"//a/./B.app//Contents/Info.plist", kRead, "in root", 0},
      {"/link.app/Contents/Info.plist", kRead, "in root", 0},
      {"/link.app", kDirectory, "", 0},
      {"/abs.app/Contents/", kDirectory, "", 0},
      {"/", kDirectory, "", 0},
      {"/escape", kRead, "", ENOENT},
      {"/loop/Info.plist", kRead, "", ELOOP},
      {"/file/Info.plist", kRead, "", ENOTDIR},
      {"/file/", kRead, "", ENOTDIR},
      {"/file", kDirectory, "", ENOTDIR},
      {"/missing.app", kDirectory, "", ENOENT},
  };
  for (const RootCase& c : cases) {
    for (const bool stepwise : {false, true}) {
      errno = 0;
      const FileDescriptor file = stepwise ? openInRootStepwise(root_.get(), c.path, c.flags)
                                           : openInRoot(root_.get(), c.path, c.flags);
      const int error = errno;
      SCOPED_TRACE(std::string(c.path) + (stepwise ? " stepwise" : " openat2"));
      if (c.error != 0) {
        EXPECT_FALSE(file.valid());
        EXPECT_EQ(error, c.error);
        continue;
      }
      ASSERT_TRUE(file.valid()) << std::strerror(error);
      if ((c.flags & O_PATH) == 0) {
        EXPECT_EQ(contentsOf(file), c.contents);
      }
    }
  }
}

TEST_F(RootTree, SymbolicLinkChainsAreFollowedUpToTheKernelsLimit) {
  // link0 -> link1 -> ... -> link40 -> file: 41 links in a row is one too many.
  for (int i = 0; i <= 40; ++i) {
    const std::string target = i == 40 ? "/file" : "/link" + std::to_string(i + 1);
    fs::create_symlink(target, inside_ / ("link" + std::to_string(i)));
  }
  errno = 0;
  EXPECT_FALSE(openInRootStepwise(root_.get(), "/link0", O_RDONLY | O_CLOEXEC).valid());
  EXPECT_EQ(errno, ELOOP);
  const FileDescriptor file = openInRootStepwise(root_.get(), "/link1", O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(file.valid());
  EXPECT_EQ(contentsOf(file), "file");
}

std::string infoPlist(const std::string& identifier) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>CFBundleIdentifier</key><string>" +
         identifier + "</string></dict></plist>\n";
}

// Two processes run the same path, each in a root of its own: each gets its own bundle's
// identifier, and a link to the tool's path of the other one's Info.plist finds nothing.
TEST_F(RootTree, OwnerWalkOpensEveryPathInTheProcessesRoot) {
  write("one/Apps/Rec.app/Contents/Info.plist", infoPlist("com.one"));
  write("two/Store/Contents/Info.plist", infoPlist("com.two"));
  fs::create_directories(top_ / "two/Apps/Rec.app");
  fs::create_directory_symlink("/Store/Contents", top_ / "two/Apps/Rec.app/Contents");
  write("three/Apps/Rec.app/Info.plist", "");
  fs::create_directories(top_ / "three/Apps/Rec.app/Contents");
  fs::create_symlink((top_ / "one/Apps/Rec.app/Contents/Info.plist").string(),
                     top_ / "three/Apps/Rec.app/Contents/Info.plist");
  for (const char* file : {"one/Apps/Rec.app/Contents/MacOS/rec", "two/Store/Contents/MacOS/rec",
                           "three/Apps/Rec.app/Contents/MacOS/rec"}) {
    write(file, "");
  }

  const std::string executable = "/Apps/Rec.app/Contents/MacOS/rec";
  FakeProcessTable table;
  table.processes = {{1, {executable, (top_ / "one").string()}},
                     {2, {executable, (top_ / "two").string()}},
                     {3, {executable, (top_ / "three").string()}},
                     {4, {executable, (top_ / "gone").string()}}};
  HeldFiles files;
  for (const std::int32_t pid : {1, 2, 3, 4}) files.entries[pid] = table.open(pid);
  EXPECT_EQ(owningAppBundleId(1, files), "com.one");
  EXPECT_EQ(owningAppBundleId(2, files), "com.two");
  EXPECT_EQ(owningAppBundleId(3, files), std::nullopt);
  // A process whose root cannot be opened has no view: the tool's would be the wrong one.
  EXPECT_EQ(files.open(4), nullptr);
  // A view opens every path in its process's root, and only there.
  const std::unique_ptr<ProcessFileView> one = files.open(1);
  ASSERT_NE(one, nullptr);
  const auto identifierAt = [&one](const std::string& path) -> std::optional<std::string> {
    const std::unique_ptr<Bundle> bundle = one->openBundle(path);
    return bundle ? bundle->identifier() : std::nullopt;
  };
  EXPECT_EQ(identifierAt("/Apps/Rec.app"), "com.one");
  EXPECT_EQ(identifierAt((top_ / "one/Apps/Rec.app").string()), std::nullopt);
}

// The exe link gives the path from the reader's root where that reaches the executable: for a
// process under chroot in the tool's mount namespace, the tool's path, which below the process's
// root names another file or none. Bundles open in the view where the path names the executable,
// below the process's root first, whatever stands at the same path in the other view. A removed
// executable, which no path names, keeps the bundles below the process's root at the path it was
// started from there, whatever other names it still has; one started from outside its root has
// no view.
TEST_F(RootTree, OwnerWalkOpensThePathInTheViewWhereItNamesTheExecutable) {
  const std::string jail = (top_ / "jail").string();
  const std::string jailed = jail + "/Apps/X.app/Contents/MacOS/rec";
  const std::string inJail = "/Apps/X.app/Contents/MacOS/rec";
  write("jail/Apps/X.app/Contents/Info.plist", infoPlist("com.jailed"));
  write("jail/Apps/X.app/Contents/MacOS/rec", "");
  // Planted in the jail at the doubled path.
  write("jail" + jail + "/Apps/X.app/Contents/Info.plist", infoPlist("com.planted"));
  write("jail" + jail + "/Apps/X.app/Contents/MacOS/rec", "");
  // Another jail, whose process has linked its executable to the doubled path too.
  const std::string linking = (top_ / "linking").string();
  write("linking/Apps/X.app/Contents/Info.plist", infoPlist("com.linking"));
  write("linking/Apps/X.app/Contents/MacOS/rec", "");
  write("linking" + linking + "/Apps/X.app/Contents/Info.plist", infoPlist("com.planted"));
  fs::create_directories(top_ / ("linking" + linking + "/Apps/X.app/Contents/MacOS"));
  fs::create_hard_link(linking + inJail, top_ / ("linking" + linking + inJail));
  write("own/Apps/Own.app/Contents/Info.plist", infoPlist("com.own"));
  write("own/Apps/Own.app/Contents/MacOS/rec", "");
  // The same path in both views, naming a file in each that the process does not run.
  const std::string both = (top_ / "both/Apps/B.app/Contents/MacOS/rec").string();
  write("both/Apps/B.app/Contents/Info.plist", infoPlist("com.tool.view"));
  write("both/Apps/B.app/Contents/MacOS/rec", "");
  write("both" + both, "");
  write("both" + (top_ / "both/Apps/B.app/Contents/Info.plist").string(), infoPlist("com.root"));
  write("elsewhere/daemon", "");
  const std::string elsewhere = (top_ / "elsewhere/daemon").string();
  const std::string ownPath = "/Apps/Own.app/Contents/MacOS/rec";
  const std::string own = (top_ / "own").string();

  struct Case {
    const char* name;
    FakeProcessTable::Process process;
    std::optional<std::string> path;  // the view's path of the executable; none: no view
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"ChrootedProcess", {jailed, jail, jailed, jail}, inJail, "com.jailed"},
      {"ChrootedProcessSeenWithoutItsRoot", {jailed, jail, jailed}, jailed, "com.jailed"},
      {"ChrootedProcessLinkedAtTheDoubledPath",
       {linking + inJail, linking, linking + inJail, linking},
       inJail,
       "com.linking"},
      {"PathBelowItsOwnRoot", {ownPath, own}, ownPath, "com.own"},
      {"PathInBothViewsNamesOtherFiles",
       {both, (top_ / "both").string(), elsewhere},
       std::nullopt,
       std::nullopt},
      {"RootChosenAfterExec", {ownPath, own, elsewhere}, std::nullopt, std::nullopt},
      {"RemovedInItsOwnMountNamespace",
       {ownPath + " (deleted)", own, elsewhere},
       ownPath,
       "com.own"},
      {"RemovedUnderChroot", {jailed + " (deleted)", jail, elsewhere, jail}, inJail, "com.jailed"},
      {"RemovedAndStartedFromOutsideItsRoot",
       {own + ownPath + " (deleted)", jail, elsewhere, jail},
       std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessTable table;
    table.processes = {{1, c.process}};
    HeldFiles files;
    files.entries[1] = table.open(1);
    EXPECT_EQ(owningAppBundleId(1, files), c.owner);
    // A view whose path names the executable in neither view has no path, and so no bundles.
    const std::unique_ptr<ProcessFileView> view = files.open(1);
    std::array<char, kExecutablePathBufferSize> buffer{};
    const std::int32_t length =
        view ? view->executablePath(buffer.data(), kExecutablePathBufferSize) : 0;
    ASSERT_EQ(length > 0, c.path.has_value());
    if (c.path) {
      EXPECT_EQ(std::string(buffer.data()), *c.path);
    }
  }
}

// A recorder that no bundle encloses: its /.flatpak-info, read below its root with its rights,
// answers when it is there at all; else the unit its control groups name.
TEST_F(RootTree, ApplicationIdComesFromTheFlatpakInfoInTheRootElseFromTheUnit) {
  const std::string flatpak = "[Application]\nname=org.example.Flat\n";
  const struct Case {
    const char* name;
    std::function<void()> make;  // makes inside/.flatpak-info
    std::optional<Credentials> rights;
    std::optional<std::string> owner;
  } cases[] = {
      {"Missing", [] {}, std::nullopt, "org.example.Unit"},
      {"File", [&] { write("inside/.flatpak-info", flatpak); }, std::nullopt, "org.example.Flat"},
      {"LinkFollowedInsideTheRoot",
       [&] {
         write("inside/data/info", flatpak);
         fs::create_symlink("/data/info", inside_ / ".flatpak-info");
       },
       std::nullopt, "org.example.Flat"},
      // Past its root the link names nothing, as for the recorder: no Flatpak.
      {"LinkThatLeavesTheRoot",
       [&] {
         write("outside/info", flatpak);
         fs::create_symlink("../../outside/info", inside_ / ".flatpak-info");
       },
       std::nullopt, "org.example.Unit"},
      {"Fifo", [&] { ASSERT_EQ(::mkfifo((inside_ / ".flatpak-info").c_str(), 0644), 0); },
       std::nullopt, std::nullopt},
      {"Directory", [&] { fs::create_directory(inside_ / ".flatpak-info"); }, std::nullopt,
       std::nullopt},
      {"LargerThanTheBound",
       [&] { write("inside/.flatpak-info", flatpak + std::string(kMaxFlatpakInfoBytes, '#')); },
       std::nullopt, std::nullopt},
      {"NoValidName", [&] { write("inside/.flatpak-info", "[Application]\nname=x\n"); },
       std::nullopt, std::nullopt},
      // Read with the recorder's rights: one it cannot read gives no owner at all.
      {"UnreadableToTheRecorder",
       [&] {
         write("inside/.flatpak-info", flatpak);
         fs::permissions(inside_ / ".flatpak-info", fs::perms::owner_read);
       },
       Credentials{65534, 65534, {}}, std::nullopt},
      {"ReadableToTheRecorder",
       [&] {
         write("inside/.flatpak-info", flatpak);
         fs::permissions(inside_ / ".flatpak-info", fs::perms::owner_read);
       },
       Credentials{0, 0, {}}, "org.example.Flat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rights && ::geteuid() != 0) continue;  // only root's rights reach past a recorder's
    std::error_code ignored;
    fs::remove_all(inside_ / ".flatpak-info", ignored);
    c.make();
    FakeProcessTable table;
    FakeProcessTable::Process process{"/file", inside_.string(), "", "/", c.rights};
    process.controlGroups =
        "0::/test.slice/user@0.service/app.slice/app-gnome-org.example.Unit-1.scope\n";
    table.processes = {{1, process}};
    HeldFiles files;
    files.entries[1] = table.open(1);
    EXPECT_EQ(owningAppBundleId(1, files), c.owner);
  }
}

// A process that runs a file removed while another name of it stays: the kernel marks the path it
// was started from removed whatever the link count, and the bundle around that path gives the
// owner.
TEST_F(RootTree, ExecutableRemovedWithAnotherLinkLeftKeepsItsOwner) {
  const std::string sleepPath = [] {
    for (const char* candidate : {"/usr/bin/sleep", "/bin/sleep"}) {
      if (::access(candidate, X_OK) == 0) return std::string(candidate);
    }
    return std::string();
  }();
  if (sleepPath.empty()) GTEST_SKIP() << "no sleep program to run";
  write("Rec.app/Contents/Info.plist", infoPlist("com.removed"));
  const fs::path executable = top_ / "Rec.app/Contents/MacOS/rec";
  fs::create_directories(executable.parent_path());
  fs::copy_file(sleepPath, executable);
  fs::create_hard_link(executable, top_ / "kept");
  Child child({executable.string(), "60"});
  ASSERT_GT(child.pid(), 0);
  ProcProcessTable table;
  std::array<char, kLinkTargetBufferSize> link{};
  // Until the child has run exec, its executable is this test's.
  for (int tries = 0; tries < 500; ++tries) {
    const std::unique_ptr<ProcessEntry> entry = table.open(child.pid());
    ASSERT_NE(entry, nullptr);
    if (entry->executablePath(link.data(), kLinkTargetBufferSize) > 0 &&
        std::string(link.data()) == executable.string()) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(std::string(link.data()), executable.string());
  fs::remove(executable);
  HeldFiles files;
  files.entries[child.pid()] = table.open(child.pid());
  EXPECT_EQ(owningAppBundleId(child.pid(), files), "com.removed");
  const std::unique_ptr<ProcessFileView> view = files.open(child.pid());
  ASSERT_NE(view, nullptr);
  std::array<char, kExecutablePathBufferSize> path{};
  EXPECT_GT(view->executablePath(path.data(), kExecutablePathBufferSize), 0);
  EXPECT_EQ(std::string(path.data()), executable.string());
}

}  // namespace
}  // namespace audiosnap
