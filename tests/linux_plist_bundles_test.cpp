// Bundles as PlistBundles reads them: the Info.plist of a bundle directory, a regular file only,
// and the owner lookup over nested bundles within what one lookup may spend.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "fakes/fake_process_table.h"
#include "fakes/temporary_tree.h"
#include "fakes/tree_test.h"
#include "inventory/inventory.h"
#include "platform/linux/plist_bundles.h"
#include "platform/linux/proc_process_files.h"
#include "property_list_fixtures.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using plist_fixtures::kBinaryIntegerIdentifier;
using plist_fixtures::kBinaryWithIdentifier;
using plist_fixtures::xmlOfSize;
using plist_fixtures::xmlPlist;
using testing::infoPlist;

// The bundles of a temporary tree, read in the tool's own view.
class TempTree : public testing::TreeTest {
 protected:
  std::optional<std::string> identifierAt(const std::string& relative) {
    const std::unique_ptr<Bundle> bundle = bundles_.openBundle((top_ / relative).string());
    if (!bundle) return "(does not open)";
    return bundle->identifier();
  }

  PathOpener processRoot_;
  BundleBudget budget_;
  KnownBundleLists known_;
  PlistBundles bundles_{processRoot_, budget_, known_};
};

using BundleDirectories = TempTree;

TEST_F(BundleDirectories, IdentifierComesFromContentsOrTheTopOfAFlatBundle) {
  write("Outer.app/Contents/Info.plist", infoPlist("com.outer"));
  write("Binary.app/Contents/Info.plist", kBinaryWithIdentifier);
  write("Flat.app/Info.plist", infoPlist("com.flat"));
  write("Both.app/Contents/Info.plist", infoPlist("from.contents"));
  write("Both.app/Info.plist", infoPlist("from.top"));
  write("EmptyContents.app/Info.plist", infoPlist("flat.with.contents"));
  directory("EmptyContents.app/Contents");
  EXPECT_EQ(identifierAt("Outer.app"), "com.outer");
  EXPECT_EQ(identifierAt("Binary.app"), "com.example.binary");
  EXPECT_EQ(identifierAt("Flat.app"), "com.flat");
  EXPECT_EQ(identifierAt("Both.app"), "from.contents");
  EXPECT_EQ(identifierAt("EmptyContents.app"), "flat.with.contents");
}

// Only a directory's lists are read: a file named like a bundle is no list, even a list.
TEST_F(BundleDirectories, OnlyAnExistingDirectoryHasAnIdentifier) {
  write("File.app", infoPlist("a.file"));
  directory("Bare.app");
  EXPECT_EQ(identifierAt("Missing.app"), std::nullopt);
  EXPECT_EQ(identifierAt("File.app"), std::nullopt);
  EXPECT_EQ(identifierAt("Bare.app"), std::nullopt);
  fs::create_directory_symlink(top_ / "Bare.app", top_ / "Link.app");
  EXPECT_EQ(identifierAt("Link.app"), std::nullopt);
}

