// The owner lookup reads a recorder's bundle as far as the recorder itself could, and follows no
// link of /proc that leads by the kernel's own means; the calling thread's rights are switched to
// the recorder's only where the tool's reach further, and always back.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <linux/openat2.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <thread>

#include "child_process.h"
#include "fakes/fake_process_table.h"
#include "fakes/temporary_tree.h"
#include "fakes/tree_test.h"
#include "inventory/inventory.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/plist_bundles.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/proc_process_table.h"
#include "platform/linux/recorder_rights.h"

namespace audiosnap {

namespace {

namespace fs = std::filesystem;

using testing::Child;
using testing::FakeProcessTable;
using testing::HeldFiles;
using testing::infoPlist;
using testing::kNobody;
using testing::kNogroup;
using testing::WorkingDirectory;

// A group that only the recorders of these tests have.
constexpr gid_t kRecorderGroup = 4242;
// A user that runs no process of these tests.
constexpr uid_t kOtherUser = 4321;

// The owner of one recording process, and how many times its status file was read for it.
struct LookedUp {
  std::optional<std::string> owner;
  int credentialReads = 0;
};

LookedUp lookUp(const FakeProcessTable::Process& process) {
  FakeProcessTable table;
  table.processes = {{1, process}};
  HeldFiles files;
  files.entries[1] = table.open(1);
  std::optional<std::string> owner = owningAppBundleId(1, files);
  return {std::move(owner), table.credentialReads};
}

// A recorder whose executable lies at `relative` below the tree, looked up with `credentials`.
std::optional<std::string> ownerWith(const fs::path& top, const std::string& relative,
                                     const Credentials& credentials) {
  return lookUp({(top / relative).string(), "/", "", "/", credentials}).owner;
}

// A temporary directory that any user may enter.
using RecorderRights = testing::TreeTest;

// A tool running as root reads a recorder's bundle only as far as the recorder could: with its
// filesystem uid and gid and its supplementary groups. Its own rights are back after each lookup.
TEST_F(RecorderRights, BundleFilesAreReadOnlyAsFarAsTheRecorderCould) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to a recorder's rights needs root";
  const Credentials recorder{kNobody, kNogroup, {kRecorderGroup}};
  const fs::perms rootOnly = fs::perms(0600);
  const fs::path secret = write("secret.plist", infoPlist("root.only"), rootOnly);
  struct Case {
    const char* bundle;
    std::optional<std::string> owner;
  };
  const Case cases[] = {
      {"Readable.app", "readable"},
      {"LinkToRootOnly.app", std::nullopt},
      {"RootOnly.app", std::nullopt},
      {"LinkIntoAClosedDirectory.app", std::nullopt},
      {"ClosedExecutableDirectory.app", std::nullopt},
      {"OwnedByTheRecorder.app", "owned"},
      {"ReadableByItsGroup.app", "by.group"},
      {"ReadableByASupplementaryGroup.app", "by.supplementary.group"},
  };
  write("Readable.app/Contents/Info.plist", infoPlist("readable"));
  fs::create_directories(top_ / "LinkToRootOnly.app/Contents");
  fs::create_symlink(secret, top_ / "LinkToRootOnly.app/Contents/Info.plist");
  write("RootOnly.app/Contents/Info.plist", infoPlist("root.only"), rootOnly);
  write("closed/Info.plist", infoPlist("closed"));
  fs::permissions(top_ / "closed", fs::perms(0700));
  fs::create_directories(top_ / "LinkIntoAClosedDirectory.app/Contents");
  fs::create_symlink(top_ / "closed/Info.plist",
                     top_ / "LinkIntoAClosedDirectory.app/Contents/Info.plist");
  write("ClosedExecutableDirectory.app/Contents/Info.plist", infoPlist("closed.directory"));
  write("OwnedByTheRecorder.app/Contents/Info.plist", infoPlist("owned"), rootOnly);
  ASSERT_EQ(::chown((top_ / "OwnedByTheRecorder.app/Contents/Info.plist").c_str(), kNobody, 0), 0);
  const fs::perms groupOnly = fs::perms(0640);
  write("ReadableByItsGroup.app/Contents/Info.plist", infoPlist("by.group"), groupOnly);
  ASSERT_EQ(::chown((top_ / "ReadableByItsGroup.app/Contents/Info.plist").c_str(), 0, kNogroup), 0);
  write("ReadableByASupplementaryGroup.app/Contents/Info.plist",
        infoPlist("by.supplementary.group"), groupOnly);
  ASSERT_EQ(::chown((top_ / "ReadableByASupplementaryGroup.app/Contents/Info.plist").c_str(), 0,
                    kRecorderGroup),
            0);
  for (const Case& c : cases) {
    write(std::string(c.bundle) + "/Contents/MacOS/rec", "", fs::perms(0755));
  }
  fs::permissions(top_ / "ClosedExecutableDirectory.app/Contents/MacOS", fs::perms(0700));

