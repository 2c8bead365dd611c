// The macOS layer's reading of bundles and executable paths, against whatever platform lies
// beneath: the real frameworks on macOS, the stand-in elsewhere (platform_checks.h).

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include "bundle_tree.h"
#include "inventory/bundle_budget.h"
#include "inventory/identifier_bound.h"
#include "inventory/inventory.h"
#include "platform/macos/cf_bundle_lookup.h"
#include "platform/macos/core_audio_service.h"
#include "platform/macos/pid_path_process_files.h"
#include "platform_checks.h"
#include "records/utf8.h"

namespace audiosnap {
namespace {

using testing::BundleTree;

// Every test starts from a fresh platform, ends with nothing amiss in it and with as many
// descriptors open as before.
class MacosLayerTable : public ::testing::Test {
 protected:
  // The count is taken after the reset, so a descriptor that the reset itself opens or closes does
  // not show up as a difference in TearDown.
  void SetUp() override {
    platform_checks::reset();
    descriptorsBefore_ = openDescriptors();
  }
  // Runs even when an ASSERT has ended the test body early. The read limit handed over is whatever
  // the body has put in largestPlatformRead_ by then, and SIZE_MAX, which limits nothing, if it
  // set none.
  void TearDown() override {
    platform_checks::expectNothingAmiss(largestPlatformRead_);
    EXPECT_EQ(openDescriptors(), descriptorsBefore_) << "a descriptor was left open";
  }

  // What the platform's own calls may read of one file in this test.
  std::size_t largestPlatformRead_ = SIZE_MAX;