TEST_F(BundleDirectories, UnusableInfoPlistGivesNoIdentifier) {
  write("Malformed.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
  // A broken Contents/Info.plist is not replaced by one at the top.
  write("Malformed.app/Info.plist", infoPlist("top"));
  write("Oversized.app/Contents/Info.plist", xmlOfSize(kMaxInfoPlistBytes + 1, "too.big"));
  directory("DirectoryPlist.app/Contents/Info.plist");
  write("Integer.app/Contents/Info.plist", kBinaryIntegerIdentifier);
  directory("Fifo.app/Contents");
  ASSERT_EQ(::mkfifo((top_ / "Fifo.app/Contents/Info.plist").c_str(), 0600), 0);
  for (const char* name :
       {"Malformed.app", "Oversized.app", "DirectoryPlist.app", "Integer.app", "Fifo.app"}) {
    EXPECT_EQ(identifierAt(name), std::nullopt) << name;
  }
}

// The directories in which a file was read, as inotify reports it.
class ReadsSeen {
 public:
  ReadsSeen() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  bool valid() const { return fd_.valid(); }

  void watch(const fs::path& directory) {
    directories_[::inotify_add_watch(fd_.get(), directory.c_str(), IN_ACCESS)] = directory;
  }

  // Those read since the last call.
  std::set<fs::path> directoriesRead() {
    std::set<fs::path> read;
    alignas(inotify_event) std::array<char, 4096> events{};
    ssize_t length = 0;
    while ((length = ::read(fd_.get(), events.data(), events.size())) > 0) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
        read.insert(directories_[event->wd]);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return read;
  }

 private:
  FileDescriptor fd_;
  std::map<int, fs::path> directories_;
};

// The bundles that the views of a set of process files opened.
class CountingProcessFiles final : public ProcessFiles {
 public:
  explicit CountingProcessFiles(ProcessFiles& files) : files_(files) {}
  std::size_t opened = 0;

  std::unique_ptr<ProcessFileView> open(std::int32_t pid) override {
    std::unique_ptr<ProcessFileView> view = files_.open(pid);
    if (!view) return nullptr;
    return std::make_unique<View>(std::move(view), opened);
  }

 private:
  class View final : public ProcessFileView {
   public:
    View(std::unique_ptr<ProcessFileView> view, std::size_t& opened)
        : view_(std::move(view)), opened_(opened) {}
    std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
      return view_->executablePath(buffer, bufferSize);
    }
    std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override {
      std::unique_ptr<Bundle> bundle = view_->openBundle(directoryPath);
      if (bundle) ++opened_;
      return bundle;
    }

   private:
    std::unique_ptr<ProcessFileView> view_;
    std::size_t& opened_;
  };

  ProcessFiles& files_;
};

// An XML property list of exactly `size` bytes, with an identifier or without one.
std::string listOfSize(std::size_t size, const std::optional<std::string>& identifier) {
  if (identifier) return xmlOfSize(size, *identifier);
  const std::string head = xmlPlist("<dict><key>CFBundleName</key><string>N</string></dict>");
  return head + "<!--" + std::string(size - head.size() - 8, 'x') + "-->\n";
}

struct NestedCase {
  const char* name;
  std::size_t depth;  // nested bundles b1.app/b2.app/..., b1.app the outermost
  // The Info.plist of the bundle at a level from 1, the outermost; none for a bundle without one.
  std::optional<std::string> (*list)(std::size_t level);
  std::optional<std::string> owner;
  std::size_t opened;     // bundles that opened
  std::size_t listsRead;  // Info.plist files read
};

void PrintTo(const NestedCase& c, std::ostream* out) {
  *out << c.name;
}

std::optional<std::string> identifierList(const std::string& identifier) {
  return infoPlist(identifier);
}
std::string levelIdentifier(std::size_t level) {
  return "bundle." + std::to_string(level);
}

class OwnerLookupOverNestedBundles : public TempTree,
                                     public ::testing::WithParamInterface<NestedCase> {};

