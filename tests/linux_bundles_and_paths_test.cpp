#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "fakes/fake_process_table.h"
#include "inventory/inventory.h"
#include "platform/linux/plist_bundles.h"
#include "platform/linux/proc_process_files.h"
#include "property_list_fixtures.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;

using plist_fixtures::xmlPlist;

// The argument is raw XML with its element, so that callers can pass an integer or a dict in place
// of a string; text in it must already be escaped. Another key comes first, so a reader that takes
// the first value gets "Name".
std::string xmlWithIdentifier(const std::string& identifierXml) {
  return xmlPlist(
      "<dict><key>CFBundleName</key><string>Name</string>"
      "<key>CFBundleIdentifier</key>" +
      identifierXml + "</dict>");
}

// Binary property lists as another writer makes them.
const std::string kBinaryWithIdentifier(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd2\x01\x02\x03\x04\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c"
    "\x65\x49\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x5c\x43\x46\x42\x75\x6e\x64\x6c\x65\x4e\x61\x6d"
    "\x65\x5f\x10\x12\x63\x6f\x6d\x2e\x65\x78\x61\x6d\x70\x6c\x65\x2e\x62\x69\x6e\x61\x72\x79\x53"
    "\x42\x69\x6e\x08\x0d\x22\x2f\x44\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
    "\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x48",
    109);
// {"CFBundleIdentifier": "béta☃"}, the identifier stored as UTF-16.
const std::string kBinaryUtf16Identifier(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49"
    "\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x65\x00\x62\x00\xe9\x00\x74\x00\x61\x26\x03\x08\x0b\x20"
    "\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\x2b",
    78);
// {"CFBundleIdentifier": 42}
const std::string kBinaryIntegerIdentifier(
    "\x62\x70\x6c\x69\x73\x74\x30\x30\xd1\x01\x02\x5f\x10\x12\x43\x46\x42\x75\x6e\x64\x6c\x65\x49"
    "\x64\x65\x6e\x74\x69\x66\x69\x65\x72\x10\x2a\x08\x0b\x20\x00\x00\x00\x00\x00\x00\x01\x01\x00"
    "\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x22",
    69);

// An XML property list of exactly `size` bytes, padded inside a comment.
std::string xmlOfSize(std::size_t size, const std::string& identifier) {
  // The size must be at least that of head plus the 8 characters of the comment marks. The
  // subtraction below is unsigned and would wrap for less.
  const std::string head = xmlWithIdentifier("<string>" + identifier + "</string>");
  const std::string open = "<!--";
  const std::string close = "-->\n";
  // The padding follows the list itself, so a reader that cut the input at the limit would still
  // find the identifier. Only a check of the whole size can turn an oversized list down.
  return head + open + std::string(size - head.size() - open.size() - close.size(), 'x') + close;
}

using PlistCase = plist_fixtures::PropertyListCase;

// One case is a list's bytes and the identifier expected from them, or none.
class PropertyListIdentifier : public ::testing::TestWithParam<PlistCase> {};