 private:
  // Asks fcntl about each number from 0 to 1023, since F_GETFD gives -1 for a descriptor that is
  // not open. Descriptors from 1024 up are not counted, and only the number is compared, not which
  // ones are open.
  static int openDescriptors() {
    int open = 0;
    for (int fd = 0; fd < 1024; ++fd) open += ::fcntl(fd, F_GETFD) != -1;
    return open;
  }
  int descriptorsBefore_ = 0;
};

// A bundle id's reference as the HAL hands it out: a CFString whose content becomes valid UTF-8,
// each unit that does not convert (a lone surrogate) one U+FFFD, and which is released once.
struct StringCase {
  // Also the last part of the test's name in the instantiation below, so it must be unique among
  // the cases and hold only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  std::u16string units;
  std::string utf8;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
// failing case would be shown as a dump of the struct's bytes.
void PrintTo(const StringCase& c, std::ostream* out) {
  *out << c.name;
}

// The two overloads build the same long text once in UTF-16 and once in UTF-8. With times at zero
// or below the result is empty.
std::u16string repeated(const std::u16string& units, int times) {
  std::u16string result;
  for (int i = 0; i < times; ++i) result += units;
  return result;
}
std::string repeated(const std::string& bytes, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += bytes;
  return result;
}

// Three bytes for each 16-bit unit that does not convert: the three units of
// loneHighSurrogateAtTheEnd become five bytes, two letters and this.
const std::string kReplacement = "\xEF\xBF\xBD";

class StringText : public MacosLayerTable, public ::testing::WithParamInterface<StringCase> {};

// The text is held in a std::string of its own and compared only after the reference has been
// given up, so a result that still leaned on the CFString would not do.
TEST_P(StringText, IsTheWholeContentAsValidUtf8AndTheReferenceIsReleasedOnce) {
  const std::u16string& units = GetParam().units;
  // The length is given in UTF-16 units and no terminator is sought, which is what lets the
  // embedded zeros through. By the Create rule the reference belongs to the test, which gives it
  // up through releaseString.
  const CFStringRef string = CFStringCreateWithCharacters(
      kCFAllocatorDefault, reinterpret_cast<const UniChar*>(units.data()),
      static_cast<CFIndex>(units.size()));
  ASSERT_NE(string, nullptr);
  // Makes sure the platform kept every unit, zeros and lone surrogates included, before the
  // layer's conversion is judged. A string already altered here would make the comparison below
  // meaningless.
  ASSERT_EQ(CFStringGetLength(string), static_cast<CFIndex>(units.size()));
  CoreAudioService audio;
  const std::string text = audio.stringText(string);
  audio.releaseString(string);
  EXPECT_EQ(text, GetParam().utf8);
  // Checked apart from the equality, so that a slip in a handwritten expectation cannot pass
  // malformed bytes as right.
  EXPECT_TRUE(isValidUtf8(text));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StringText,
    ::testing::Values(
        StringCase{"ascii", u"com.example.App", "com.example.App"}, StringCase{"empty", u"", ""},
        StringCase{"bmpBeyondAscii", u"Zo\u00EB \u4F1A\u8B70",
                   "Zo\xC3\xAB \xE4\xBC\x9A\xE8\xAD\xB0"},
        StringCase{"outsideTheBmp", u"rec\U0001F3A4", "rec\xF0\x9F\x8E\xA4"},
        StringCase{"embeddedZero", std::u16string(u"a\0b\0", 4), std::string("a\0b\0", 4)},
        StringCase{"loneHighSurrogateAtTheEnd", u"ab\xD83C", "ab" + kReplacement},
        StringCase{"loneLowSurrogateInside", u"a\xDC00z", "a" + kReplacement + "z"},
        StringCase{"surrogatesInTheWrongOrder", u"\xDC00\xD800", kReplacement + kReplacement},
        StringCase{"longerThanAnyFixedBuffer", repeated(u"x\U0001F3A4", 3000),
                   repeated("x\xF0\x9F\x8E\xA4", 3000)}),
    [](const auto& info) { return std::string(info.param.name); });

struct BundleCase {
  const char* name;
  const char* directory;
  // nullopt stands both for a directory where no bundle opens and for a bundle without a usable
  // identifier. The empty string is a third outcome: the key is there and its value is empty.
  std::optional<std::string> identifier;
};

void PrintTo(const BundleCase& c, std::ostream* out) {
  *out << c.name;
}

class BundleMetadata : public MacosLayerTable, public ::testing::WithParamInterface<BundleCase> {
 protected:
  void SetUp() override {
    // This override replaces the base's SetUp, so the base must be called by hand. Otherwise
    // descriptorsBefore_ would stay 0 and TearDown would report the descriptors every process has
    // open as leaks.
    MacosLayerTable::SetUp();
    tree.bundle("Outer.app", "example.outer");
    tree.bundle("Empty.app", "");
    tree.bundle("Mic.app", "example.\xF0\x9F\x8E\xA4");
    // The directories of a bundle without any list in them, unlike Missing.app, which is never
    // made.
    tree.directory("Bare.app/Contents/MacOS");
    tree.bundleWithIdentifierValue("Number.app", "<integer>42</integer>");
    tree.bundleWithIdentifierValue("Array.app", "<array><string>example.inner</string></array>");
    tree.bundleWithIdentifierValue("Escaped.app", "<string>example.a&amp;b&#x4F1A;</string>");
    tree.file("Binary.app/Contents/Info.plist", binaryList("example.binary"));
    tree.file("Text.app/Contents/Info.plist",
              "{\n  CFBundleIdentifier = \"example.text\";\n  CFBundleName = Text;\n}\n");
    tree.file("Flat.app/Info.plist", BundleTree::xmlList("<string>example.flat</string>"));
    // The flat list answers only where Contents/Info.plist is missing.
    tree.bundle("Both.app", "example.contents");
    tree.file("Both.app/Info.plist", BundleTree::xmlList("<string>example.top</string>"));
    tree.file("TopArray.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><array><string>CFBundleIdentifier"
              "</string><string>example.array</string></array></plist>\n");
    tree.file("Garbage.app/Contents/Info.plist", "\x01\x02 no list at all <<<");
    tree.file("EmptyList.app/Contents/Info.plist", "");
    // A good identifier, and a value elsewhere whose end tag is not its own.
    tree.file("Mismatched.app/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
              "\t<key>CFBundleIdentifier</key>\n\t<string>example.mismatched</string>\n"
              "\t<key>Other</key>\n\t<array><string>x</string></dict>\n</plist>\n");
    // The name exists but is a directory, so a check for mere existence is not enough to tell that
    // there is a list to read.
    tree.directory("ListIsADirectory.app/Contents/Info.plist");
  }

