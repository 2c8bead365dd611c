// The real macOS layer (src/platform/macos/) against the stand-in platform calls, alone and
// together with the portable core.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bundle_tree.h"
#include "fakes/fake_audio_service.h"
#include "fakes/fake_platform.h"
#include "inventory/bundle_budget.h"
#include "inventory/identifier_bound.h"
#include "inventory/inventory.h"
#include "main/platform.h"
#include "main/poll_loop.h"
#include "platform/macos/autorelease_scope.h"
#include "platform/macos/core_audio_service.h"
#include "platform/macos/hal_notifications.h"
#include "platform/macos/info_plist_file.h"
#include "platform/macos/pid_path_process_files.h"
#include "property_lists.h"
#include "records/utf8.h"
#include "simulation.h"

namespace audiosnap {
namespace {

using standin::HalCall;
using standin::HalProcess;
using standin::simulation;
using testing::BundleTree;

// Every test ends with every CoreFoundation object released exactly once and no misuse of the
// platform API seen.
class MacosLayer : public ::testing::Test {
 protected:
  // Whatever an earlier test scripted or logged is gone before this one begins. A fixture that
  // derives from this one and scripts the simulation must call this first, since a later reset
  // would wipe its script.
  void SetUp() override { standin::reset(); }
  void TearDown() override {
    // TearDown runs before the fixture's members are destroyed, so a platform held by a derived
    // fixture still exists here. An object that it keeps for later therefore counts as live and
    // fails the test.
    EXPECT_EQ(standin::liveObjects(), 0u)
        << "a CoreFoundation object was never released, or the platform keeps it";
    // A test that provokes a fault on purpose has to clear the list itself before it ends, as
    // StandInMisuse does.
    EXPECT_EQ(simulation().faults, std::vector<std::string>{});
    EXPECT_TRUE(simulation().openPools.empty());
    // The reset follows the checks because it would discard what they look at. It also leaves a
    // fresh simulation for tests outside this fixture.
    standin::reset();
  }
};

// The platform points descriptor 2 elsewhere; this gives the test runner's own back afterwards.
class SavedStandardError {
 public:
  // dup makes a second descriptor for the same open file, which keeps that file open while
  // descriptor 2 is pointed elsewhere.
  SavedStandardError() : saved_(::dup(STDERR_FILENO)) {}
  // dup2 closes whatever descriptor 2 then refers to and puts the saved file back in its place.
  // The copy has to be closed afterwards, or each use would leave one more descriptor open.
  ~SavedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  // A copy would hold the same descriptor number, and the second destructor would close a number
  // that may by then belong to another file.
  SavedStandardError(const SavedStandardError&) = delete;
  SavedStandardError& operator=(const SavedStandardError&) = delete;

