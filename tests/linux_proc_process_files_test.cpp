// A recording process's files as ProcProcessFiles opens them: its executable's path, and the view,
// below its root or the tool's, in which that path names the executable.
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
#include "fakes/temporary_tree.h"
#include "fakes/tree_test.h"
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
using testing::infoPlist;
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

// Processes each in a root of its own, below one temporary tree.
using ProcessRoots = testing::TreeTest;

// Two processes run the same path, each in a root of its own: each gets its own bundle's
// identifier, and a link to the tool's path of the other one's Info.plist finds nothing.
TEST_F(ProcessRoots, OwnerWalkOpensEveryPathInTheProcessesRoot) {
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
TEST_F(ProcessRoots, OwnerWalkOpensThePathInTheViewWhereItNamesTheExecutable) {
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

// A process that runs a file removed while another name of it stays: the kernel marks the path it
// was started from removed whatever the link count, and the bundle around that path gives the
// owner.
TEST_F(ProcessRoots, ExecutableRemovedWithAnotherLinkLeftKeepsItsOwner) {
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