TEST_P(PropertyListIdentifier, IsTheCFBundleIdentifierString) {
  EXPECT_EQ(bundleIdentifierFromPropertyList(GetParam().bytes), GetParam().identifier);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PropertyListIdentifier,
    ::testing::Values(
        PlistCase{"Xml", xmlWithIdentifier("<string>com.example.xml</string>"), "com.example.xml"},
        PlistCase{"XmlEscapesAndNonAscii",
                  xmlWithIdentifier("<string>a&amp;b&lt;c&gt; caf\xC3\xA9 \xE2\x98\x83</string>"),
                  "a&b<c> caf\xC3\xA9 \xE2\x98\x83"},
        PlistCase{"XmlEmptyIdentifierCounts", xmlWithIdentifier("<string></string>"), ""},
        PlistCase{"XmlIllFormedUtf8IsRefused", xmlWithIdentifier("<string>bad\xFF\xC3(</string>"),
                  std::nullopt},
        PlistCase{"Binary", kBinaryWithIdentifier, "com.example.binary"},
        PlistCase{"BinaryUtf16", kBinaryUtf16Identifier, "b\xC3\xA9ta\xE2\x98\x83"},
        PlistCase{"XmlIntegerIdentifier", xmlWithIdentifier("<integer>42</integer>"), std::nullopt},
        PlistCase{"XmlDictIdentifier", xmlWithIdentifier("<dict/>"), std::nullopt},
        PlistCase{"BinaryIntegerIdentifier", kBinaryIntegerIdentifier, std::nullopt},
        PlistCase{"NoIdentifier",
                  xmlPlist("<dict><key>CFBundleName</key><string>N</string></dict>"), std::nullopt},
        PlistCase{"IdentifierInANestedDict",
                  xmlPlist("<dict><key>Inner</key><dict><key>CFBundleIdentifier</key>"
                           "<string>nested</string></dict></dict>"),
                  std::nullopt},
        PlistCase{"TopIsAnArray",
                  xmlPlist("<array><string>CFBundleIdentifier</string><string>x</string></array>"),
                  std::nullopt},
        PlistCase{"MalformedXml", xmlPlist("<dict><key>CFBundleIdentifier</key><string>x</dict>"),
                  std::nullopt},
        PlistCase{"TruncatedXml", xmlWithIdentifier("<string>x</string>").substr(0, 120),
                  std::nullopt},
        PlistCase{"TruncatedBinary", kBinaryWithIdentifier.substr(0, 60), std::nullopt},
        PlistCase{"BinaryHeaderOnly", "bplist00", std::nullopt},
        PlistCase{"NotAPropertyList", "CFBundleIdentifier=com.example\n", std::nullopt},
        PlistCase{"Empty", "", std::nullopt},
        PlistCase{"ExactlyTheLimit", xmlOfSize(kMaxInfoPlistBytes, "at.limit"), "at.limit"},
        PlistCase{"OverTheLimit", xmlOfSize(kMaxInfoPlistBytes + 1, "over.limit"), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// A reader that recurses once per level could run out of stack here and take the test program
// down, so returning at all is part of what is tested. The arrays are also left unclosed, so no
// identifier can come of it.
TEST(PropertyListIdentifier, DeeplyNestedInputEndsWithoutAnIdentifier) {
  std::string nested;
  for (int depth = 0; depth < 20000; ++depth) nested += "<array>";
  const std::optional<std::string> identifier = bundleIdentifierFromPropertyList(
      xmlPlist("<dict><key>CFBundleIdentifier</key>" + nested + "</dict>"));
  EXPECT_EQ(identifier, std::nullopt);
}

TEST(PropertyListIdentifier, LoneSurrogateInABinaryStringGivesValidTextOrNone) {
  std::string bytes = kBinaryUtf16Identifier;
  // The snowman is the last UTF-16 unit of the identifier, stored high byte first.
  const std::size_t snowman = bytes.find("\x26\x03");
  ASSERT_NE(snowman, std::string::npos);
  // D800 is the first half of a surrogate pair, left here without its second half. It replaces two
  // bytes by two, so the offsets stored in the binary list stay right. The length is given because
  // the second byte is zero and would end a plain literal.
  bytes.replace(snowman, 2, std::string("\xD8\x00", 2));
  const std::optional<std::string> identifier = bundleIdentifierFromPropertyList(bytes);
  // Both outcomes are accepted, a repaired string or none; only invalid UTF-8 fails the test.
  if (identifier) {
    EXPECT_TRUE(isValidUtf8(*identifier));
  }
}

// A temporary directory tree, removed with everything in it.
class TempTree : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "audiosnap-bundles-XXXXXX").string();
    // mkdtemp writes the generated name over the X's in place, hence the mutable string, which is
    // the real path afterwards. root_ is assigned only once that has succeeded, so TearDown has no
    // path to remove if it fails.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    // With an error code the removal does not throw, so leftovers cannot turn a passed test into a
    // failed one.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // Creates the directories on the way, as opening a stream does not. The stream is a temporary
  // that closes at the end of its statement, so the contents can be read as soon as this returns.
  std::string write(const std::string& relative, const std::string& contents) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
    return path.string();
  }
  std::string directory(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return (root_ / relative).string();
  }

  std::optional<std::string> identifierAt(const std::string& relative) {
    const std::unique_ptr<Bundle> bundle = bundles_.openBundle((root_ / relative).string());
    // Text no test expects, so that a bundle that fails to open is not mistaken for one without an
    // identifier, which gives none.
    if (!bundle) return "(does not open)";
    return bundle->identifier();
  }

  fs::path root_;
  PathOpener processRoot_;
  BundleBudget budget_;
  KnownBundleLists known_;
  PlistBundles bundles_{processRoot_, budget_, known_};
};