// The bundles on the path are examined from the outermost inward until one yields an identifier,
// within the bound of one lookup: at most kMaxBundlesPerOwnerLookup bundles and
// kMaxInfoPlistBytesPerOwnerLookup of their lists. Every lookup, of another process or of the
// same one again, has the whole bound.
TEST_P(OwnerLookupOverNestedBundles, OutermostBundleWithAnIdentifierWithinTheBound) {
  static_assert(kMaxBundlesPerOwnerLookup == 16);
  static_assert(kMaxInfoPlistBytesPerOwnerLookup == 4 * kMaxInfoPlistBytes);
  const NestedCase& c = GetParam();
  ReadsSeen reads;
  ASSERT_TRUE(reads.valid());
  std::string path;
  for (std::size_t level = 1; level <= c.depth; ++level) {
    path += "/b" + std::to_string(level) + ".app";
    directory("nested" + path + "/Contents");
    reads.watch(top_ / ("nested" + path + "/Contents"));
    if (const std::optional<std::string> list = c.list(level)) {
      write("nested" + path + "/Contents/Info.plist", *list);
    }
  }
  write("nested" + path + "/Contents/MacOS/rec", "");
  write("app/Apps/Rec.app/Contents/Info.plist", infoPlist("com.rec"));
  write("app/Apps/Rec.app/Contents/MacOS/rec", "");
  testing::FakeProcessTable table;
  table.processes = {{1, {path + "/Contents/MacOS/rec", (top_ / "nested").string()}},
                     {2, {"/Apps/Rec.app/Contents/MacOS/rec", (top_ / "app").string()}}};
  testing::HeldFiles processFiles;
  for (const std::int32_t pid : {1, 2}) processFiles.entries[pid] = table.open(pid);
  CountingProcessFiles files(processFiles);

  EXPECT_EQ(owningAppBundleId(1, files), c.owner);
  EXPECT_EQ(files.opened, c.opened);
  EXPECT_EQ(reads.directoriesRead().size(), c.listsRead);
  EXPECT_EQ(owningAppBundleId(2, files), "com.rec");
  EXPECT_EQ(owningAppBundleId(1, files), c.owner);
  EXPECT_EQ(files.opened, 2 * c.opened + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerLookupOverNestedBundles,
    ::testing::Values(
        // An application's helper costs one bundle opening, its application's.
        NestedCase{"HelperTwoBundlesDeep", 2,
                   [](std::size_t level) { return identifierList(levelIdentifier(level)); },
                   "bundle.1", 1, 1},
        NestedCase{"OuterWithoutIdentifier", 2,
                   [](std::size_t level) {
                     return level == 1 ? std::optional<std::string>(xmlPlist("<dict/>"))
                                       : std::optional<std::string>(kBinaryWithIdentifier);
                   },
                   "com.example.binary", 2, 2},
        NestedCase{"OuterListMalformed", 2,
                   [](std::size_t level) {
                     return level == 1 ? std::optional<std::string>("<plist><dict><key>")
                                       : identifierList("com.inner");
                   },
                   "com.inner", 2, 2},
        NestedCase{"OuterEmptyIdentifierCounts", 2,
                   [](std::size_t level) {
                     return identifierList(level == 1 ? "" : levelIdentifier(level));
                   },
                   "", 1, 1},
        // One more bundle than the bound: innermost first, the outermost was never reached.
        NestedCase{"SeventeenDeep", 17,
                   [](std::size_t level) { return identifierList(levelIdentifier(level)); },
                   "bundle.1", 1, 1},
        NestedCase{"TwentyOneDeep", 21,
                   [](std::size_t level) { return identifierList(levelIdentifier(level)); },
                   "bundle.1", 1, 1},
        NestedCase{"OneHundredFiftyDeepOnlyTheOutermostWithAList", 150,
                   [](std::size_t level) {
                     return level == 1 ? identifierList("bundle.1") : std::nullopt;
                   },
                   "bundle.1", 1, 1},
        NestedCase{"LargeInnerLists", 5,
                   [](std::size_t level) {
                     return level == 1 ? identifierList("bundle.1")
                                       : std::optional<std::string>(listOfSize(
                                             kMaxInfoPlistBytes, levelIdentifier(level)));
                   },
                   "bundle.1", 1, 1},
        // Paths built to defeat the bound: what lies beyond it is never examined.
        NestedCase{"IdentifierInTheLastBundleTheBoundOpens", 17,
                   [](std::size_t level) {
                     return level == 16 ? identifierList("bundle.16") : std::nullopt;
                   },
                   "bundle.16", 16, 1},
        NestedCase{"IdentifierBeyondTheBundleBound", 17,
                   [](std::size_t level) {
                     return level == 17 ? identifierList("bundle.17") : std::nullopt;
                   },
                   std::nullopt, 16, 0},
        // Four lists of the size limit use up the bytes exactly.
        NestedCase{"IdentifierInTheListThatUsesUpTheBytes", 4,
                   [](std::size_t level) {
                     return std::optional<std::string>(listOfSize(
                         kMaxInfoPlistBytes,
                         level == 4 ? std::optional<std::string>("bundle.4") : std::nullopt));
                   },
                   "bundle.4", 4, 4},
        NestedCase{"IdentifierBeyondTheByteBound", 5,
                   [](std::size_t level) {
                     return level == 5 ? identifierList("bundle.5")
                                       : std::optional<std::string>(
                                             listOfSize(kMaxInfoPlistBytes, std::nullopt));
                   },
                   std::nullopt, 5, 4}),
    [](const auto& info) { return std::string(info.param.name); });

using BundleFiles = testing::TreeTest;

// A device, a FIFO or a socket at Info.plist, or a link to one, gives no identifier and is never
// opened: opening /dev/ptmx allocates a terminal, opening a FIFO wakes its writer.
TEST_F(BundleFiles, OnlyARegularInfoPlistIsOpened) {
  struct Case {
    const char* bundle;
    bool device;  // else a FIFO
    bool linked;  // Info.plist is a link to it
  };
  const Case cases[] = {
      {"Fifo.app", false, false},
      {"FifoLink.app", false, true},
      {"Device.app", true, false},
      {"DeviceLink.app", true, true},
  };
  PathOpener root;
  BundleBudget budget;
  KnownBundleLists known;
  PlistBundles bundles(root, budget, known);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bundle);
    const fs::path contents = top_ / c.bundle / "Contents";
    fs::create_directories(contents);
    const fs::path node =
        c.linked ? top_ / (std::string(c.bundle) + ".node") : contents / "Info.plist";
    if (c.device) {
      // A null device of its own, so that no other process's opens are seen.
      if (::geteuid() != 0) continue;
      ASSERT_EQ(::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)), 0) << std::strerror(errno);
    } else {
      ASSERT_EQ(::mkfifo(node.c_str(), 0666), 0);
    }
    if (c.linked) fs::create_symlink(node, contents / "Info.plist");
    testing::OpensSeen opens;
    ASSERT_TRUE(opens.watch(node));
    budget.renew();
    const std::unique_ptr<Bundle> bundle = bundles.openBundle((top_ / c.bundle).string());
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(bundle->identifier(), std::nullopt);
    EXPECT_FALSE(opens.anyOpened());
  }
}

