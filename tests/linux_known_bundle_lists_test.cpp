// A bundle list is read again unless its file is provably what it was when it was read: the same
// file of the same mount, unchanged since a moment before the tick of its last change, read with
// the same rights. Otherwise each poll reads it anew.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "fakes/fake_process_table.h"
#include "fakes/temporary_tree.h"
#include "fakes/tree_test.h"
#include "inventory/inventory.h"
#include "platform/linux/known_bundle_lists.h"
#include "platform/linux/path_opener.h"
#include "platform/linux/plist_bundles.h"
#include "platform/linux/proc_process_files.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using testing::FakeProcessTable;
using testing::HeldFiles;
using testing::infoPlist;
using testing::kNobody;
using testing::kNogroup;
using testing::OpensSeen;

class KnownLists : public testing::TreeTest {
 public:
  fs::path list(const std::string& bundle) const { return top_ / bundle / "Contents/Info.plist"; }
  void write(const std::string& bundle, const std::string& identifier) {
    fs::create_directories(list(bundle).parent_path());
    std::ofstream(list(bundle), std::ios::binary) << infoPlist(identifier);
  }
  // Over the same file, its times put back as they were: only its change time tells.
  void rewriteInPlace(const std::string& bundle, const std::string& identifier) {
    struct stat before {};
    ASSERT_EQ(::stat(list(bundle).c_str(), &before), 0);
    {
      std::fstream out(list(bundle), std::ios::in | std::ios::out | std::ios::binary);
      out << infoPlist(identifier);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, list(bundle).c_str(), times, 0), 0);
    struct stat after {};
    ASSERT_EQ(::stat(list(bundle).c_str(), &after), 0);
    ASSERT_EQ(after.st_ino, before.st_ino);
    ASSERT_EQ(after.st_size, before.st_size);
  }
  // Until every file written so far has settled.
  static void waitUntilSettled() {
    std::this_thread::sleep_for(std::chrono::seconds(KnownBundleLists::kSettledAfterSeconds) +
                                std::chrono::milliseconds(300));
  }

  std::optional<std::string> identifier(const std::string& bundle,
                                        const PathOpener& root = PathOpener()) {
    BundleBudget budget;
    PlistBundles bundles(root, budget, known_);
    return bundles.openBundle((top_ / bundle).string())->identifier();
  }

  KnownBundleLists known_;
};

// Every change that could give another answer is seen at the next read: of the contents in
// place with the times put back, by a new file renamed over it, of its size, of its permissions.
TEST_F(KnownLists, AChangedListIsReadAgain) {
  struct Case {
    const char* bundle;
    void (*change)(KnownLists&, const std::string&);
    const char* expected;
    bool readAgain;
  };
  const Case cases[] = {
      {"Unchanged.app", [](KnownLists&, const std::string&) {}, "old.one", false},
      {"RewrittenInPlace.app",
       [](KnownLists& test, const std::string& bundle) { test.rewriteInPlace(bundle, "new.one"); },
       "new.one", true},
      {"Replaced.app",
       [](KnownLists& test, const std::string& bundle) {
         const fs::path next = test.top_ / "next.plist";
         std::ofstream(next, std::ios::binary) << infoPlist("new.one");
         fs::rename(next, test.list(bundle));
       },
       "new.one", true},
      {"Grown.app",
       [](KnownLists& test, const std::string& bundle) { test.write(bundle, "new.longer.one"); },
       "new.longer.one", true},
      {"Truncated.app",
       [](KnownLists& test, const std::string& bundle) { fs::resize_file(test.list(bundle), 10); },
       nullptr, true},
      {"Removed.app",
       [](KnownLists& test, const std::string& bundle) { fs::remove(test.list(bundle)); }, nullptr,
       false},
  };
  for (const Case& c : cases) write(c.bundle, "old.one");
  waitUntilSettled();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    ASSERT_EQ(identifier(c.bundle), "old.one");
    // Known now: not even opened for reading.
    OpensSeen reads;
    ASSERT_TRUE(reads.watch(list(c.bundle)));
    ASSERT_EQ(identifier(c.bundle), "old.one");
    EXPECT_FALSE(reads.anyOpened());
    c.change(*this, c.bundle);
    if (fs::exists(list(c.bundle))) {
      ASSERT_TRUE(reads.watch(list(c.bundle)));
    }
    const std::optional<std::string> expected =
        c.expected != nullptr ? std::optional<std::string>(c.expected) : std::nullopt;
    EXPECT_EQ(identifier(c.bundle), expected);
    EXPECT_EQ(reads.anyOpened(), c.readAgain);
  }
}