using BundleDirectories = TempTree;

// Contents/Info.plist wins over one at the top. The top is used when Contents has no list, even if
// the Contents directory itself exists, as in EmptyContents.app.
TEST_F(BundleDirectories, IdentifierComesFromContentsOrTheTopOfAFlatBundle) {
  write("Outer.app/Contents/Info.plist", xmlWithIdentifier("<string>com.outer</string>"));
  write("Binary.app/Contents/Info.plist", kBinaryWithIdentifier);
  write("Flat.app/Info.plist", xmlWithIdentifier("<string>com.flat</string>"));
  write("Both.app/Contents/Info.plist", xmlWithIdentifier("<string>from.contents</string>"));
  write("Both.app/Info.plist", xmlWithIdentifier("<string>from.top</string>"));
  write("EmptyContents.app/Info.plist", xmlWithIdentifier("<string>flat.with.contents</string>"));
  directory("EmptyContents.app/Contents");
  EXPECT_EQ(identifierAt("Outer.app"), "com.outer");
  EXPECT_EQ(identifierAt("Binary.app"), "com.example.binary");
  EXPECT_EQ(identifierAt("Flat.app"), "com.flat");
  EXPECT_EQ(identifierAt("Both.app"), "from.contents");
  EXPECT_EQ(identifierAt("EmptyContents.app"), "flat.with.contents");
}

// Only a directory's lists are read: a file named like a bundle is no list, even a list.
TEST_F(BundleDirectories, OnlyAnExistingDirectoryHasAnIdentifier) {
  write("File.app", xmlWithIdentifier("<string>a.file</string>"));
  directory("Bare.app");
  // None rather than the "(does not open)" text: opening succeeds even for a missing directory,
  // and its absence shows only when the identifier is asked for.
  EXPECT_EQ(identifierAt("Missing.app"), std::nullopt);
  EXPECT_EQ(identifierAt("File.app"), std::nullopt);
  EXPECT_EQ(identifierAt("Bare.app"), std::nullopt);
  // The link is followed to a directory without a list, so it has no identifier either.
  fs::create_directory_symlink(root_ / "Bare.app", root_ / "Link.app");
  EXPECT_EQ(identifierAt("Link.app"), std::nullopt);
}

TEST_F(BundleDirectories, UnusableInfoPlistGivesNoIdentifier) {
  write("Malformed.app/Contents/Info.plist", "<plist><dict><key>CFBundleIdentifier</key>");
  // A broken Contents/Info.plist is not replaced by one at the top.
  write("Malformed.app/Info.plist", xmlWithIdentifier("<string>top</string>"));
  // Well formed apart from being one byte over the limit.
  write("Oversized.app/Contents/Info.plist", xmlOfSize(kMaxInfoPlistBytes + 1, "too.big"));
  directory("DirectoryPlist.app/Contents/Info.plist");
  write("Integer.app/Contents/Info.plist", kBinaryIntegerIdentifier);
  directory("Fifo.app/Contents");
  // Nothing ever writes to this FIFO, so an ordinary blocking open for reading would wait forever.
  // The test ends only if the reader avoids that.
  ASSERT_EQ(::mkfifo((root_ / "Fifo.app/Contents/Info.plist").c_str(), 0600), 0);
  for (const char* name :
       {"Malformed.app", "Oversized.app", "DirectoryPlist.app", "Integer.app", "Fifo.app"}) {
    EXPECT_EQ(identifierAt(name), std::nullopt) << name;
  }
}