// A write lease, which the owner of a file may take and keep (ignoring the signal that asks it to
// give the lease up), makes an open for reading wait for the kernel's lease-break time (45
// seconds by default): such a list gives no identifier at once, rather than hold the poll.
TEST_F(BundleFiles, AListUnderAWriteLeaseDoesNotHoldThePoll) {
  const std::string list = write("Leased.app/Contents/Info.plist", infoPlist("leased")).string();
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  // Only system calls in the child: the test process may have other threads.
  const pid_t holder = ::fork();
  if (holder == 0) {
    ::signal(SIGIO, SIG_IGN);
    const int file = ::open(list.c_str(), O_RDWR | O_CLOEXEC);
    const char taken = file >= 0 && ::fcntl(file, F_SETLEASE, F_WRLCK) == 0 ? 'y' : 'n';
    (void)::write(ready[1], &taken, 1);
    ::sleep(20);
    ::_exit(0);
  }
  ASSERT_GT(holder, 0);
  ::close(ready[1]);
  char taken = 0;
  const bool told = ::read(ready[0], &taken, 1) == 1;
  ::close(ready[0]);
  if (told && taken == 'y') {
    PathOpener root;
    BundleBudget budget;
    KnownBundleLists known;
    PlistBundles bundles(root, budget, known);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bundles.openBundle((top_ / "Leased.app").string())->identifier(), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ASSERT_TRUE(told && taken == 'y') << "no write lease could be taken on the list";
}

}  // namespace
}  // namespace audiosnap