  const std::optional<Credentials> own = threadCredentials();
  ASSERT_TRUE(own.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    EXPECT_EQ(ownerWith(top_, std::string(c.bundle) + "/Contents/MacOS/rec", recorder), c.owner);
    EXPECT_EQ(threadCredentials(), own);
    // The tool's own rights read them all.
    if (c.owner == std::nullopt) {
      EXPECT_NE(ownerWith(top_, std::string(c.bundle) + "/Contents/MacOS/rec", *own), std::nullopt);
    }
  }
}

// A process under chroot that was started from outside its root has its bundles read in the
// tool's own view, which refuses the links of /proc that lead by the kernel's own means (to the
// tool's working directory, say) as the process's view does.
TEST_F(RecorderRights, TheToolsOwnViewRefusesMagicLinksToo) {
  write("cwd/Info.plist", infoPlist("from.the.tools.directory"));
  const WorkingDirectory cwd(top_ / "cwd");
  ASSERT_TRUE(cwd.changed());
  fs::create_directories(top_ / "jail");
  write("Plain.app/Contents/Info.plist", infoPlist("plain"));
  fs::create_directories(top_ / "Magic.app/Contents");
  fs::create_symlink("/proc/self/cwd/Info.plist", top_ / "Magic.app/Contents/Info.plist");
  for (const char* bundle : {"Plain.app", "Magic.app"}) {
    SCOPED_TRACE(bundle);
    const std::string executable =
        write(std::string(bundle) + "/Contents/MacOS/rec", "", fs::perms(0755)).string();
    // Its path names nothing below its root, and the executable in the tool's view.
    const FakeProcessTable::Process process{executable, (top_ / "jail").string(), executable};
    EXPECT_EQ(lookUp(process).owner, std::string(bundle) == "Plain.app"
                                         ? std::optional<std::string>("plain")
                                         : std::nullopt);
  }
}

// A recorder's rights are its ids and groups with the capabilities that pass over file
// permissions it holds: root that holds neither reads only what uid 0 may by the permissions
// themselves, and another user that holds one reads past them. Only a recorder that holds each
// of them that the tool holds, and so reads all that the tool reads, needs no credentials read.
TEST_F(RecorderRights, RecorderRightsIncludeItsCapabilities) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tool that reads as root needs root";
  // Another user's list, which only that user reads by the permissions themselves.
  write("RootOnly.app/Contents/Info.plist", infoPlist("root.only"), fs::perms(0600));
  ASSERT_EQ(::chown((top_ / "RootOnly.app/Contents/Info.plist").c_str(), kOtherUser, kOtherUser),
            0);
  write("RootOnly.app/Contents/MacOS/rec", "", fs::perms(0755));
  constexpr CapabilitySet kOverride = CapabilitySet{1} << CAP_DAC_OVERRIDE;
  constexpr CapabilitySet kReadSearch = CapabilitySet{1} << CAP_DAC_READ_SEARCH;
  struct Case {
    const char* name;
    uid_t filesystemUser;
    CapabilitySet fileOverrides;
    std::optional<std::string> owner;
    int credentialReads;
    bool ownUserNamespace = false;
  };
  const Case cases[] = {
      {"RootWithBoth", 0, kOverride | kReadSearch, "root.only", 0},
      {"RootWithOverrideOnly", 0, kOverride, "root.only", 1},
      {"RootWithReadSearchOnly", 0, kReadSearch, "root.only", 1},
      {"RootWithNeither", 0, 0, std::nullopt, 1},
      {"AnotherUser", kNobody, 0, std::nullopt, 1},
      {"AnotherUserWithReadSearch", kNobody, kReadSearch, "root.only", 1},
      {"AnotherUserWithBoth", kNobody, kOverride | kReadSearch, "root.only", 0},
      // Root of a user namespace of its own holds them there, over none of the tool's files.
      {"RootWithBothInItsOwnUserNamespace", 0, kOverride | kReadSearch, std::nullopt, 1, true},
      {"AnotherUserWithReadSearchInItsOwnUserNamespace", kNobody, kReadSearch, std::nullopt, 1,
       true},
  };
  const std::optional<Credentials> own = threadCredentials();
  ASSERT_TRUE(own.has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcessTable::Process process{(top_ / "RootOnly.app/Contents/MacOS/rec").string()};
    process.credentials =
        Credentials{c.filesystemUser, kNogroup, {kRecorderGroup}, c.fileOverrides};
    process.ownUserNamespace = c.ownUserNamespace;
    const LookedUp found = lookUp(process);
    EXPECT_EQ(found.owner, c.owner);
    EXPECT_EQ(found.credentialReads, c.credentialReads);
    EXPECT_EQ(threadCredentials(), own);
  }
}