  // {CFBundleIdentifier: identifier} in the binary form: the dictionary, the key, the value.
  static std::string binaryList(const std::string& identifier) {
    const std::string key = "CFBundleIdentifier";
    // The parts follow in the order the binary form wants them: header, objects, offset table,
    // trailer. Each object's position is noted just before it is appended, because the table must
    // list them by object number: 0 the dictionary, 1 the key, 2 the value.
    std::string bytes = "bplist00";
    std::vector<std::size_t> offsets;
    offsets.push_back(bytes.size());
    // A dictionary of one entry, whose key is object 1 and whose value is object 2. The numbers
    // are places in the offset table, so the order of the push_back calls must match them.
    bytes += "\xD1\x01\x02";
    offsets.push_back(bytes.size());
    // A string too long for the four length bits of its marker: the length follows as a one-byte
    // integer, here 18 for the key.
    bytes += static_cast<char>(0x5F);
    bytes += "\x10";
    bytes += static_cast<char>(key.size());
    bytes += key;
    offsets.push_back(bytes.size());
    // The length sits in the marker's low four bits, so the identifier may have at most 14
    // characters. "example.binary" has exactly 14 and gives 0x5E; with 15 the marker would be
    // 0x5F, which announces a separate length as for the key.
    bytes += static_cast<char>(0x50 | identifier.size());
    bytes += identifier;
    const std::size_t table = bytes.size();
    // One byte for each offset, so the objects must all start below 256. For "example.binary" the
    // offsets are 8, 11 and 32, and the table itself starts at 47.
    for (const std::size_t offset : offsets) bytes += static_cast<char>(offset);
    // The trailer must be exactly 32 bytes: six zeros, two widths, then three big-endian numbers
    // of eight bytes, each written as seven zeros and its low byte. They are the object count, the
    // top object's number and the table's position.
    bytes += std::string(6, '\0');
    bytes += "\x01\x01";  // offset and reference widths
    bytes += std::string(7, '\0') + static_cast<char>(offsets.size());
    bytes += std::string(8, '\0');  // the top object
    bytes += std::string(7, '\0') + static_cast<char>(table);
    return bytes;
  }

