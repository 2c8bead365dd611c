// The real macOS layer (src/platform/macos/) against the stand-in platform calls, alone and
// together with the portable core.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakes/fake_platform.h"
#include "inventory/inventory.h"
#include "main/platform.h"
#include "main/poll_loop.h"
#include "platform/macos/autorelease_scope.h"
#include "platform/macos/cf_bundle_lookup.h"
#include "platform/macos/core_audio_service.h"
#include "platform/macos/pid_path_process_files.h"
#include "records/utf8.h"
#include "simulation.h"

namespace audiosnap {
namespace {

namespace fs = std::filesystem;
using standin::HalCall;
using standin::HalProcess;
using standin::simulation;

// Every test ends with every CoreFoundation object released exactly once and no misuse of the
// platform API seen.
class MacosLayer : public ::testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override {
    EXPECT_EQ(standin::liveObjects(), 0u)
        << "a CoreFoundation object was never released, or the platform keeps it";
    EXPECT_EQ(simulation().faults, std::vector<std::string>{});
    EXPECT_TRUE(simulation().openPools.empty());
    standin::reset();
  }
};

// A directory tree of bundles under a fresh temporary directory, removed at the end.
class BundleTree {
 public:
  BundleTree() {
    std::string pattern = (fs::temp_directory_path() / "audiosnap-bundles-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary directory";
    root_ = pattern;
  }
  ~BundleTree() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  BundleTree(const BundleTree&) = delete;
  BundleTree& operator=(const BundleTree&) = delete;

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  void directory(const std::string& relative) const { fs::create_directories(root_ / relative); }

  void remove(const std::string& relative) const { fs::remove_all(root_ / relative); }

  void bundle(const std::string& relative, const std::string& identifier) const {
    bundleWithIdentifierValue(relative, "<string>" + identifier + "</string>");
  }

  // An Info.plist whose identifier key holds this element, of whatever type.
  void bundleWithIdentifierValue(const std::string& relative, const std::string& element) const {
    directory(relative + "/Contents");
    std::ofstream(root_ / relative / "Contents/Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
        << "\t<key>CFBundleIdentifier</key>\n\t" << element << "\n"
        << "</dict>\n</plist>\n";
  }

 private:
  fs::path root_;
};

// The platform points descriptor 2 elsewhere; this gives the test runner's own back afterwards.
class SavedStandardError {
 public:
  SavedStandardError() : saved_(::dup(STDERR_FILENO)) {}
  ~SavedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  SavedStandardError(const SavedStandardError&) = delete;
  SavedStandardError& operator=(const SavedStandardError&) = delete;

 private:
  int saved_;
};

bool isDevNull(int fd) {
  struct stat open {};
  struct stat null {};
  return ::fstat(fd, &open) == 0 && ::stat("/dev/null", &null) == 0 && open.st_dev == null.st_dev &&
         open.st_ino == null.st_ino;
}

struct StringCase {
  const char* name;
  std::u16string units;
  std::string utf8;
};

void PrintTo(const StringCase& c, std::ostream* out) {
  *out << c.name;
}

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

const std::string kReplacement = "\xEF\xBF\xBD";

class StringText : public MacosLayer, public ::testing::WithParamInterface<StringCase> {};

TEST_P(StringText, IsTheWholeContentAsValidUtf8AndTheReferenceIsReleasedOnce) {
  CoreAudioService audio;
  const CFStringRef string = standin::makeString(GetParam().units);
  const std::string text = audio.stringText(string);
  audio.releaseString(string);
  EXPECT_EQ(text, GetParam().utf8);
  EXPECT_TRUE(isValidUtf8(text));
  EXPECT_EQ(simulation().releases, 1);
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

TEST_F(MacosLayer, ReleasingANullBundleIdReferenceCallsNothing) {
  CoreAudioService audio;
  audio.releaseString(nullptr);
  EXPECT_EQ(simulation().releases, 0);
}

TEST_F(MacosLayer, HalCallsPassEveryArgumentAndResultThroughUnchanged) {
  simulation().processObjects = {7, 9};
  CoreAudioService audio;
  const PropertyAddress list{kPropertyProcessObjectList, kScopeGlobal, kElementMain};
  const std::uint32_t qualifier = 0x51;

  std::uint32_t dataSize = 123;
  EXPECT_EQ(audio.getPropertyDataSize(kSystemObject, list, 4, &qualifier, dataSize), kNoErr);
  EXPECT_EQ(dataSize, 8u);

  std::array<AudioObjectID, 3> ids{};
  dataSize = sizeof ids;
  EXPECT_EQ(audio.getPropertyData(kSystemObject, list, 0, nullptr, dataSize, ids.data()), kNoErr);
  EXPECT_EQ(ids, (std::array<AudioObjectID, 3>{7, 9, 0}));
  EXPECT_EQ(dataSize, 8u) << "the byte count written back reaches the caller";

  const PropertyAddress pid{kPropertyProcessPID, kScopeGlobal, kElementMain};
  std::int32_t value = 0;
  dataSize = sizeof value;
  EXPECT_EQ(audio.getPropertyData(9, pid, 0, nullptr, dataSize, &value), fourCharCode("!obj"));

  const PropertyAddress runLoop{kPropertyRunLoop, kScopeGlobal, kElementMain};
  const void* const noRunLoop = nullptr;
  EXPECT_EQ(audio.setPropertyData(kSystemObject, runLoop, 4, &qualifier, 8, &noRunLoop), kNoErr);
  EXPECT_EQ(audio.setPropertyData(kSystemObject, runLoop, 0, nullptr, 4, &noRunLoop),
            fourCharCode("!siz"));

  const auto& calls = simulation().halCalls;
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, HalCall::Kind::size);
  EXPECT_EQ(calls[0].object, kSystemObject);
  EXPECT_EQ(calls[0].address.mSelector, kPropertyProcessObjectList);
  EXPECT_EQ(calls[0].address.mScope, kScopeGlobal);
  EXPECT_EQ(calls[0].address.mElement, kElementMain);
  EXPECT_EQ(calls[0].qualifierSize, 4u);
  EXPECT_EQ(calls[0].qualifier, &qualifier);
  EXPECT_EQ(calls[0].dataSizeIn, 123u);
  EXPECT_EQ(calls[1].kind, HalCall::Kind::get);
  EXPECT_EQ(calls[1].qualifierSize, 0u);
  EXPECT_EQ(calls[1].qualifier, nullptr);
  EXPECT_EQ(calls[1].dataSizeIn, 12u);
  EXPECT_EQ(calls[2].object, 9u);
  EXPECT_EQ(calls[2].address.mSelector, kPropertyProcessPID);
  EXPECT_EQ(calls[3].kind, HalCall::Kind::set);
  EXPECT_EQ(calls[3].object, kSystemObject);
  EXPECT_EQ(calls[3].address.mSelector, kAudioHardwarePropertyRunLoop);
  EXPECT_EQ(calls[3].qualifierSize, 4u);
  EXPECT_EQ(calls[3].qualifier, &qualifier);
  EXPECT_EQ(calls[3].dataSet, std::vector<unsigned char>(8, 0));
  EXPECT_EQ(calls[4].dataSizeIn, 4u);
  EXPECT_EQ(simulation().runLoop, std::optional<CFRunLoopRef>(nullptr));
}

TEST_F(MacosLayer, ExecutablePathIsTheLengthOnSuccessAndZeroOnFailure) {
  simulation().executablePaths[612] = "/Applications/Meeting.app/Contents/MacOS/Meeting";
  PidPathProcessFiles files;
  std::array<char, kExecutablePathBufferSize> buffer{};
  EXPECT_EQ(files.open(612)->executablePath(buffer.data(), kExecutablePathBufferSize), 48);
  EXPECT_STREQ(buffer.data(), "/Applications/Meeting.app/Contents/MacOS/Meeting");
  EXPECT_EQ(files.open(613)->executablePath(buffer.data(), kExecutablePathBufferSize), 0);
  EXPECT_EQ(simulation().pathBufferSizes, (std::vector<std::uint32_t>{4096, 4096}));
}

struct BundleCase {
  const char* name;
  const char* directory;
  std::optional<std::string> identifier;
};

void PrintTo(const BundleCase& c, std::ostream* out) {
  *out << c.name;
}

class BundleMetadata : public MacosLayer, public ::testing::WithParamInterface<BundleCase> {
 protected:
  void SetUp() override {
    MacosLayer::SetUp();
    tree.bundle("Outer.app", "example.outer");
    tree.bundle("Empty.app", "");
    tree.bundle("Mic.app", "example.\xF0\x9F\x8E\xA4");
    tree.directory("Bare.app/Contents/MacOS");
    tree.bundleWithIdentifierValue("Number.app", "<integer>42</integer>");
    tree.bundleWithIdentifierValue("Array.app", "<array><string>example.inner</string></array>");
  }
  BundleTree tree;
};

TEST_P(BundleMetadata, ReadsTheIdentifierOfTheInfoPlistAtADirectory) {
  CFBundleLookup bundles;
  {
    const std::unique_ptr<Bundle> bundle = bundles.openBundle(tree.path(GetParam().directory));
    if (!bundle) {
      EXPECT_EQ(GetParam().identifier, std::nullopt) << "no bundle opened";
      return;
    }
    EXPECT_EQ(bundle->identifier(), GetParam().identifier);
    EXPECT_EQ(bundle->identifier(), GetParam().identifier) << "the identifier is only borrowed";
  }
  EXPECT_EQ(standin::liveObjects(), 0u) << "what the bundle holds goes with its Bundle object";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BundleMetadata,
    ::testing::Values(BundleCase{"withIdentifier", "Outer.app", "example.outer"},
                      BundleCase{"emptyIdentifier", "Empty.app", ""},
                      BundleCase{"identifierOutsideTheBmp", "Mic.app", "example.\xF0\x9F\x8E\xA4"},
                      BundleCase{"withoutInfoPlist", "Bare.app", std::nullopt},
                      // A third-party Info.plist may hold anything under the identifier key.
                      BundleCase{"numberIdentifier", "Number.app", std::nullopt},
                      BundleCase{"arrayIdentifier", "Array.app", std::nullopt},
                      BundleCase{"missingDirectory", "Missing.app", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An application updated, reinstalled or still being installed between two polls.
struct BundleChange {
  const char* name;
  void (*before)(const BundleTree&);
  void (*between)(const BundleTree&);
  std::optional<std::string> first;
  std::optional<std::string> second;
};

void PrintTo(const BundleChange& c, std::ostream* out) {
  *out << c.name;
}

class BundleBetweenPolls : public MacosLayer, public ::testing::WithParamInterface<BundleChange> {};

TEST_P(BundleBetweenPolls, EachPollReadsTheInfoPlistAsItIsThenAndKeepsNothing) {
  BundleTree tree;
  GetParam().before(tree);
  CFBundleLookup bundles;
  const auto identifierNow = [&]() -> std::optional<std::string> {
    const std::unique_ptr<Bundle> bundle = bundles.openBundle(tree.path("Outer.app"));
    return bundle ? bundle->identifier() : std::nullopt;
  };

  EXPECT_EQ(identifierNow(), GetParam().first);
  EXPECT_EQ(standin::liveObjects(), 0u) << "a bundle outlived its poll";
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

TEST_F(MacosLayer, ReleaseScopeIsOneAutoreleasePoolPerOpenAndClose) {
  AutoreleaseScope scope;
  for (int poll = 0; poll < 2; ++poll) {
    scope.open();
    EXPECT_EQ(simulation().openPools.size(), 1u);
    scope.close();
  }
  EXPECT_EQ(simulation().poolPushes, 2);
  EXPECT_EQ(simulation().poolPops, 2);
}

TEST_F(MacosLayer, ThePlatformPointsStandardErrorAtDevNull) {
  const SavedStandardError saved;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::dup2(pipeEnds[1], STDERR_FILENO);
  ::close(pipeEnds[1]);
  ASSERT_FALSE(isDevNull(STDERR_FILENO));
  {
    const std::unique_ptr<Platform> platform = makePlatform();
    EXPECT_TRUE(isDevNull(STDERR_FILENO)) << "what the frameworks log would reach the host";
  }
  ::close(pipeEnds[0]);
}

// A HAL with one process of every kind the enumeration meets, and the bundles on disk that their
// executables lie in.
class ScriptedHal : public MacosLayer {
 protected:
  void SetUp() override {
    MacosLayer::SetUp();
    tree.bundle("Applications/Meeting.app", "example.meeting.App");
    tree.bundle("Applications/Meeting.app/Contents/Frameworks/Agent.app",
                "example.meeting.AudioAgent");
    tree.directory("Applications/Meeting.app/Contents/Frameworks/Agent.app/Contents/MacOS");
    tree.directory("Applications/Bare.app/Contents/MacOS");

    standin::Simulation& hal = simulation();
    hal.processObjects = {10, 11, 12, 13, 14, 15, 16, 17, 18};
    hal.processes[10] = recording(612, u"example.meeting.AudioAgent");
    // 11 has vanished since the list was read.
    hal.processes[12] = recording(700, std::nullopt);
    hal.processes[13] = HalProcess{0, 388, 0, u"example.player.App", 0, 0};
    hal.processes[14] = recording(389, u"");
    hal.processes[15] = recording(390, u"example.failed");
    hal.processes[15].bundleStatus = fourCharCode("!obj");
    hal.processes[16] = recording(391, u"example.bare.Tool");
    hal.processes[16].runningInput = 2;
    hal.processes[17] = recording(392, u"example.gone");
    hal.processes[18] = recording(393, u"example.\U0001F3A4\xD800");
    hal.processes[18].runningInputStatus = fourCharCode("!obj");

    hal.executablePaths[612] =
        tree.path("Applications/Meeting.app/Contents/Frameworks/Agent.app/Contents/MacOS/Agent");
    hal.executablePaths[391] = tree.path("Applications/Bare.app/Contents/MacOS/tool");
    hal.executablePaths[393] = tree.path("Applications/Meeting.app/Contents/MacOS/Meeting");
  }

  static HalProcess recording(std::int32_t pid, std::optional<std::u16string> bundleId) {
    return HalProcess{0, pid, 0, std::move(bundleId), 0, 1};
  }

  BundleTree tree;
  const SavedStandardError savedStandardError;
  std::unique_ptr<Platform> platform = makePlatform();
};

TEST_F(ScriptedHal, ListsEveryReadableProcessThroughTheMacosLayer) {
  const std::vector<ProcessSnapshot> processes = listAudioProcesses(platform->services().inventory);

  ASSERT_EQ(processes.size(), 5u);
  EXPECT_EQ(processes[0].pid(), 612);
  EXPECT_EQ(processes[0].bundleId(), "example.meeting.AudioAgent");
  EXPECT_EQ(processes[0].owningBundleId(), "example.meeting.App");
  EXPECT_TRUE(processes[0].isRunningInput());
  EXPECT_EQ(processes[1].pid(), 388);
  EXPECT_EQ(processes[1].owningBundleId(), std::nullopt);
  EXPECT_FALSE(processes[1].isRunningInput());
  EXPECT_EQ(processes[2].pid(), 391);
  EXPECT_EQ(processes[2].owningBundleId(), std::nullopt) << "Bare.app has no identifier";
  EXPECT_TRUE(processes[2].isRunningInput());
  EXPECT_EQ(processes[3].pid(), 392);
  EXPECT_EQ(processes[3].owningBundleId(), std::nullopt) << "its path lookup fails";
  EXPECT_TRUE(processes[3].isRunningInput());
  EXPECT_EQ(processes[4].pid(), 393);
  EXPECT_EQ(processes[4].bundleId(), "example.\xF0\x9F\x8E\xA4" + kReplacement);
  EXPECT_FALSE(processes[4].isRunningInput());
  EXPECT_EQ(processes[4].owningBundleId(), std::nullopt);

  EXPECT_EQ(simulation().pathBufferSizes, (std::vector<std::uint32_t>{4096, 4096, 4096}));
}

TEST_F(ScriptedHal, TheLoopSetsANullRunLoopOnceBeforeTheFirstProcessListQuery) {
  const DriverServices platformServices = platform->services();
  testing::EventLog log;
  testing::FakeClock clock;
  testing::FakeOutput output;
  testing::FakePause pause(log);
  pause.stopAfter = 2;
  const DriverServices services{
      platformServices.inventory,   clock, output, pause, platformServices.releaseScope,
      platformServices.stopRequests};

  EXPECT_THROW(runPollLoop(false, services), testing::FakePause::Stop);

  EXPECT_EQ(output.lines.size(), 2u);
  const auto& calls = simulation().halCalls;
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].kind, HalCall::Kind::set);
  EXPECT_EQ(calls[0].object, kAudioObjectSystemObject);
  EXPECT_EQ(calls[0].address.mSelector, kAudioHardwarePropertyRunLoop);
  EXPECT_EQ(calls[0].status, kAudioHardwareNoError);
  EXPECT_EQ(simulation().runLoop, std::optional<CFRunLoopRef>(nullptr));
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const HalCall& call) { return call.kind == HalCall::Kind::set; }),
            1);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[1].kind, HalCall::Kind::size);
  EXPECT_EQ(calls[1].address.mSelector, kAudioHardwarePropertyProcessObjectList);
}

TEST_F(ScriptedHal, APollWritesItsLineInsideOneAutoreleasePoolThatFindsEverythingReleased) {
  const DriverServices platformServices = platform->services();
  testing::EventLog log;
  testing::FakeClock clock;
  clock.readings = {1718000002.5};
  testing::FakeOutput output;
  testing::FakePause pause(log);
  const DriverServices services{
      platformServices.inventory,   clock, output, pause, platformServices.releaseScope,
      platformServices.stopRequests};

  EXPECT_EQ(pollOnce(services), PollOutcome::lineWritten);

  ASSERT_EQ(output.lines.size(), 1u);
  EXPECT_EQ(output.lines[0],
            "{\"timestamp\":1718000002500,\"processes\":["
            "{\"pid\":612,\"bundleId\":\"example.meeting.AudioAgent\","
            "\"owningBundleId\":\"example.meeting.App\",\"isRunningInput\":true},"
            "{\"pid\":388,\"bundleId\":\"example.player.App\",\"isRunningInput\":false},"
            "{\"pid\":391,\"bundleId\":\"example.bare.Tool\",\"isRunningInput\":true},"
            "{\"pid\":392,\"bundleId\":\"example.gone\",\"isRunningInput\":true},"
            "{\"pid\":393,\"bundleId\":\"example.\xF0\x9F\x8E\xA4\xEF\xBF\xBD\","
            "\"isRunningInput\":false}]}\n");
  EXPECT_EQ(simulation().poolPushes, 1);
  EXPECT_EQ(simulation().poolPops, 1);
  EXPECT_EQ(simulation().liveObjectsAtPop, std::vector<std::size_t>{0});
  EXPECT_TRUE(pause.pauses.empty());
}

}  // namespace
}  // namespace audiosnap