// Credentials that cannot be taken on (no uid is -1) open nothing, rather than open with the
// tool's own rights.
TEST_F(RecorderRights, CredentialsThatCannotBeTakenOnGiveNoOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to a recorder's rights needs root";
  write("Readable.app/Contents/Info.plist", infoPlist("readable"));
  write("Readable.app/Contents/MacOS/rec", "", fs::perms(0755));
  const std::optional<Credentials> own = threadCredentials();
  ASSERT_TRUE(own.has_value());
  const Credentials impossible{static_cast<uid_t>(-1), kNogroup, {}};
  EXPECT_EQ(ownerWith(top_, "Readable.app/Contents/MacOS/rec", impossible), std::nullopt);
  EXPECT_EQ(threadCredentials(), own);
  EXPECT_EQ(ownerWith(top_, "Readable.app/Contents/MacOS/rec", *own), "readable");
}

// Another thread of the process, started before any switch as the sound server library's are,
// and waiting until this goes.
class OtherThread {
 public:
  OtherThread()
      : thread_([this] {
          id_.set_value(::gettid());
          done_.get_future().wait();
        }),
        tid_(id_.get_future().get()) {}
  ~OtherThread() {
    done_.set_value();
    thread_.join();
  }
  OtherThread(const OtherThread&) = delete;
  OtherThread& operator=(const OtherThread&) = delete;

  // As its status shows them.
  std::optional<Credentials> credentials() const {
    std::ifstream status("/proc/self/task/" + std::to_string(tid_) + "/status");
    return credentialsFromStatus(
        std::string((std::istreambuf_iterator<char>(status)), std::istreambuf_iterator<char>()));
  }

 private:
  std::promise<pid_t> id_;
  std::promise<void> done_;
  std::thread thread_;
  pid_t tid_;
};

// Only the calling thread changes: the other threads keep the tool's own rights.
TEST(FilesystemIdentity, SwitchesTheCallingThreadOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "switching to a recorder's rights needs root";
  const std::optional<Credentials> own = threadCredentials();
  ASSERT_TRUE(own.has_value());
  const OtherThread other;
  ASSERT_EQ(other.credentials(), own);
  const Credentials recorder{kNobody, kNogroup, {kRecorderGroup}};
  {
    const FilesystemIdentity identity(recorder);
    ASSERT_TRUE(identity.holds());
    EXPECT_EQ(threadCredentials(), recorder);
    EXPECT_EQ(other.credentials(), own);
  }
  EXPECT_EQ(threadCredentials(), own);
}

// Whether `check` holds in a child that runs as a tool started by an unprivileged user: its own
// rights, none that pass over them.
template <typename Check>
bool holdsAsAnUnprivilegedTool(Check check) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const gid_t none[1] = {};
    const bool dropped = ::setgroups(0, none) == 0 &&
                         ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
                         ::setresuid(kNobody, kNobody, kNobody) == 0;
    ::_exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A tool that is not root cannot switch, and reads no more than its own user could.
TEST(FilesystemIdentity, ToolThatIsNotRootReadsWithItsOwnRights) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  EXPECT_TRUE(holdsAsAnUnprivilegedTool([] {
    const FilesystemIdentity identity(Credentials{kNobody, kNogroup, {kRecorderGroup}});
    const std::optional<Credentials> during = threadCredentials();
    return identity.holds() && during && during->filesystemUser == kNobody &&
           during->groups.empty();
  }));
}

// The switch is decided once per recording process: none where the tool's own rights reach no
// further than the process's, so that the opens of a lookup cost no system call more.
TEST(FilesystemIdentity, ASwitchIsTakenOnlyWhereTheToolsRightsReachFurther) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tool with rights beyond its user's needs root";
  const ThreadRights tool = callingThreadRights();
  ASSERT_TRUE(tool.reachBeyondItsUser);
  ASSERT_TRUE(tool.own);
  Credentials ownReordered = *tool.own;
  std::reverse(ownReordered.groups.begin(), ownReordered.groups.end());
  EXPECT_EQ(narrowerThan(tool, *tool.own), std::nullopt);
  EXPECT_EQ(narrowerThan(tool, ownReordered), std::nullopt);
  const std::optional<Credentials> recorder =
      narrowerThan(tool, Credentials{kNobody, kNogroup, {kRecorderGroup, kNogroup}});
  ASSERT_TRUE(recorder);
  EXPECT_EQ(recorder->filesystemUser, kNobody);
  EXPECT_TRUE(std::is_sorted(recorder->groups.begin(), recorder->groups.end()));
  Credentials otherGroup = *tool.own;
  otherGroup.filesystemGroup = kNogroup;
  EXPECT_EQ(narrowerThan(tool, otherGroup), otherGroup);

  // A tool started by an unprivileged user never switches, whoever the process is.
  EXPECT_TRUE(holdsAsAnUnprivilegedTool([] {
    const ThreadRights unprivileged = callingThreadRights();
    return !unprivileged.reachBeyondItsUser && !narrowerThan(unprivileged, Credentials{0, 0, {}});
  }));
}