  BundleTree tree;
};

TEST_P(BundleMetadata, ReadsTheIdentifierOfTheInfoPlistAtADirectory) {
  BundleBudget budget;
  CFBundleLookup bundles(budget);
  {
    const std::unique_ptr<Bundle> bundle = bundles.openBundle(tree.path(GetParam().directory));
    // No bundle at all is accepted only where no identifier is expected. The return leaves the
    // whole test, so the check at its end is then left to TearDown.
    if (!bundle) {
      EXPECT_EQ(GetParam().identifier, std::nullopt) << "no bundle opened";
      return;
    }
    EXPECT_EQ(bundle->identifier(), GetParam().identifier);
    // Read a second time from the same bundle, so that a first read which gave away or used up the
    // value would be noticed.
    EXPECT_EQ(bundle->identifier(), GetParam().identifier) << "the identifier is only borrowed";
  }
  // The inner scope has ended, so the bundle is already destroyed when the platform is checked,
  // while the lookup that opened it still lives.
  platform_checks::expectNothingAmiss();
}

// In the Escaped case &amp; becomes & and &#x4F1A; becomes the three bytes E4 BC 9A. In the
// mismatched case the good identifier stands before the wrong end tag, so the expected nullopt
// requires that the whole list be parsed and refused, not searched for the key.
INSTANTIATE_TEST_SUITE_P(
    Cases, BundleMetadata,
    ::testing::Values(BundleCase{"withIdentifier", "Outer.app", "example.outer"},
                      BundleCase{"emptyIdentifier", "Empty.app", ""},
                      BundleCase{"identifierOutsideTheBmp", "Mic.app", "example.\xF0\x9F\x8E\xA4"},
                      BundleCase{"entityAndCharacterReferences", "Escaped.app",
                                 "example.a&b\xE4\xBC\x9A"},
                      BundleCase{"binaryList", "Binary.app", "example.binary"},
                      BundleCase{"olderTextForm", "Text.app", "example.text"},
                      BundleCase{"flatBundle", "Flat.app", "example.flat"},
                      BundleCase{"contentsListBeforeTheFlatOne", "Both.app", "example.contents"},
                      BundleCase{"withoutInfoPlist", "Bare.app", std::nullopt},
                      // A third-party Info.plist may hold anything under the identifier key, and
                      // anything at its top.
                      BundleCase{"numberIdentifier", "Number.app", std::nullopt},
                      BundleCase{"arrayIdentifier", "Array.app", std::nullopt},
                      BundleCase{"arrayAtTheTop", "TopArray.app", std::nullopt},
                      BundleCase{"noPropertyList", "Garbage.app", std::nullopt},
                      BundleCase{"emptyFile", "EmptyList.app", std::nullopt},
                      BundleCase{"mismatchedTagElsewhere", "Mismatched.app", std::nullopt},
                      BundleCase{"listIsADirectory", "ListIsADirectory.app", std::nullopt},
                      BundleCase{"missingDirectory", "Missing.app", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An application updated, reinstalled or still being installed between two polls.
struct BundleChange {
  const char* name;
  // Plain function pointers, so the cases can use only lambdas without captures; everything they
  // touch comes through the tree. before sets up what the first poll sees and may leave the tree
  // as it is; between runs after that poll.
  void (*before)(const BundleTree&);
  void (*between)(const BundleTree&);
  std::optional<std::string> first;
  std::optional<std::string> second;
};

void PrintTo(const BundleChange& c, std::ostream* out) {
  *out << c.name;
}

class BundleBetweenPolls : public MacosLayerTable,
                           public ::testing::WithParamInterface<BundleChange> {};

// Both polls look at the same path in one tree. Anything remembered outside the lookup, such as a
// cache for the process keyed by path, would show as the first answer coming back in the second
// poll.
TEST_P(BundleBetweenPolls, EachPollReadsTheInfoPlistAsItIsThenAndKeepsNothing) {
  BundleTree tree;
  GetParam().before(tree);
  const auto identifierNow = [&]() -> std::optional<std::string> {
    // Declared before the lookup that is made from it, and so destroyed after it. Bundle, lookup
    // and budget are all gone when the lambda returns.
    BundleBudget budget;  // each poll's lookup has its own
    CFBundleLookup bundles(budget);
    const std::unique_ptr<Bundle> bundle = bundles.openBundle(tree.path("Outer.app"));
    return bundle ? bundle->identifier() : std::nullopt;
  };

  EXPECT_EQ(identifierNow(), GetParam().first);
  // Checked between the polls, so that something left over from the first is reported before the
  // tree changes and the second can hide it.
  platform_checks::expectNothingAmiss();
  GetParam().between(tree);
  EXPECT_EQ(identifierNow(), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleBetweenPolls,
    ::testing::Values(
        BundleChange{"identifierChanged",
                     [](const BundleTree& tree) { tree.bundle("Outer.app", "example.before"); },
                     [](const BundleTree& tree) { tree.bundle("Outer.app", "example.after"); },
                     "example.before", "example.after"},
        BundleChange{"infoPlistAppearsAfterTheFirstPoll",
                     [](const BundleTree& tree) { tree.directory("Outer.app/Contents/MacOS"); },
                     [](const BundleTree& tree) { tree.bundle("Outer.app", "example.late"); },
                     std::nullopt, "example.late"},
        BundleChange{"replacedByABundleWithAnotherIdentifier",
                     [](const BundleTree& tree) { tree.bundle("Outer.app", "example.old"); },
                     [](const BundleTree& tree) {
                       // The whole directory goes and a new one takes its name, whereas
                       // identifierChanged writes the list again in the directory that is already
                       // there.
                       tree.remove("Outer.app");
                       tree.bundle("Outer.app", "example.new");
                     },
                     "example.old", "example.new"},
        BundleChange{"infoPlistRemoved",
                     [](const BundleTree& tree) { tree.bundle("Outer.app", "example.gone"); },
                     [](const BundleTree& tree) { tree.remove("Outer.app/Contents/Info.plist"); },
                     "example.gone", std::nullopt},
        BundleChange{"directoryAppearsAfterTheFirstPoll", [](const BundleTree&) {},
                     [](const BundleTree& tree) { tree.bundle("Outer.app", "example.installed"); },
                     std::nullopt, "example.installed"}),
    [](const auto& info) { return std::string(info.param.name); });

// The owner lookup over the layer's bundles, for an executable path of the test's choosing: on a
// real Mac, proc_pidpath answers only for processes that exist. Each view has its own budget, as
// each of PidPathProcessFiles's has.
class ChosenPathFiles final : public ProcessFiles {
 public:
  explicit ChosenPathFiles(std::string path) : path_(std::move(path)) {}

  // The pid is ignored: each call gives a new view of the one chosen path, with a fresh budget.
  std::unique_ptr<ProcessFileView> open(std::int32_t) override {
    return std::make_unique<View>(path_);
  }

 private:
  class View final : public ProcessFileView {
   public:
    explicit View(std::string path) : path_(std::move(path)) {}
    // bundles_ is made from this object's own budget_. A memberwise copy would not tie the new
    // lookup to the new budget, so copying is ruled out.
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    std::int32_t executablePath(char* buffer, std::uint32_t bufferSize) override {
      // The comparison leaves room for the zero byte: a path of 10 bytes needs a buffer of 11. If
      // it does not fit, 0 is returned and the buffer is left untouched; otherwise the result is
      // the length without the zero byte, as the layer expects of a real view.
      if (path_.size() >= bufferSize) return 0;
      std::copy(path_.begin(), path_.end(), buffer);
      buffer[path_.size()] = '\0';
      return static_cast<std::int32_t>(path_.size());
    }
    std::unique_ptr<Bundle> openBundle(const std::string& directoryPath) override {
      return bundles_.openBundle(directoryPath);
    }

   private:
    std::string path_;
    // Must stay ahead of bundles_: members are initialised in the order of their declaration, and
    // the lookup is built from the budget.
    BundleBudget budget_;
    CFBundleLookup bundles_{budget_};
  };

  std::string path_;
};

// What a recording process can put where its bundle's list goes.
struct HostileCase {
  const char* name;
  void (*build)(BundleTree&);
  // Relative to the tree's top. The cases put lists there but write no file under this name
  // themselves; it serves as the path that the view reports.
  const char* executable;
  std::optional<std::string> owner;
};

void PrintTo(const HostileCase& c, std::ostream* out) {
  *out << c.name;
}

class HostileBundle : public MacosLayerTable, public ::testing::WithParamInterface<HostileCase> {};

const char* const kOuterExecutable = "Outer.app/Contents/MacOS/Outer";
const char* const kInnerExecutable = "Outer.app/Contents/Frameworks/Inner.app/Contents/MacOS/Inner";

// Pads a list with an XML comment to exactly size bytes. The 8 are the comment's own "<!--", "-->"
// and line feed: a list of 300 bytes brought to 1000 gets 692 spaces and these 8. size must be at
// least the list's length plus 8, or the unsigned subtraction wraps round and the string's
// constructor throws.
std::string xmlOfSize(std::size_t size, const std::string& identifier) {
  std::string list = BundleTree::xmlList("<string>" + identifier + "</string>");
  const std::string padding = "<!--" + std::string(size - list.size() - 8, ' ') + "-->\n";
  // The comment goes between the XML declaration and the root element, where XML allows one, so
  // the padding changes the size and not the content.
  return list.insert(list.find("<plist"), padding);
}

// Neither blocked nor swollen: the lookup runs on a thread of its own, and should it wait in a
// FIFO's opening, the test lets it go on (so that a failing layer ends the test instead of
// holding it) and fails.
TEST_P(HostileBundle, GivesNoOwnerFromWhatIsNotARegularListWithinTheBounds) {
  // Tree and files are declared before the future. Should the test be left early, the future is
  // destroyed first and, coming from std::async, waits for its thread, so the lookup never runs on
  // objects that are gone.
  BundleTree tree;
  GetParam().build(tree);
  // TearDown hands this to the platform check, which so applies the list bound to what the
  // platform's own calls read of a file.
  largestPlatformRead_ = kMaxInfoPlistBytes;
  ChosenPathFiles files(tree.path(GetParam().executable));

  // launch::async is needed: a deferred task would never become ready under wait_for, and the loop
  // below would not end. The pid 612 has no meaning here, since ChosenPathFiles ignores it.
  std::future<std::optional<std::string>> owner =
      std::async(std::launch::async, [&files] { return owningAppBundleId(612, files); });
  bool waited = false;
  // A lookup that finishes within ten seconds never enters the body. After that the wait is zero
  // and the FIFOs are released again every 50 milliseconds, because one release may come before
  // the thread opens the next.
  while (owner.wait_for(std::chrono::seconds(waited ? 0 : 10)) != std::future_status::ready) {
    waited = true;
    tree.releaseFifos();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_FALSE(waited) << "the lookup waited in the opening of a FIFO";
  // get also rethrows whatever the lookup threw on its thread, so an exception there fails this
  // test instead of being lost.
  EXPECT_EQ(owner.get(), GetParam().owner);
}

// The bounds are inclusive: a list or an identifier of exactly the largest size gives an owner,
// one of twice that size gives none. The device case links to /dev/zero, which never comes to an
// end, so reading until the end of the file would not stop.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileBundle,
    ::testing::Values(
        HostileCase{"fifo", [](BundleTree& tree) { tree.fifo("Outer.app/Contents/Info.plist"); },
                    kOuterExecutable, std::nullopt},
        HostileCase{"linkToAFifo",
                    [](BundleTree& tree) {
                      tree.fifo("elsewhere/list");
                      // The target is resolved from the link's own directory, so two steps up from
                      // Outer.app/Contents lead to the tree's top and from there to
                      // elsewhere/list.
                      tree.link("Outer.app/Contents/Info.plist", "../../elsewhere/list");
                    },
                    kOuterExecutable, std::nullopt},
        HostileCase{
            "device",
            [](BundleTree& tree) { tree.link("Outer.app/Contents/Info.plist", "/dev/zero"); },
            kOuterExecutable, std::nullopt},
        // A list refused is no list: the walk goes on inward, as past a bundle without one.
        HostileCase{"fifoOutsideAGoodInnerBundle",
                    [](BundleTree& tree) {
                      tree.fifo("Outer.app/Contents/Info.plist");
                      // The executable lies inside both bundles, and only the inner one has a
                      // readable list, so the answer shows that the refused outer list did not end
                      // the walk.
                      tree.bundle("Outer.app/Contents/Frameworks/Inner.app", "example.inner");
                    },
                    kInnerExecutable, "example.inner"},
        // Contents/Info.plist is there, so the flat list is not looked at.
        HostileCase{"fifoBeforeAFlatList",
                    [](BundleTree& tree) {
                      tree.fifo("Outer.app/Contents/Info.plist");
                      tree.file("Outer.app/Info.plist",
                                BundleTree::xmlList("<string>example.flat</string>"));
                    },
                    kOuterExecutable, std::nullopt},
        HostileCase{"listAtTheBound",
                    [](BundleTree& tree) {
                      tree.file("Outer.app/Contents/Info.plist",
                                xmlOfSize(kMaxInfoPlistBytes, "example.large"));
                    },
                    kOuterExecutable, "example.large"},
        HostileCase{"listOfTwoMebibytes",
                    [](BundleTree& tree) {
                      tree.file("Outer.app/Contents/Info.plist",
                                xmlOfSize(2 * kMaxInfoPlistBytes, "example.huge"));
                    },
                    kOuterExecutable, std::nullopt},
        HostileCase{"identifierAtTheBound",
                    [](BundleTree& tree) {
                      tree.bundle("Outer.app", std::string(kMaxIdentifierBytes, 'a'));
                    },
                    kOuterExecutable, std::string(kMaxIdentifierBytes, 'a')},
        HostileCase{"identifierOfTwoKibibytes",
                    [](BundleTree& tree) {
                      tree.bundle("Outer.app", std::string(2 * kMaxIdentifierBytes, 'a'));
                    },
                    kOuterExecutable, std::nullopt},
        HostileCase{"flatBundle",
                    [](BundleTree& tree) {
                      // Here the executable stands directly in the bundle's directory, without
                      // Contents/MacOS between them, and the list is the flat one.
                      tree.file("Flat.app/Info.plist",
                                BundleTree::xmlList("<string>example.flat</string>"));
                    },
                    "Flat.app/Flat", "example.flat"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list is read with the thread's materialisation of dataless files turned off; whatever policy
// the thread had before is its own again afterwards.
TEST_F(MacosLayerTable, AListReadLeavesTheThreadsDatalessFilesPolicyAsItWas) {
  BundleTree tree;
  tree.bundle("Outer.app", "example.outer");
  // getiopolicy_np gives -1 on failure, which the assertion rules out before the value is kept for
  // the end of the test.
  const int original =
      getiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES, IOPOL_SCOPE_THREAD);
  ASSERT_GE(original, 0);
  // Three starting policies, because a layer that always put back one fixed value would still pass
  // with that value alone.
  for (const int before :
       {IOPOL_MATERIALIZE_DATALESS_FILES_ON, IOPOL_MATERIALIZE_DATALESS_FILES_OFF,
        IOPOL_MATERIALIZE_DATALESS_FILES_DEFAULT}) {
    ASSERT_EQ(setiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES, IOPOL_SCOPE_THREAD, before),
              0);
    BundleBudget budget;
    CFBundleLookup bundles(budget);
    // Opened and read on the test's own thread: the policy has thread scope, so a read on another
    // thread would show nothing about this one.
    const std::unique_ptr<Bundle> bundle = bundles.openBundle(tree.path("Outer.app"));
    ASSERT_TRUE(bundle) << "policy " << before;
    EXPECT_EQ(bundle->identifier(), "example.outer") << "policy " << before;
    EXPECT_EQ(getiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES, IOPOL_SCOPE_THREAD),
              before);
  }
  // GoogleTest runs the tests one after another on the same thread, so the last policy of the loop
  // would otherwise carry over into later tests.
  setiopolicy_np(IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES, IOPOL_SCOPE_THREAD, original);
}

// The executable of the test's own process, as the system names it.
std::string ownExecutable() {
#ifdef __APPLE__
  std::array<char, 4096> path{};
  // Goes in as the buffer's capacity. If the path does not fit, the call returns nonzero and the
  // function gives an empty string, which the test refuses.
  std::uint32_t size = path.size();
  if (_NSGetExecutablePath(path.data(), &size) != 0) return {};
#else
  std::array<char, 4096> path{};
  // readlink writes no terminator. The buffer starts as zeros and one byte is held back, so the
  // path is always followed by a zero byte.
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (length <= 0) return {};
#endif
  std::array<char, PATH_MAX> resolved{};
  return ::realpath(path.data(), resolved.data()) != nullptr ? resolved.data() : "";
}

// Compares device and inode, so two spellings of one file, say through a symbolic link, count as
// the same. If either path cannot be examined the answer is false.
bool sameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// proc_pidpath's header documents no result: the layer assumes the path's length, its zero byte
// within the buffer, on success, and zero or below for a pid without a process.
TEST_F(MacosLayerTable, ExecutablePathOfTheTestsOwnProcessIsItsLengthAndNamesTheFile) {
  const std::string own = ownExecutable();
  ASSERT_FALSE(own.empty());
  platform_checks::knowOwnExecutable(own);
  PidPathProcessFiles files;

  std::array<char, kExecutablePathBufferSize> buffer{};
  // The view is a temporary that lasts until the end of this statement; the path has been written
  // into buffer by then and does not depend on it.
  const std::int32_t length = files.open(static_cast<std::int32_t>(::getpid()))
                                  ->executablePath(buffer.data(), kExecutablePathBufferSize);
  ASSERT_GT(length, 0);
  // The end is looked for in the buffer itself, so that the returned length can be checked against
  // it: for "/a/b" the zero byte is at index 4 and the length must be 4.
  const auto end = std::find(buffer.begin(), buffer.end(), '\0');
  ASSERT_NE(end, buffer.end()) << "no zero byte ends the path";
  EXPECT_EQ(length, end - buffer.begin()) << "the result is not the path's length";
  EXPECT_EQ(buffer[0], '/');
  EXPECT_TRUE(sameFile(buffer.data(), own)) << buffer.data() << " is not " << own;

  // A child that has ended and been waited for leaves its pid without a process.
  const pid_t child = ::fork();
  // _exit ends the child without running exit handlers or flushing its copy of the parent's output
  // buffers, so no test output is printed twice.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Until it is waited for, an ended child remains as a zombie that still holds its pid.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  std::array<char, kExecutablePathBufferSize> none{};
  EXPECT_LE(files.open(child)->executablePath(none.data(), kExecutablePathBufferSize), 0);
}

}  // namespace
}  // namespace audiosnap