// A list whose last change lies within the last tick of the file system's clock is read every
// time, however often: a second change within that tick would leave its times as they are.
TEST_F(KnownLists, AListRewrittenWithinOneSecondIsReadEachTime) {
  write("Fresh.app", "one.one");
  OpensSeen reads;
  ASSERT_TRUE(reads.watch(list("Fresh.app")));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string id = round % 2 == 0 ? "one.one" : "two.two";
    EXPECT_EQ(identifier("Fresh.app"), id);
    EXPECT_TRUE(reads.anyOpened());
    EXPECT_EQ(identifier("Fresh.app"), id);
    EXPECT_TRUE(reads.anyOpened());
    rewriteInPlace("Fresh.app", round % 2 == 0 ? "two.two" : "one.one");
  }
}

// What one set of rights read is not known to another: a list that only root may read gives no
// identifier to a recorder of another user, however often root's lookups read it.
TEST_F(KnownLists, AListIsKnownOnlyToTheRightsThatReadIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "reading with another user's rights needs root";
  write("RootOnly.app", "root.only");
  fs::permissions(list("RootOnly.app"), fs::perms(0600));
  write("Opened.app", "opened");
  waitUntilSettled();
  const PathOpener nobody(FileDescriptor(), Credentials{kNobody, kNogroup, {}});
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(identifier("RootOnly.app"), "root.only");
    EXPECT_EQ(identifier("RootOnly.app", nobody), std::nullopt);
  }
  // Read by both, then closed to the other user: its change time tells.
  EXPECT_EQ(identifier("Opened.app"), "opened");
  EXPECT_EQ(identifier("Opened.app", nobody), "opened");
  fs::permissions(list("Opened.app"), fs::perms(0600));
  EXPECT_EQ(identifier("Opened.app", nobody), std::nullopt);
  EXPECT_EQ(identifier("Opened.app"), "opened");
}

// The lists that one poll's lookups read are known to the next poll's, through the same files of
// the processes: a list rewritten in place between two polls gives the new owner.
TEST_F(KnownLists, ThePollsOfOneRunShareWhatIsKnown) {
  write("Meet.app", "example.meet");
  fs::create_directories(top_ / "Meet.app/Contents/MacOS");
  std::ofstream(top_ / "Meet.app/Contents/MacOS/rec");
  waitUntilSettled();
  FakeProcessTable table;
  table.processes = {{7, {(top_ / "Meet.app/Contents/MacOS/rec").string()}}};
  HeldFiles files;
  files.entries[7] = table.open(7);
  OpensSeen reads;
  ASSERT_TRUE(reads.watch(list("Meet.app")));
  EXPECT_EQ(owningAppBundleId(7, files), "example.meet");
  EXPECT_TRUE(reads.anyOpened());
  EXPECT_EQ(owningAppBundleId(7, files), "example.meet");
  EXPECT_FALSE(reads.anyOpened());
  rewriteInPlace("Meet.app", "example.nope");
  EXPECT_EQ(owningAppBundleId(7, files), "example.nope");
  EXPECT_TRUE(reads.anyOpened());
}

}  // namespace
}  // namespace audiosnap