// The directories in which a file was read, as inotify reports it.
class ReadsSeen {
 public:
  // Non-blocking, so that directoriesRead() ends when no events are left instead of waiting for
  // the next one.
  ReadsSeen() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  bool valid() const { return fd_.valid(); }

  // The directory must exist already. A watch on it reports reads of the files in it, including
  // files created later, and since only IN_ACCESS is asked for, writing those files leaves no
  // event.
  void watch(const fs::path& directory) {
    directories_[::inotify_add_watch(fd_.get(), directory.c_str(), IN_ACCESS)] = directory;
  }

  // Those read since the last call.
  std::set<fs::path> directoriesRead() {
    // A set, because one file may be read in several pieces: the result counts directories, not
    // read calls.
    std::set<fs::path> read;
    // The events are read in place through a cast pointer, so the buffer needs the alignment of
    // their type.
    alignas(inotify_event) std::array<char, 4096> events{};
    ssize_t length = 0;
    // Reading takes the events off the queue, which is why a second call reports only newer ones.
    // An empty queue makes read return -1 and ends the loop.
    while ((length = ::read(fd_.get(), events.data(), events.size())) > 0) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
        read.insert(directories_[event->wd]);
        // Events vary in length: len is the size of the file name field after the fixed part,
        // padding included, so both are needed to reach the next one.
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
  // Summed over all views and never reset, so a test that runs several lookups compares running
  // totals.
  std::size_t opened = 0;

  std::unique_ptr<ProcessFileView> open(std::int32_t pid) override {
    std::unique_ptr<ProcessFileView> view = files_.open(pid);
    if (!view) return nullptr;
    // The view gets the counter by reference, so its count remains after the lookup has destroyed
    // the view. The counting object must outlive its views.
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
      // An attempt that yields no bundle is not counted, so openings refused past the limit do not
      // show up in the total.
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
  // The 8 is the length of the two comment marks, "<!--" and "-->" with its newline. As in
  // xmlOfSize, a size below head plus 8 would wrap.
  return head + "<!--" + std::string(size - head.size() - 8, 'x') + "-->\n";
}

struct NestedCase {
  const char* name;
  std::size_t depth;  // nested bundles b1.app/b2.app/..., b1.app the outermost
  // The Info.plist of the bundle at a level from 1, the outermost; none for a bundle without one.
  std::optional<std::string> (*list)(std::size_t level);
  // None if no identifier turns up within the bound; an empty string is a found identifier.
  std::optional<std::string> owner;
  std::size_t opened;     // bundles that opened
  std::size_t listsRead;  // Info.plist files read
};

void PrintTo(const NestedCase& c, std::ostream* out) {
  *out << c.name;
}

// Returns an optional so that a case can choose between this and std::nullopt in one conditional
// expression.
std::optional<std::string> identifierList(const std::string& identifier) {
  return xmlWithIdentifier("<string>" + identifier + "</string>");
}
// The level is part of the name, so the owner found tells which bundle supplied it.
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
    reads.watch(root_ / ("nested" + path + "/Contents"));
    if (const std::optional<std::string> list = c.list(level)) {
      write("nested" + path + "/Contents/Info.plist", *list);
    }
  }
  write("nested" + path + "/Contents/MacOS/rec", "");
  write("app/Apps/Rec.app/Contents/Info.plist", xmlWithIdentifier("<string>com.rec</string>"));
  write("app/Apps/Rec.app/Contents/MacOS/rec", "");
  testing::FakeProcessTable table;
  table.processes = {{1, {path + "/Contents/MacOS/rec", (root_ / "nested").string()}},
                     {2, {"/Apps/Rec.app/Contents/MacOS/rec", (root_ / "app").string()}}};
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

// Where the outermost bundle has an identifier, one opening and one list suffice at any depth. The
// other cases work inward and place the identifier just inside or just outside a limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, OwnerLookupOverNestedBundles,
    ::testing::Values(
        // An application's helper costs one bundle opening, its application's.
        NestedCase{"HelperTwoBundlesDeep", 2,
                   [](std::size_t level) { return identifierList(levelIdentifier(level)); },
                   "bundle.1", 1, 1},
        NestedCase{"OuterWithoutIdentifier", 2,
                   [](std::size_t level) {
                     // The outer list is valid but has no identifier, so it is read and the search
                     // moves on to the binary list inside: two openings, two reads.
                     return level == 1 ? std::optional<std::string>(xmlPlist("<dict/>"))
                                       : std::optional<std::string>(kBinaryWithIdentifier);
                   },
                   "com.example.binary", 2, 2},
        NestedCase{"OuterListMalformed", 2,
                   [](std::size_t level) {
                     // A list that cannot be parsed is passed over like one without an identifier,
                     // and still counts as read.
                     return level == 1 ? std::optional<std::string>("<plist><dict><key>")
                                       : identifierList("com.inner");
                   },
                   "com.inner", 2, 2},
        NestedCase{"OuterEmptyIdentifierCounts", 2,
                   [](std::size_t level) {
                     // The empty identifier of level 1 ends the search, so bundle.2 is not
                     // reached.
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
                     // With 150 levels a search that began at the innermost bundle would spend its
                     // 16 openings without coming near level 1.
                     return level == 1 ? identifierList("bundle.1") : std::nullopt;
                   },
                   "bundle.1", 1, 1},
        NestedCase{"LargeInnerLists", 5,
                   [](std::size_t level) {
                     // Levels 2 to 5 hold four lists of the largest size, enough to use up all the
                     // bytes if they were read before level 1.
                     return level == 1 ? identifierList("bundle.1")
                                       : std::optional<std::string>(listOfSize(
                                             kMaxInfoPlistBytes, levelIdentifier(level)));
                   },
                   "bundle.1", 1, 1},
        // Paths built to defeat the bound: what lies beyond it is never examined.
        NestedCase{"IdentifierInTheLastBundleTheBoundOpens", 17,
                   [](std::size_t level) {
                     // Levels 1 to 15 are opened and have no list, and the sixteenth opening is
                     // the last one allowed. Hence 16 openings but a single read.
                     return level == 16 ? identifierList("bundle.16") : std::nullopt;
                   },
                   "bundle.16", 16, 1},
        NestedCase{"IdentifierBeyondTheBundleBound", 17,
                   [](std::size_t level) {
                     // The only list is one level past the last opening, so no list is read at
                     // all.
                     return level == 17 ? identifierList("bundle.17") : std::nullopt;
                   },
                   std::nullopt, 16, 0},
        // Four lists of the size limit use up the bytes exactly.
        NestedCase{"IdentifierInTheListThatUsesUpTheBytes", 4,
                   [](std::size_t level) {
                     // Three full-size lists without an identifier come first. The fourth brings
                     // the total to exactly the byte limit and must still be read whole.
                     return std::optional<std::string>(listOfSize(
                         kMaxInfoPlistBytes,
                         level == 4 ? std::optional<std::string>("bundle.4") : std::nullopt));
                   },
                   "bundle.4", 4, 4},
        NestedCase{"IdentifierBeyondTheByteBound", 5,
                   [](std::size_t level) {
                     // The first four lists leave no bytes. The fifth bundle still opens, since
                     // bundles and bytes are limited separately, but its small list is not read:
                     // five openings, four reads.
                     return level == 5 ? identifierList("bundle.5")
                                       : std::optional<std::string>(
                                             listOfSize(kMaxInfoPlistBytes, std::nullopt));
                   },
                   std::nullopt, 5, 4}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audiosnap