// The thread's effective file capabilities, among those that pass over file permissions.
CapabilitySet threadFileOverrides() {
  const std::optional<Credentials> own = threadCredentials();
  return own ? own->fileOverrides : ~CapabilitySet{0};
}

// Whether `check` holds in a child that runs as a tool that an unprivileged user started with
// CAP_DAC_READ_SEARCH, as a file capability gives it: its own ids, and that one capability.
template <typename Check>
bool holdsAsAToolWithReadSearch(Check check) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const gid_t none[1] = {};
    bool changed = ::prctl(PR_SET_KEEPCAPS, 1) == 0 && ::setgroups(0, none) == 0 &&
                   ::setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
                   ::setresuid(kNobody, kNobody, kNobody) == 0;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> data{};
    const std::uint32_t readSearch = 1U << CAP_DAC_READ_SEARCH;
    data[0] = {readSearch, readSearch, 0};
    changed = changed && ::syscall(SYS_capset, &header, data.data()) == 0;
    ::_exit(changed && check() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A switch takes off the capabilities passing over file permissions that the recorder lacks,
// even where its ids are the tool's (root that dropped them, a tool given one as a file
// capability), and puts them back after; a tool that holds no more than the recorder does not
// switch.
TEST(FilesystemIdentity, ASwitchDropsTheFileCapabilitiesTheRecorderLacks) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tool that reads as root needs root";
  const ThreadRights tool = callingThreadRights();
  ASSERT_TRUE(tool.own);
  ASSERT_EQ(tool.own->fileOverrides, kFileOverrideCapabilities);
  Credentials withoutOverrides = *tool.own;
  withoutOverrides.fileOverrides = 0;
  EXPECT_EQ(narrowerThan(tool, withoutOverrides), withoutOverrides);
  Credentials withOneOverride = *tool.own;
  withOneOverride.fileOverrides = CapabilitySet{1} << CAP_DAC_READ_SEARCH;
  EXPECT_EQ(narrowerThan(tool, withOneOverride), withOneOverride);
  {
    const FilesystemIdentity identity(withoutOverrides);
    ASSERT_TRUE(identity.holds());
    EXPECT_EQ(threadCredentials(), withoutOverrides);
  }
  EXPECT_EQ(threadCredentials(), tool.own);
  {
    // Leaving fsuid 0 takes them off as well; coming back must not raise more than there were.
    const FilesystemIdentity identity(Credentials{kNobody, kNogroup, {}, 0});
    ASSERT_TRUE(identity.holds());
    EXPECT_EQ(threadFileOverrides(), 0u);
  }
  EXPECT_EQ(threadCredentials(), tool.own);

  EXPECT_TRUE(holdsAsAToolWithReadSearch([] {
    const ThreadRights rights = callingThreadRights();
    const Credentials sameUser{kNobody, kNogroup, {}, 0};
    if (!rights.reachBeyondItsUser || narrowerThan(rights, sameUser) != sameUser) return false;
    bool dropped = false;
    {
      const FilesystemIdentity identity(sameUser);
      dropped = identity.holds() && threadFileOverrides() == 0;
    }
    // Another user's rights it cannot take on: nothing is opened for that recorder.
    const FilesystemIdentity other(Credentials{0, 0, {}, 0});
    return dropped && threadFileOverrides() == (1U << CAP_DAC_READ_SEARCH) && !other.holds();
  }));
  // A tool started by an unprivileged user, holding none, never switches.
  EXPECT_TRUE(holdsAsAnUnprivilegedTool([] {
    const ThreadRights unprivileged = callingThreadRights();
    return !unprivileged.reachBeyondItsUser && !narrowerThan(unprivileged, Credentials{0, 0, {}});
  }));
}

// A recorder that ends before its credentials are read lends the tool no rights at all: nothing
// is opened for it.
TEST_F(RecorderRights, AnEndedRecorderOpensNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "a tool that reads as root needs root";
  write("RootOnly.app/Contents/Info.plist", infoPlist("root.only"), fs::perms(0600));
  write("RootOnly.app/Contents/MacOS/rec", "", fs::perms(0755));
  FakeProcessTable table;
  FakeProcessTable::Process process{(top_ / "RootOnly.app/Contents/MacOS/rec").string()};
  process.credentials = Credentials{kNobody, kNogroup, {}};
  process.endsBeforeItsCredentialsAreRead = true;
  table.processes = {{1, process}};
  HeldFiles files;
  files.entries[1] = table.open(1);
  EXPECT_EQ(files.open(1), nullptr);
}

}  // namespace
}  // namespace audiosnap