 private:
  int saved_;
};

// A descriptor carries no name, so the two files are compared by device and inode, which together
// identify a file. If either stat call fails the answer is false, so a closed descriptor does not
// pass for /dev/null.
bool isDevNull(int fd) {
  struct stat open {};
  struct stat null {};
  return ::fstat(fd, &open) == 0 && ::stat("/dev/null", &null) == 0 && open.st_dev == null.st_dev &&
         open.st_ino == null.st_ino;
}

// U+FFFD in UTF-8, which takes the place of a UTF-16 unit that has no UTF-8 form, such as a lone
// surrogate.
const std::string kReplacement = "\xEF\xBF\xBD";

TEST_F(MacosLayer, ReleasingANullBundleIdReferenceCallsNothing) {
  CoreAudioService audio;
  audio.releaseString(nullptr);
  EXPECT_EQ(simulation().releases, 0);
}

TEST_F(MacosLayer, HalCallsPassEveryArgumentAndResultThroughUnchanged) {
  // The two objects stand in the process list but have no entry in the simulation's process table.
  // The list can therefore be read, while a query on object 9 itself fails.
  simulation().processObjects = {7, 9};
  CoreAudioService audio;
  const PropertyAddress list{kPropertyProcessObjectList, kScopeGlobal, kElementMain};
  const std::uint32_t qualifier = 0x51;

  // The starting 123 is no size that the query could give. It has to appear as the incoming size
  // in the call log, and has to be replaced by 8, which is two object IDs of 4 bytes.
  std::uint32_t dataSize = 123;
  EXPECT_EQ(audio.getPropertyDataSize(kSystemObject, list, 4, &qualifier, dataSize), kNoErr);
  EXPECT_EQ(dataSize, 8u);

  // There is room for three IDs and two exist: 12 bytes are offered, 8 are written, and the third
  // slot keeps its zero. This tells the capacity passed in from the byte count handed back.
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
  // What is set is a pointer-sized value that happens to be null, passed by its address. The data
  // argument itself must not be null, so the variable is needed. Its size of 8 assumes 64-bit
  // pointers.
  const void* const noRunLoop = nullptr;
  EXPECT_EQ(audio.setPropertyData(kSystemObject, runLoop, 4, &qualifier, 8, &noRunLoop), kNoErr);
  // Half a pointer is refused. The status must come back as it is, and the caller's 4 must reach
  // the call instead of a size that the layer puts in by itself.
  EXPECT_EQ(audio.setPropertyData(kSystemObject, runLoop, 0, nullptr, 4, &noRunLoop),
            fourCharCode("!siz"));

  const auto& calls = simulation().halCalls;
  // The order is one size query, two reads and two sets. The assertion stops the test here if a
  // call is missing, because the indexing below would run past the end.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].kind, HalCall::Kind::size);
  EXPECT_EQ(calls[0].object, kSystemObject);
  EXPECT_EQ(calls[0].address.mSelector, kPropertyProcessObjectList);
  EXPECT_EQ(calls[0].address.mScope, kScopeGlobal);
  EXPECT_EQ(calls[0].address.mElement, kElementMain);
  EXPECT_EQ(calls[0].qualifierSize, 4u);
  // The addresses are compared, not the values: the layer has to hand on the caller's own pointer
  // and not a copy of the qualifier.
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
  // The expected optional holds a null reference, which is not equal to an empty optional. The
  // check thus fails if no run loop was set at all.
  EXPECT_EQ(simulation().runLoop, std::optional<CFRunLoopRef>(nullptr));
}

TEST_F(MacosLayer, ExecutablePathIsTheLengthOnSuccessAndZeroOnFailure) {
  simulation().executablePaths[612] = "/Applications/Meeting.app/Contents/MacOS/Meeting";
  PidPathProcessFiles files;
  std::array<char, kExecutablePathBufferSize> buffer{};
  // The length leaves out the terminating zero: 13 characters for "/Applications", 12 for
  // "/Meeting.app", 9 for "/Contents", 6 for "/MacOS" and 8 for "/Meeting" make 48.
  EXPECT_EQ(files.open(612)->executablePath(buffer.data(), kExecutablePathBufferSize), 48);
  EXPECT_STREQ(buffer.data(), "/Applications/Meeting.app/Contents/MacOS/Meeting");
  // Process 613 has no path in the simulation, so the lookup fails. The buffer is the one already
  // used for 612, and the test checks the length alone: 0 is how a caller knows that there is no
  // path to read.
  EXPECT_EQ(files.open(613)->executablePath(buffer.data(), kExecutablePathBufferSize), 0);
  EXPECT_EQ(simulation().pathBufferSizes, (std::vector<std::uint32_t>{4096, 4096}));
}

// One scope object serves both rounds, as a poll loop would use it. In the second round a count of
// one open pool shows that the first round's pool was popped before the next was pushed.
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

// The service would otherwise wait for the main run loop, which the tool never runs, to take in
// its own changes. Whether the set succeeds or not, the polls go on unchanged.
TEST_F(MacosLayer, DetachesTheAudioServiceFromTheMainRunLoopOnceBeforeTheFirstQuery) {
  // The clock reads 10.0 seconds and the line carries 10000 milliseconds. No path is scripted for
  // process 55, and the line has no owningBundleId key, not one with a null value.
  const std::string line =
      "{\"timestamp\":10000,\"processes\":[{\"pid\":55,\"bundleId\":\"example.app\","
      "\"isRunningInput\":false}]}\n";
  // `lines` follows from the mode alone: one line for a single poll, or three when the loop runs
  // until the third pause. The status of the set must make no difference to it.
  struct Case {
    bool once;
    AudioStatus setStatus;
    std::size_t lines;
  };
  // Success is tried in both modes. The loop is also tried with the status for an unknown
  // property, and the single poll with the one for a bad object, so a failed set must stop
  // neither.
  for (const Case c : {Case{true, kNoErr, 1}, Case{false, kNoErr, 3},
                       Case{false, fourCharCode("who?"), 3}, Case{true, fourCharCode("!obj"), 1}}) {
    // All cases run inside one test, so the trace is what tells which of them a failure belongs
    // to.
    SCOPED_TRACE(::testing::Message() << "once " << c.once << ", status " << c.setStatus);
    // The set of the run-loop property shows in the log as "set", among the scope's events.
    testing::EventLog log;
    testing::FakeAudioService audio;
    audio.whileSetting = [&log] { log.events.push_back("set"); };
    testing::FakeProcessFiles files;
    testing::FakeClock clock;
    clock.readings = {10.0};
    testing::FakeOutput output;
    testing::FakePause pause(log);
    testing::FakeReleaseScope scope(log);
    testing::FakeStopRequests stop;
    // Object 5 stands for process 55. Each of its three readings, the process ID, the bundle ID
    // and the input flag, follows a status of its own, and the closing 0 gives
    // "isRunningInput":false in the line.
    audio.addProcess(5, {kNoErr, 55, kNoErr, std::string("example.app"), kNoErr, 0});
    audio.setStatus = c.setStatus;
    // The loop has no end of its own here, so the fake pause throws Stop at the third pause. A
    // line is written before each pause, which makes three lines.
    pause.stopAfter = 3;

    // As the macOS layer starts, then polls.
    detachAudioNotificationsFromMainRunLoop(audio, scope);
    // The detachment must stay above this line and the polls below it: the test checks that no
    // query had reached the service when the set arrived.
    AudioServiceProcesses processes({audio, files});
    const DriverServices services{processes, clock, output, pause, scope, stop};
    if (c.once) {
      EXPECT_EQ(runPollLoop(true, services), 0);
    } else {
      EXPECT_THROW(runPollLoop(false, services), testing::FakePause::Stop);
    }
    EXPECT_EQ(output.lines, std::vector<std::string>(c.lines, line));
    // One set for the whole run, even where three polls followed it. A set made anew by each poll
    // would show here as three.
    ASSERT_EQ(audio.sets.size(), 1u);
    const testing::FakeAudioService::Set& set = audio.sets[0];
    EXPECT_EQ(set.callsBefore, 0u) << "the set comes before the first query";
    ASSERT_GE(log.events.size(), 3u);
    // The log goes on with the events of the polls, so only its first three entries are compared.
    // The size check above keeps the end iterator of this range inside the log.
    EXPECT_EQ(std::vector<std::string>(log.events.begin(), log.events.begin() + 3),
              (std::vector<std::string>{"open", "set", "close"}))
        << "what the service makes while it takes the setting is released before the first poll";
    EXPECT_EQ(set.object, kSystemObject);
    EXPECT_EQ(set.address.selector, fourCharCode("rnlp"));
    EXPECT_EQ(set.address.scope, kScopeGlobal);
    EXPECT_EQ(set.address.element, kElementMain);
    EXPECT_EQ(set.qualifierSize, 0u);
    EXPECT_EQ(set.qualifier, nullptr);
    EXPECT_EQ(set.data, std::vector<unsigned char>(8, 0)) << "a null run-loop reference";
    // Opens and closes balance, also in the cases where an exception left the loop.
    EXPECT_EQ(scope.depth, 0);
  }
}

TEST_F(MacosLayer, ThePlatformPointsStandardErrorAtDevNull) {
  // Declared first and so destroyed last: the runner's own stream comes back after everything
  // below is done, including when an assertion ends the test early.
  const SavedStandardError saved;
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::dup2(pipeEnds[1], STDERR_FILENO);
  ::close(pipeEnds[1]);
  // The runner may itself have been started with its errors sent to /dev/null, and the check below
  // would then prove nothing. Putting a pipe on descriptor 2 first makes sure that the change is
  // the platform's doing.
  ASSERT_FALSE(isDevNull(STDERR_FILENO));
  {
    // Making the platform is enough to redirect the stream; none of its services is used. The
    // block keeps it alive for the check and destroys it before the pipe's read end is closed.
    const std::unique_ptr<Platform> platform = makePlatform();
    EXPECT_TRUE(isDevNull(STDERR_FILENO)) << "what the frameworks log would reach the host";
  }
  ::close(pipeEnds[0]);
}

// A HAL with one process of every kind the enumeration meets, and the bundles on disk that their
// executables lie in.
class ScriptedHal : public MacosLayer {
 protected:
  // Builds ten audio objects, of which five should be listed. The base SetUp comes first, as its
  // reset would wipe the script, and makePlatform comes last, as it already calls the HAL when it
  // starts.
  void SetUp() override {
    MacosLayer::SetUp();
    tree.bundle("Applications/Meeting.app", "example.meeting.App");
    // The agent's bundle lies inside another one that also has an identifier. The expected owner
    // is the outer one, which shows that the innermost bundle around an executable is not simply
    // taken.
    tree.bundle("Applications/Meeting.app/Contents/Frameworks/Agent.app",
                "example.meeting.AudioAgent");
    tree.directory("Applications/Meeting.app/Contents/Frameworks/Agent.app/Contents/MacOS");
    // A bundle directory without an Info.plist: a lookup that finds it gets no identifier and so
    // no owner.
    tree.directory("Applications/Bare.app/Contents/MacOS");

    standin::Simulation& hal = simulation();
    // The order matters, because the tests expect the snapshots in the order of this list once the
    // unreadable objects are dropped.
    hal.processObjects = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    hal.processes[10] = recording(612, u"example.meeting.AudioAgent");
    // 11 has vanished since the list was read.
    hal.processes[12] = recording(700, std::nullopt);
    // Not recording, and without an executable path in the simulation. It belongs in the list all
    // the same, without an owner.
    hal.processes[13] = HalProcess{0, 388, 0, u"example.player.App", 0, 0};
    // An empty bundle ID leaves the process out just as a missing one does, as with object 12
    // above.
    hal.processes[14] = recording(389, u"");
    hal.processes[15] = recording(390, u"example.failed");
    // The identifier is filled in although its status is an error. The process must be left out on
    // the status, without regard to the value beside it.
    hal.processes[15].bundleStatus = fourCharCode("!obj");
    hal.processes[16] = recording(391, u"example.bare.Tool");
    // The flag is an integer, not a strict 0 or 1. The test expects 2 to be read as running, so a
    // comparison with 1 would fail here.
    hal.processes[16].runningInput = 2;
    hal.processes[17] = recording(392, u"example.gone");
    // The literal holds a character beyond the 16-bit range, stored as a surrogate pair, and then
    // a high surrogate on its own. The pair becomes four UTF-8 bytes, the lone unit becomes
    // U+FFFD, and the process stays in the list.
    hal.processes[18] = recording(393, u"example.\U0001F3A4\xD800");
    // The flag value says recording but its status is an error. The process is listed as not
    // recording, not dropped, unlike one whose bundle ID cannot be read.
    hal.processes[18].runningInputStatus = fourCharCode("!obj");
    // Past the identifier bound: left out, so that no client swells the line.
    hal.processes[19] = recording(394, std::u16string(2 * kMaxIdentifierBytes, u'x'));
    // The executable lies in a bundle that has an identifier, so a missing owner cannot be what
    // keeps this process out of the list.
    hal.executablePaths[394] = tree.path("Applications/Meeting.app/Contents/MacOS/Meeting");

    hal.executablePaths[612] =
        tree.path("Applications/Meeting.app/Contents/Frameworks/Agent.app/Contents/MacOS/Agent");
    hal.executablePaths[391] = tree.path("Applications/Bare.app/Contents/MacOS/tool");
    hal.executablePaths[393] = tree.path("Applications/Meeting.app/Contents/MacOS/Meeting");
    // After the HAL is scripted, as it stands when the tool starts.
    platform = makePlatform();
  }

  // All three statuses are success and the input flag is 1. Callers change single fields
  // afterwards to make the failing variants.
  static HalProcess recording(std::int32_t pid, std::optional<std::u16string> bundleId) {
    return HalProcess{0, pid, 0, std::move(bundleId), 0, 1};
  }

  // The order of these members counts. The saved stream is taken when the fixture is built, before
  // SetUp makes the platform that redirects it. On destruction the platform goes first, then the
  // stream is restored, and the bundle tree goes last.
  BundleTree tree;
  const SavedStandardError savedStandardError;
  std::unique_ptr<Platform> platform;
};

TEST_F(ScriptedHal, ListsEveryReadableProcessThroughTheMacosLayer) {
  const std::vector<ProcessSnapshot> processes = platform->services().audioProcesses.list();

  // Objects 10, 13, 16, 17 and 18 remain. Dropped are 11 without an entry, 12 and 14 without a
  // usable bundle ID, 15 with a failed one and 19 with one too long.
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
  // The executable of 393 lies in Meeting.app, which has an identifier, and still no owner is
  // given: the process does not count as recording.
  EXPECT_EQ(processes[4].owningBundleId(), std::nullopt);

  // Five processes are listed but three paths are asked for: those of 612, 391 and 392, the ones
  // that are recording. Process 394 was refused for its identifier before any lookup, although it
  // has a path too.
  EXPECT_EQ(simulation().pathBufferSizes, (std::vector<std::uint32_t>{4096, 4096, 4096}));
}

TEST_F(ScriptedHal, ThePlatformSetsANullRunLoopAsItStartsBeforeTheFirstProcessListQuery) {
  const DriverServices platformServices = platform->services();
  testing::EventLog log;
  testing::FakeClock clock;
  testing::FakeOutput output;
  testing::FakePause pause(log);
  pause.stopAfter = 2;
  // The process list, the release scope and the stop requests are the layer's own. The clock,
  // output and pause are fakes, so that the test needs no real time and can read the lines and end
  // the loop.
  const DriverServices services{
      platformServices.audioProcesses, clock, output, pause, platformServices.releaseScope,
      platformServices.stopRequests};

  EXPECT_THROW(runPollLoop(false, services), testing::FakePause::Stop);

  EXPECT_EQ(output.lines.size(), 2u);
  const auto& calls = simulation().halCalls;
  ASSERT_FALSE(calls.empty());
  // This call was logged during SetUp, when the platform was made, before the loop above had
  // started.
  EXPECT_EQ(calls[0].kind, HalCall::Kind::set);
  EXPECT_EQ(calls[0].object, kAudioObjectSystemObject);
  EXPECT_EQ(calls[0].address.mSelector, kAudioHardwarePropertyRunLoop);
  EXPECT_EQ(calls[0].status, kAudioHardwareNoError);
  EXPECT_EQ(calls[0].poolsOpen, 1u) << "the set runs inside a release scope";
  EXPECT_EQ(calls[1].poolsOpen, 1u) << "and the first poll inside one of its own";
  // One pool for the set at start-up and one for each of the two polls.
  EXPECT_EQ(simulation().poolPushes, 1 + 2);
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
  // The half second is exact in binary floating point, so the expected 1718000002500 milliseconds
  // do not hang on rounding.
  clock.readings = {1718000002.5};
  testing::FakeOutput output;
  testing::FakePause pause(log);
  const DriverServices services{
      platformServices.audioProcesses, clock, output, pause, platformServices.releaseScope,
      platformServices.stopRequests};

  // One poll without the loop around it, which is why the check at the end can expect that no
  // pause was asked for.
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
  // The first pool is the start-up set's own; the poll's is the second.
  EXPECT_EQ(simulation().poolPushes, 2);
  EXPECT_EQ(simulation().poolPops, 2);
  // There is one entry per pop, the set's and the poll's. Zero means that the layer had released
  // its objects itself by then and did not leave them to the pool.
  EXPECT_EQ(simulation().liveObjectsAtPop, (std::vector<std::size_t>{0, 0}));
  EXPECT_TRUE(pause.pauses.empty());
}

// What one lookup may spend, through the layer's own view: the 16th bundle still opens, the
// 17th does not; four lists of 1 MiB are read, a fifth is not.
struct BudgetCase {
  // The name serves as the test's suffix, so it can hold only letters, digits and underscores.
  const char* name;
  std::size_t bundles;      // nested bundles, only the innermost with an identifier
  std::size_t paddedLists;  // of the outer ones, how many hold a list of 1 MiB without one
  bool innermostAnswers;
};

// GoogleTest finds this by its parameter type and prints the case's name in a failure. Without it
// the bytes of the struct would be printed.
void PrintTo(const BudgetCase& c, std::ostream* out) {
  *out << c.name;
}

class OwnerLookupBudget : public MacosLayer, public ::testing::WithParamInterface<BudgetCase> {};

// The bundles are nested as L0.app/L1.app/ and so on, and a lookup meets the outermost first.
// Outer bundles have no identifier, so the lookup has to go on inward, spending its budget, until
// it reaches the innermost or runs out.
TEST_P(OwnerLookupBudget, OneLookupOpensAtMost16BundlesAndReadsAtMost4MiBOfLists) {
  const BudgetCase& c = GetParam();
  BundleTree tree;
  std::string directory;
  for (std::size_t level = 0; level < c.bundles; ++level) {
    // Appended piece by piece: GCC 12 warns, wrongly, of an overlap in "L" + std::string.
    directory += "L";
    directory += std::to_string(level);
    directory += ".app/";
    // The directory ends in a slash for the next level to be appended to; the bundle's own path
    // must do without it.
    const std::string bundle = directory.substr(0, directory.size() - 1);
    // Outer bundles that get neither branch have no list at all. They still use up one of the 16
    // bundles, which is what the cases without large lists measure.
    if (level + 1 == c.bundles) {
      tree.bundle(bundle, "example.innermost");
    } else if (level < c.paddedLists) {
      // The markup around the blanks takes 66 bytes: 22 for the declaration with its newline, 40
      // up to the start of the comment and 4 for its end. The file is thus exactly
      // kMaxInfoPlistBytes long, the largest that may be read, and it holds a valid list without
      // an identifier.
      tree.file(bundle + "/Contents/Info.plist",
                "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist><!--" +
                    std::string(kMaxInfoPlistBytes - 66, ' ') + "-->\n");
    }
  }
  // No file is made for the tool itself; the lookup works from the text of the path and the
  // bundles it names.
  simulation().executablePaths[700] = tree.path(directory + "tool");
  PidPathProcessFiles files;
  EXPECT_EQ(owningAppBundleId(700, files),
            c.innermostAnswers ? std::optional<std::string>("example.innermost") : std::nullopt);
  // Every lookup has a budget of its own.
  EXPECT_EQ(owningAppBundleId(700, files),
            c.innermostAnswers ? std::optional<std::string>("example.innermost") : std::nullopt);
}

// The limits are tested apart. The first two cases have no large lists, so the number of bundles
// decides. The last two stay far below 16 bundles, so the bytes do: after four full lists not even
// the small innermost one can be read.
INSTANTIATE_TEST_SUITE_P(Cases, OwnerLookupBudget,
                         ::testing::Values(BudgetCase{"sixteenBundles", 16, 0, true},
                                           BudgetCase{"seventeenBundles", 17, 0, false},
                                           BudgetCase{"threeLargeListsBefore", 4, 3, true},
                                           BudgetCase{"fourLargeListsBefore", 5, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A list is read with the thread's materialisation of dataless files turned off, and the thread's
// own policy comes back after; where the policy cannot be set, nothing is read.
struct DatalessPolicyCase {
  const char* name;
  const char* file;
  int policyBefore;
  bool setFails;
  ListFileRead read;
  // The whole log of policy calls in order. Each entry holds the type, the scope, the policy asked
  // for and the result; a read has kGet in the third place.
  std::vector<standin::IoPolicyCall> calls;
};

void PrintTo(const DatalessPolicyCase& c, std::ostream* out) {
  *out << c.name;
}

constexpr int kDataless = IOPOL_TYPE_VFS_MATERIALIZE_DATALESS_FILES;
constexpr int kThread = IOPOL_SCOPE_THREAD;
// Marks a read of the policy in the log, where a set has the policy it asks for. The policies are
// 0, 1 and 2, so -1 cannot be mistaken for one.
constexpr int kGet = -1;

class DatalessPolicy : public MacosLayer,
                       public ::testing::WithParamInterface<DatalessPolicyCase> {};

TEST_P(DatalessPolicy, IsOffForTheReadAndTheThreadsOwnAfter) {
  BundleTree tree;
  tree.bundle("Outer.app", "example.outer");
  // Opening a FIFO for reading can block until something writes to it. The layer therefore has to
  // tell from the file's type that it is no list before it opens it.
  tree.fifo("Fifo.app/Contents/Info.plist");
  // The order of these three steps matters. The starting policy is set while sets still succeed,
  // then the log is cleared so that this call is not counted, and only then are sets made to fail.
  ASSERT_EQ(setiopolicy_np(kDataless, kThread, GetParam().policyBefore), 0);
  simulation().ioPolicyCalls.clear();
  simulation().ioPolicySetFails = GetParam().setFails;

  BundleBudget budget;
  std::string contents;
  EXPECT_EQ(readInfoPlistFile(tree.path(GetParam().file), budget, contents), GetParam().read);
  EXPECT_EQ(simulation().ioPolicyCalls, GetParam().calls);
  // Holds for every case: the policy was put back, was already off, could not be changed, or was
  // left untouched.
  EXPECT_EQ(standin::datalessFilesPolicy(), GetParam().policyBefore);
  if (GetParam().read == ListFileRead::contents) {
    EXPECT_NE(contents.find("example.outer"), std::string::npos);
  }
}

constexpr int kDefault = IOPOL_MATERIALIZE_DATALESS_FILES_DEFAULT;
constexpr int kOff = IOPOL_MATERIALIZE_DATALESS_FILES_OFF;
constexpr int kOn = IOPOL_MATERIALIZE_DATALESS_FILES_ON;
const char* const kOuterList = "Outer.app/Contents/Info.plist";

// A policy is put back only if it was changed. With the policy already off there is no third call,
// and after the failed set there is none either. The last two cases expect an empty log, because
// the file is refused before the policy is looked at.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatalessPolicy,
    ::testing::Values(
        DatalessPolicyCase{"defaultBefore",
                           kOuterList,
                           kDefault,
                           false,
                           ListFileRead::contents,
                           {{kDataless, kThread, kGet, kDefault},
                            {kDataless, kThread, kOff, 0},
                            {kDataless, kThread, kDefault, 0}}},
        DatalessPolicyCase{"materialisingBefore",
                           kOuterList,
                           kOn,
                           false,
                           ListFileRead::contents,
                           {{kDataless, kThread, kGet, kOn},
                            {kDataless, kThread, kOff, 0},
                            {kDataless, kThread, kOn, 0}}},
        DatalessPolicyCase{"alreadyOff",
                           kOuterList,
                           kOff,
                           false,
                           ListFileRead::contents,
                           {{kDataless, kThread, kGet, kOff}, {kDataless, kThread, kOff, 0}}},
        DatalessPolicyCase{"policyCannotBeSet",
                           kOuterList,
                           kDefault,
                           true,
                           ListFileRead::unusable,
                           {{kDataless, kThread, kGet, kDefault}, {kDataless, kThread, kOff, -1}}},
        // Refused before anything is opened: no policy to change.
        DatalessPolicyCase{"missingList",
                           "Missing.app/Contents/Info.plist",
                           kDefault,
                           false,
                           ListFileRead::missing,
                           {}},
        DatalessPolicyCase{
            "fifo", "Fifo.app/Contents/Info.plist", kDefault, false, ListFileRead::unusable, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stand-in refuses what the SDK documents as misuse, so that a layer that commits it fails
// here instead of on a Mac.
struct MisuseCase {
  const char* name;
  // A plain function pointer, which the lambdas below convert to because they capture nothing.
  void (*misuse)();
  const char* fault;
};

// Makes an object that is neither a string nor a dictionary by parsing a list whose top is an
// integer. The data can go once the parse is done; the number is a new object that the caller must
// release.
CFTypeRef numberObject() {
  const std::string list = "<plist><integer>1</integer></plist>";
  const CFDataRef data =
      CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(list.data()),
                   static_cast<CFIndex>(list.size()));
  const CFTypeRef number = CFPropertyListCreateWithData(kCFAllocatorDefault, data,
                                                        kCFPropertyListImmutable, nullptr, nullptr);
  CFRelease(data);
  return number;
}

void PrintTo(const MisuseCase& c, std::ostream* out) {
  *out << c.name;
}

class StandInMisuse : public MacosLayer, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(StandInMisuse, IsRecordedAsAFault) {
  GetParam().misuse();
  // Exactly one fault is expected, so a call that carried on after the misuse and tripped over
  // something else would fail.
  ASSERT_EQ(simulation().faults.size(), 1u);
  EXPECT_EQ(simulation().faults[0], GetParam().fault);
  // The fault was provoked on purpose. Left in the list, it would make TearDown fail the test.
  simulation().faults.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StandInMisuse,
    ::testing::Values(
        MisuseCase{"bundleUrlNotMarkedAsADirectory",
                   [] {
                     const std::string path = "/Applications/Outer.app";
                     const CFURLRef url = CFURLCreateFromFileSystemRepresentation(
                         kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                         static_cast<CFIndex>(path.size()), false);
                     // A refused call still leaves the URL with the caller, who releases it below;
                     // otherwise TearDown would find a live object.
                     EXPECT_EQ(CFBundleCopyInfoDictionaryInDirectory(url), nullptr);
                     CFRelease(url);
                   },
                   "CFBundleCopyInfoDictionaryInDirectory: URL not marked as a directory"},
        MisuseCase{"releaseOfNull", [] { CFRelease(nullptr); }, "CFRelease: null reference"},
        MisuseCase{"secondRelease",
                   [] {
                     // The new string has a single reference, which the first release gives up.
                     // The second then has none to give up, and that is the fault expected.
                     const CFStringRef string = standin::makeString(u"x");
                     CFRelease(string);
                     CFRelease(string);
                   },
                   "CFRelease: object released once too often"},
        MisuseCase{"typeOfNull", [] { CFGetTypeID(nullptr); }, "CFGetTypeID: null reference"},
        MisuseCase{"dictionaryCallOnANumber",
                   [] {
                     const CFTypeRef number = numberObject();
                     // The references are pointers to opaque types, so the cast from CFTypeRef
                     // compiles whatever the object is. The mistake can be caught only when the
                     // call looks at the object's type.
                     CFDictionaryGetValue(static_cast<CFDictionaryRef>(number),
                                          kCFBundleIdentifierKey);
                     CFRelease(number);
                   },
                   "CFDictionaryGetValue: object of another type"},
        MisuseCase{"stringCallOnANumber",
                   [] {
                     const CFTypeRef number = numberObject();
                     CFStringGetLength(static_cast<CFStringRef>(number));
                     CFRelease(number);
                   },
                   "CFStringGetLength: object of another type"},
        MisuseCase{"propertyListOfNullData",
                   [] {
                     EXPECT_EQ(
                         CFPropertyListCreateWithData(kCFAllocatorDefault, nullptr,
                                                      kCFPropertyListImmutable, nullptr, nullptr),
                         nullptr);
                   },
                   "CFPropertyListCreateWithData: null reference"},
        MisuseCase{"propertyListOfAString",
                   [] {
                     const CFStringRef string = standin::makeString(u"<plist/>");
                     // CFStringRef and CFDataRef are unrelated pointer types, so a plain argument
                     // would not compile. The cast gets the wrong object as far as the check at
                     // run time.
                     EXPECT_EQ(CFPropertyListCreateWithData(
                                   kCFAllocatorDefault, reinterpret_cast<CFDataRef>(string),
                                   kCFPropertyListImmutable, nullptr, nullptr),
                               nullptr);
                     CFRelease(string);
                   },
                   "CFPropertyListCreateWithData: object of another type"},
        MisuseCase{"dataWithoutItsBytes",
                   [] { EXPECT_EQ(CFDataCreate(kCFAllocatorDefault, nullptr, 4), nullptr); },
                   "CFDataCreate: no bytes for the length given"}),
    [](const auto& info) { return std::string(info.param.name); });

// The stand-in's parser reads what it models as the platform does, and refuses the rest: a list
// that the platform reads some other way must not give the stand-in an identifier of its own.
struct ParsedListCase {
  const char* name;
  // A std::string because the lists may hold zero bytes, in UTF-16 and in the binary form.
  std::string bytes;
  bool refused;
  std::optional<std::u16string> identifier;  // when not refused
};

void PrintTo(const ParsedListCase& c, std::ostream* out) {
  *out << c.name;
}

// The entries come before the identifier, so the parser has to get through them to reach it. A
// parser that skipped what it did not understand would still find example.app, and the refusal
// cases would show that.
std::string xmlDictionary(const std::string& entries) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n" + entries +
         "\t<key>CFBundleIdentifier</key>\n\t<string>example.app</string>\n</dict>\n</plist>\n";
}

// The same XML list in UTF-16 with a byte order mark, in either byte order.
std::string utf16Of(const std::string& ascii, bool bigEndian) {
  // ASCII characters become two bytes each, with a zero before them in big-endian order and after
  // them in little-endian: "A" is 00 41 or 41 00. Bytes above 0x7F would not be converted
  // correctly, so the text must be plain ASCII.
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}

// Replaces the first occurrence only. The text must contain `from`: if it does not, the position
// is npos and std::string::replace throws std::out_of_range, so a case that no longer matches its
// template fails loudly.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

// A binary list of these objects (each its marker and bytes, references one byte wide), the
// first at the top.
std::string binaryOf(const std::vector<std::string>& objects) {
  // The eight header bytes put the first object at offset 8. Offsets, object count and table
  // position are written as single bytes, so the objects have to end before byte 256.
  std::string bytes = "bplist00";
  std::string offsets;
  for (const std::string& object : objects) {
    offsets += static_cast<char>(bytes.size());
    bytes += object;
  }
  const std::size_t table = bytes.size();
  bytes += offsets;
  // Begins the 32-byte trailer: six zeros, then the widths of an offset and of a reference, one
  // byte each. Three big-endian 8-byte numbers follow: the object count, the index of the top
  // object, which is 0, and the position of the offset table.
  bytes += std::string(6, '\0') + "\x01\x01";
  bytes += std::string(7, '\0') + static_cast<char>(objects.size());
  bytes += std::string(8, '\0');
  bytes += std::string(7, '\0') + static_cast<char>(table);
  return bytes;
}

// An ASCII string object: its length in the marker, or from 15 on in an integer after it.
std::string ascii(const std::string& text) {
  // "Other" has 5 characters and gets the marker 0x55. "CFBundleIdentifier" has 18, so its marker
  // is 0x5F, followed by 0x10 for a one-byte integer and 0x12 for the 18. That one byte limits the
  // text to 255 characters.
  std::string object(1, static_cast<char>(0x50 | std::min<std::size_t>(text.size(), 15)));
  if (text.size() >= 15) {
    object += '\x10';
    object += static_cast<char>(text.size());
  }
  object += text;
  return object;
}

// {CFBundleIdentifier: "example.app", Other: <object 3>}, with object 3 as given and what it
// holds after it.
std::string binaryWithOther(const std::vector<std::string>& other) {
  // The top dictionary has two entries, with objects 1 and 2 as keys and objects 3 and 4 as
  // values. The first element of `other` is therefore object 4, and anything that it refers to
  // starts at object 5.
  std::vector<std::string> objects = {std::string("\xD2\x01\x02\x03\x04", 5),
                                      ascii("CFBundleIdentifier"), ascii("Other"),
                                      ascii("example.app")};
  objects.insert(objects.end(), other.begin(), other.end());
  return binaryOf(objects);
}

std::string textList(const std::string& entries) {
  return "{\n" + entries + "  CFBundleIdentifier = \"example.app\";\n}\n";
}

// Needs no fixture of the layer's, because the parser is called directly on the bytes and no
// CoreFoundation object is made.
class StandInPropertyList : public ::testing::TestWithParam<ParsedListCase> {};

TEST_P(StandInPropertyList, ReadsWhatItModelsAndRefusesTheRest) {
  const std::optional<standin::ParsedList> list = standin::parsePropertyList(GetParam().bytes);
  // A refusal is an empty optional. That differs from a list that was read but has no identifier,
  // which would come back with an empty `identifier` inside it.
  if (GetParam().refused) {
    EXPECT_EQ(list.has_value(), false) << "read a list it does not model";
    return;
  }
  ASSERT_TRUE(list.has_value()) << "refused a list it models";
  EXPECT_TRUE(list->topIsDictionary);
  EXPECT_EQ(list->identifier, GetParam().identifier);
}

// Covers the forms a value can take, among them a negative hexadecimal integer, an exponent, an
// empty element and nested containers. The data is Base64 split over two lines with tabs between:
// AAEC is 00 01 02 and Aw== is 03, so white space inside it must be accepted.
const std::string kEveryValueElsewhere =
    "\t<key>Integers</key><array><integer>42</integer><integer>-0x1F</integer></array>\n"
    "\t<key>Real</key><real>-1.5e3</real>\n"
    "\t<key>Date</key><date>2024-01-31T12:00:00Z</date>\n"
    "\t<key>Data</key><data>\n\tAAEC\n\tAw==\n\t</data>\n"
    "\t<key>Flags</key><dict><key>on</key><true/><key>off</key><false/></dict>\n"
    "\t<key>Empty</key><string/>\n"
    "\t<!-- a comment between entries -->\n";

// Most refused lists keep a readable example.app, so giving up only the bad part would be noticed.
// In the binary ones objects 0 to 4 exist: a reference to 9 leads nowhere, an array at 4 that
// refers to 4 contains itself, and the string marker 0x5E claims 14 characters where 2 are given.
INSTANTIATE_TEST_SUITE_P(
    Cases, StandInPropertyList,
    ::testing::Values(
        // What it models.
        ParsedListCase{"xmlWithEveryValueElsewhere", xmlDictionary(kEveryValueElsewhere), false,
                       u"example.app"},
        ParsedListCase{"xmlInUtf16LittleEndian",
                       utf16Of(replaced(xmlDictionary(""), "UTF-8", "UTF-16"), false), false,
                       u"example.app"},
        ParsedListCase{"xmlInUtf16BigEndian",
                       utf16Of(replaced(xmlDictionary(""), "UTF-8", "UTF-16"), true), false,
                       u"example.app"},
        ParsedListCase{"xmlInUtf16WithoutADeclaredEncoding",
                       utf16Of(replaced(xmlDictionary(""), " encoding=\"UTF-8\"", ""), true), false,
                       u"example.app"},
        ParsedListCase{"textWithEscapedQuoteAndBackslash",
                       "{ CFBundleIdentifier = \"example.\\\"a\\\\b\"; }", false,
                       u"example.\"a\\b"},
        ParsedListCase{"textWithEveryValueElsewhere",
                       textList("  Array = (one, \"two\", (), <0a0B>, {});\n  Data = < 00ff >;\n"),
                       false, u"example.app"},
        ParsedListCase{
            "binaryWithEveryValueElsewhere",
            binaryWithOther({std::string("\xA9\x05\x06\x07\x08\x09\x0A\x0B\x0C"
                                         "\x0D",
                                         10),
                             std::string("\x10\x2A", 2), std::string("\x13\0\0\0\0\0\0\0\x01", 9),
                             std::string("\x23\0\0\0\0\0\0\0\0", 9),
                             std::string("\x33\0\0\0\0\0\0\0\0", 9), std::string("\x42\x01\x02", 3),
                             std::string("\x09", 1), std::string("\x61\0\xE9", 3),
                             std::string("\x80\x00", 2), std::string("\xD0", 1)}),
            false, u"example.app"},
        // What it does not model, and refuses.
        ParsedListCase{"binaryUnknownMarkerElsewhere", binaryWithOther({"\x70"}), true, {}},
        ParsedListCase{"binaryIntegerOfNoWidthElsewhere",
                       binaryWithOther({std::string("\x17\0", 2)}),
                       true,
                       {}},
        ParsedListCase{"binaryReferencePastTheObjects",
                       binaryWithOther({std::string("\xA1\x09", 2)}),
                       true,
                       {}},
        ParsedListCase{
            "binaryArrayThatHoldsItself", binaryWithOther({std::string("\xA1\x04", 2)}), true, {}},
        ParsedListCase{"binaryStringPastTheObjects",
                       binaryWithOther({"\x5E"
                                        "ab"}),
                       true,
                       {}},
        ParsedListCase{"cdataInTheIdentifier",
                       replaced(xmlDictionary(""), "example.app", "<![CDATA[example.app]]>"),
                       true,
                       {}},
        ParsedListCase{"cdataElsewhere",
                       xmlDictionary("\t<key>Note</key><string><![CDATA[a<b]]></string>\n"),
                       true,
                       {}},
        ParsedListCase{
            "declaredLatin1", replaced(xmlDictionary(""), "UTF-8", "ISO-8859-1"), true, {}},
        ParsedListCase{"utf16DeclaredAsUtf8", utf16Of(xmlDictionary(""), true), true, {}},
        ParsedListCase{
            "declaredUtf16InUtf8Bytes", replaced(xmlDictionary(""), "UTF-8", "UTF-16"), true, {}},
        ParsedListCase{"utf16WithALoneSurrogate",
                       utf16Of(replaced(xmlDictionary(""), " encoding=\"UTF-8\"", ""), false) +
                           std::string("\x00\xD8", 2),
                       true,
                       {}},
        ParsedListCase{
            "blankInTheDictTag", replaced(xmlDictionary(""), "<dict>", "<dict >"), true, {}},
        ParsedListCase{"attributeOnAString",
                       replaced(xmlDictionary(""), "<string>", "<string xml:space=\"preserve\">"),
                       true,
                       {}},
        ParsedListCase{"malformedIntegerElsewhere",
                       xmlDictionary("\t<key>N</key><integer>forty-two</integer>\n"),
                       true,
                       {}},
        ParsedListCase{"malformedDateElsewhere",
                       xmlDictionary("\t<key>D</key><date>yesterday</date>\n"),
                       true,
                       {}},
        ParsedListCase{"malformedDataElsewhere",
                       xmlDictionary("\t<key>B</key><data>!!not base64!!</data>\n"),
                       true,
                       {}},
        ParsedListCase{"unclosedArrayElsewhere",
                       xmlDictionary("\t<key>A</key><array><string>x</string></dict>\n"),
                       true,
                       {}},
        ParsedListCase{
            "unknownElementElsewhere", xmlDictionary("\t<key>U</key><uid>1</uid>\n"), true, {}},
        ParsedListCase{"keyWithoutAValue",
                       replaced(xmlDictionary(""), "</dict>", "<key>Alone</key></dict>"),
                       true,
                       {}},
        ParsedListCase{"markupInsideAString",
                       replaced(xmlDictionary(""), "example.app", "example.<b>app</b>"),
                       true,
                       {}},
        ParsedListCase{"documentTypeWithAnInternalSubset",
                       replaced(xmlDictionary(""), "<plist",
                                "<!DOCTYPE plist [<!ENTITY id \"example.other\">]>\n<plist"),
                       true,
                       {}},
        ParsedListCase{"secondDeclaration",
                       replaced(xmlDictionary(""), "<plist", "<?xml version=\"1.0\"?>\n<plist"),
                       true,
                       {}},
        ParsedListCase{"textAfterThePlist", xmlDictionary("") + "trailing", true, {}},
        ParsedListCase{
            "oldStyleNewlineEscape", "{ CFBundleIdentifier = \"example.a\\nb\"; }", true, {}},
        ParsedListCase{
            "oldStyleOctalEscape", "{ CFBundleIdentifier = \"example.\\101\"; }", true, {}},
        ParsedListCase{
            "oldStyleUnicodeEscape", "{ CFBundleIdentifier = \"example.\\U00e9\"; }", true, {}},
        ParsedListCase{"textArrayWithoutCommas", textList("  Array = (one two);\n"), true, {}},
        ParsedListCase{"textDataThatIsNotHex", textList("  Data = <0g>;\n"), true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A failed parse hands out an error object only when one is asked for, and the caller owns it.
TEST_F(MacosLayer, AFailedParseGivesAnErrorObjectOnlyWhenAsked) {
  const std::string bytes = "no list";
  const CFDataRef data =
      CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                   static_cast<CFIndex>(bytes.size()));
  EXPECT_EQ(CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable,
                                         nullptr, nullptr),
            nullptr);
  // Only the data object is alive. An error made although nobody asked for it would have no owner
  // to release it, and would be counted here.
  EXPECT_EQ(standin::liveObjects(), 1u);
  // Starts as null, so the check below shows that the call itself stored an object here.
  CFErrorRef error = nullptr;
  EXPECT_EQ(CFPropertyListCreateWithData(kCFAllocatorDefault, data, kCFPropertyListImmutable,
                                         nullptr, &error),
            nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(standin::liveObjects(), 2u) << "an error object that the caller must release";
  CFRelease(error);
  CFRelease(data);
}

}  // namespace
}  // namespace audiosnap
