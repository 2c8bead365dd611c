/*
 * Runs listAudioProcesses against an in-memory audio service and a fake view of process files,
 * then checks the returned snapshots together with the calls that produced them. Each test fills
 * the two fakes in an Inventory, calls list() and reads back the recorded calls, owner lookups and
 * string releases. The listing asks for the size of the object list, reads the list, then queries
 * each object for its PID, bundle identifier and running-input value, in that order. How many
 * queries an object received therefore shows at which step it was dropped. Only processes that
 * record get an owner lookup.
 */
#include <gtest/gtest.h>

#include "fakes/fake_audio_service.h"
#include "fakes/fake_platform.h"
#include "inventory/identifier_bound.h"
#include "inventory/inventory.h"

namespace audiosnap {
namespace {

using testing::FakeAudioService;
using testing::FakeProcessFiles;
using Process = FakeAudioService::Process;

// The tests rely only on this differing from kNoErr.
constexpr AudioStatus kFailure = fourCharCode("!obj");

// Process is filled by position: a status comes before the value it belongs to, for the PID, the
// bundle identifier and the running-input value. Tests that need a failure change one of these
// fields afterwards.
Process recording(std::int32_t pid, std::string bundleId) {
  return {kNoErr, pid, kNoErr, std::move(bundleId), kNoErr, 1};
}
Process idle(std::int32_t pid, std::string bundleId) {
  return {kNoErr, pid, kNoErr, std::move(bundleId), kNoErr, 0};
}

// Keeps both fakes alive after the listing, so that a test can prepare them beforehand and inspect
// what was recorded afterwards.
struct Inventory {
  FakeAudioService audio;
  FakeProcessFiles files;

  // The resource checks run on each listing, so failure paths are held to them too: no view left
  // open, each string reference released, and none released twice. They are EXPECTs, so the result
  // still reaches the caller.
  std::vector<ProcessSnapshot> list() {
    std::vector<ProcessSnapshot> result = listAudioProcesses({audio, files});
    EXPECT_EQ(files.liveViews, 0);
    EXPECT_TRUE(audio.allStringsReleased());
    EXPECT_FALSE(audio.doubleReleaseSeen);
    return result;
  }

  // Selectors come in call order. One entry means the object was dropped after its PID query, two
  // after its bundle identifier query, and three that it was queried in full.
  std::vector<std::uint32_t> selectorsOn(AudioObjectID id) const {
    std::vector<std::uint32_t> selectors;
    for (const auto& call : audio.callsOn(id)) selectors.push_back(call.address.selector);
    return selectors;
  }
};

// Order and duplicates are kept, so comparing the result with a vector checks both.
std::vector<std::int32_t> pidsOf(const std::vector<ProcessSnapshot>& processes) {
  std::vector<std::int32_t> pids;
  for (const auto& process : processes) pids.push_back(process.pid());
  return pids;
}

// Object 40 is added before object 30, so a listing sorted by object ID or by PID would fail here.
TEST(ListAudioProcesses, ReadsEachObjectInServiceOrderWithExactQueries) {
  Inventory inv;
  inv.audio.addProcess(40, recording(400, "rec.one"));
  inv.audio.addProcess(30, idle(300, "idle.one"));
  // The owner is found by cutting this executable path back to its enclosing
  // /Applications/Rec.app, whose identifier is set on the next line.
  inv.files.paths[400] = "/Applications/Rec.app/Contents/MacOS/Rec";
  inv.files.identifiers["/Applications/Rec.app"] = "com.rec";

  const auto processes = inv.list();
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[0].pid(), 400);
  EXPECT_EQ(processes[0].bundleId(), "rec.one");
  EXPECT_EQ(processes[0].owningBundleId(), "com.rec");
  EXPECT_TRUE(processes[0].isRunningInput());
  EXPECT_EQ(processes[1].pid(), 300);
  EXPECT_EQ(processes[1].owningBundleId(), std::nullopt);
  EXPECT_FALSE(processes[1].isRunningInput());

  // One size query on the system object, one read of the list, three queries per object, each
  // with its own address and data size, and no qualifier anywhere.
  const auto& calls = inv.audio.calls;
  ASSERT_EQ(calls.size(), 2u + 3u + 3u);
  EXPECT_TRUE(calls[0].sizeQuery);
  EXPECT_EQ(calls[0].object, kSystemObject);
  EXPECT_EQ(calls[0].address.selector, 0x70727323u);
  EXPECT_EQ(calls[0].dataSizeIn, 0u);
  EXPECT_FALSE(calls[1].sizeQuery);
  EXPECT_EQ(calls[1].object, kSystemObject);
  EXPECT_EQ(calls[1].address.selector, 0x70727323u);
  // Two object IDs of four bytes each.
  EXPECT_EQ(calls[1].dataSizeIn, 8u);
  const std::uint32_t expectedSelectors[] = {0x70706964, 0x70626964, 0x70697269};
  // Data sizes in query order: a four-byte PID, an eight-byte string reference and a four-byte
  // running-input value.
  const std::uint32_t expectedSizes[] = {4, 8, 4};
  // The first two calls belong to the list itself, so object queries start at index 2. For i = 4
  // this looks at calls[6], the second query on object 30, which asks for eight bytes.
  for (std::size_t i = 0; i < 6; ++i) {
    const auto& call = calls[2 + i];
    EXPECT_FALSE(call.sizeQuery);
    EXPECT_EQ(call.object, i < 3 ? 40u : 30u);
    EXPECT_EQ(call.address.selector, expectedSelectors[i % 3]);
    EXPECT_EQ(call.address.scope, 0x676c6f62u);
    EXPECT_EQ(call.address.element, 0u);
    EXPECT_EQ(call.dataSizeIn, expectedSizes[i % 3]);
  }
  for (const auto& call : calls) {
    EXPECT_EQ(call.qualifierSize, 0u);
    EXPECT_EQ(call.qualifier, nullptr);
  }
  // PID 300 is idle, so its path is not looked up. The two releases below are the two bundle
  // identifier strings.
  EXPECT_EQ(inv.files.lookedUp, std::vector<std::int32_t>{400});
  EXPECT_EQ(inv.audio.releases, 2);
  EXPECT_EQ(inv.files.liveBundles, 0);
}

// An unset reportedSize leaves the fake to report the real size of its list. One expected call
// means the listing stopped after the size query; two mean the read was tried and failed.
struct EmptyListCase {
  const char* name;
  AudioStatus sizeStatus;
  std::optional<std::uint32_t> reportedSize;
  AudioStatus readStatus;
  std::size_t expectedCalls;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const EmptyListCase& c, std::ostream* out) {
  *out << c.name;
}

class EmptyList : public ::testing::TestWithParam<EmptyListCase> {};

// One valid process is registered in each row, so an empty result comes from the size or the read
// and not from an empty service.
TEST_P(EmptyList, NoObjectIsQueried) {
  Inventory inv;
  inv.audio.addProcess(40, recording(400, "rec.one"));
  inv.audio.sizeStatus = GetParam().sizeStatus;
  inv.audio.reportedSize = GetParam().reportedSize;
  inv.audio.readStatus = GetParam().readStatus;
  EXPECT_TRUE(inv.list().empty());
  EXPECT_EQ(inv.audio.calls.size(), GetParam().expectedCalls);
  EXPECT_TRUE(inv.audio.callsOn(40).empty());
}

// Sizes of one and three bytes hold no whole four-byte ID, so they end the listing before the read
// just as zero does.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmptyList,
    ::testing::Values(EmptyListCase{"sizeQueryFails", kFailure, std::nullopt, kNoErr, 1},
                      EmptyListCase{"sizeIsZero", kNoErr, 0u, kNoErr, 1},
                      EmptyListCase{"sizeIsOneByte", kNoErr, 1u, kNoErr, 1},
                      EmptyListCase{"sizeIsThreeBytes", kNoErr, 3u, kNoErr, 1},
                      EmptyListCase{"readFails", kNoErr, std::nullopt, kFailure, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// Seven bytes hold one whole ID, so the read asks for four bytes and object 41 is not reached.
TEST(ListAudioProcesses, SizeThatIsNotAMultipleOfFourRoundsDown) {
  Inventory inv;
  inv.audio.addProcess(40, idle(400, "a"));
  inv.audio.addProcess(41, idle(401, "b"));
  inv.audio.reportedSize = 7;
  EXPECT_EQ(pidsOf(inv.list()), std::vector<std::int32_t>{400});
  EXPECT_EQ(inv.audio.calls[1].dataSizeIn, 4u);
}

TEST(ListAudioProcesses, ListThatShrinksBeforeTheReadLeavesZeroEntriesThatDropOut) {
  Inventory inv;
  inv.audio.addProcess(40, idle(400, "a"));
  inv.audio.addProcess(41, idle(401, "b"));
  inv.audio.addProcess(42, idle(402, "c"));
  // The size query counts three IDs but the read fills one, so the buffer holds 42, 0, 0.
  inv.audio.listAtRead = std::vector<AudioObjectID>{42};
  EXPECT_EQ(pidsOf(inv.list()), std::vector<std::int32_t>{402});
  // The two unfilled entries are queried as object 0 and fail their PID query.
  const auto zeroCalls = inv.audio.callsOn(0);
  ASSERT_EQ(zeroCalls.size(), 2u);
  for (const auto& call : zeroCalls) EXPECT_EQ(call.address.selector, kPropertyProcessPID);
}

TEST(ListAudioProcesses, ListThatGrowsBeforeTheReadIsVisitedOnlyUpToTheSizeQueried) {
  Inventory inv;
  inv.audio.addProcess(40, idle(400, "a"));
  // Entered in the map without addProcess, so the size query still counts one object while 41 can
  // answer queries when the read returns it first.
  inv.audio.processes[41] = idle(401, "b");
  inv.audio.listAtRead = std::vector<AudioObjectID>{41, 40};
  EXPECT_EQ(pidsOf(inv.list()), std::vector<std::int32_t>{401});
  EXPECT_TRUE(inv.audio.callsOn(40).empty());
}

// Objects 11 to 15 each fail in a different way and are dropped. Object 16 fails only its
// running-input query, so it stays and counts as not running.
TEST(ListAudioProcesses, FailuresAtEachStepLeaveOutOnlyTheirObject) {
  Inventory inv;
  inv.audio.addProcess(10, idle(100, "kept.first"));
  Process pidFails = idle(110, "x");
  pidFails.pidStatus = kFailure;
  inv.audio.addProcess(11, pidFails);
  Process nullBundle = recording(120, "x");
  nullBundle.bundleId = std::nullopt;
  inv.audio.addProcess(12, nullBundle);
  inv.audio.addProcess(13, recording(130, ""));
  // The query reports failure yet hands out a string reference. That reference must still be
  // released, which the counts at the end confirm.
  Process bundleFailsWithReference = recording(140, "leaked?");
  bundleFailsWithReference.bundleStatus = kFailure;
  inv.audio.addProcess(14, bundleFailsWithReference);
  Process bundleFailsWithNull = recording(150, "x");
  bundleFailsWithNull.bundleId = std::nullopt;
  bundleFailsWithNull.bundleStatus = kFailure;
  inv.audio.addProcess(15, bundleFailsWithNull);
  Process runningFails = recording(160, "kept.runningFails");
  runningFails.runningStatus = kFailure;
  inv.audio.addProcess(16, runningFails);
  inv.audio.addProcess(17, idle(170, "kept.last"));
  // With a path and an identifier in place, an owner lookup for PID 160 would succeed, so its
  // absence shows that none was made.
  inv.files.paths[160] = "/A.app/A";
  inv.files.identifiers["/A.app"] = "must.not.be.looked.up";

  const auto processes = inv.list();
  EXPECT_EQ(pidsOf(processes), (std::vector<std::int32_t>{100, 160, 170}));
  EXPECT_FALSE(processes[1].isRunningInput());
  EXPECT_EQ(processes[1].owningBundleId(), std::nullopt);
  EXPECT_TRUE(inv.files.lookedUp.empty());

  EXPECT_EQ(inv.selectorsOn(11).size(), 1u);  // PID query only
  for (AudioObjectID id : {12u, 13u, 14u, 15u}) EXPECT_EQ(inv.selectorsOn(id).size(), 2u) << id;
  EXPECT_EQ(inv.selectorsOn(16).size(), 3u);
  // References handed out: 10, 13 (empty), 14 (failed but non-null), 16, 17.
  EXPECT_EQ(inv.audio.stringsHandedOut(), 5u);
  EXPECT_EQ(inv.audio.releases, 5);
}

// No client can swell the line: a bundle identifier past the bound leaves its process out, as
// an unreadable one does, before its running-input query and its owner lookup.
TEST(ListAudioProcesses, BundleIdentifierPastTheBoundLeavesTheProcessOut) {
  Inventory inv;
  // The bound is inclusive: an identifier of exactly kMaxIdentifierBytes is kept, and one byte
  // more is refused.
  inv.audio.addProcess(10, recording(100, std::string(kMaxIdentifierBytes, 'a')));
  inv.audio.addProcess(11, recording(110, std::string(kMaxIdentifierBytes + 1, 'b')));
  inv.audio.addProcess(12, recording(120, std::string(2048, 'c')));
  inv.audio.addProcess(13, recording(130, "kept.after"));

  const auto processes = inv.list();
  EXPECT_EQ(pidsOf(processes), (std::vector<std::int32_t>{100, 130}));
  EXPECT_EQ(processes[0].bundleId().size(), kMaxIdentifierBytes);
  EXPECT_EQ(inv.selectorsOn(11).size(), 2u);
  EXPECT_EQ(inv.selectorsOn(12).size(), 2u);
  EXPECT_EQ(inv.files.lookedUp, (std::vector<std::int32_t>{100, 130}));
  // One release per object: the strings of the two refused processes are given back as well.
  EXPECT_EQ(inv.audio.releases, 4);
}

TEST(ListAudioProcesses, AnyNonZeroRunningInputValueCountsAsRunning) {
  Inventory inv;
  // The last two values are negative when read as signed integers, so a test for greater than zero
  // would miss them.
  const std::uint32_t values[] = {0, 1, 2, 0x80000000u, 0xFFFFFFFFu};
  for (std::uint32_t i = 0; i < 5; ++i) {
    Process process = idle(static_cast<std::int32_t>(i), "p");
    process.runningInput = values[i];
    inv.audio.addProcess(20 + i, process);
  }
  const auto processes = inv.list();
  ASSERT_EQ(processes.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(processes[i].isRunningInput(), values[i] != 0) << values[i];
  }
  // PIDs equal the loop index here, and PID 0 is missing because its running-input value is 0.
  EXPECT_EQ(inv.files.lookedUp, (std::vector<std::int32_t>{1, 2, 3, 4}));
}

// The listing neither filters PIDs nor merges equal ones. Three of the four entries record, which
// gives three lookups, with -5 looked up twice.
TEST(ListAudioProcesses, ZeroAndNegativePidsAndDuplicatesArePassedOnAsRead) {
  Inventory inv;
  inv.audio.addProcess(20, recording(0, "zero"));
  inv.audio.addProcess(21, recording(-5, "negative"));
  inv.audio.addProcess(22, recording(-5, "negative"));
  inv.audio.addProcess(23, idle(-5, "negative"));
  const auto processes = inv.list();
  EXPECT_EQ(pidsOf(processes), (std::vector<std::int32_t>{0, -5, -5, -5}));
  EXPECT_EQ(inv.files.lookedUp, (std::vector<std::int32_t>{0, -5, -5}));
  for (const auto& process : processes) EXPECT_EQ(process.owningBundleId(), std::nullopt);
}

TEST(ListAudioProcesses, EveryPidQueryFailingGivesAnEmptyList) {
  Inventory inv;
  for (AudioObjectID id = 2; id < 6; ++id) {
    Process process = recording(static_cast<std::int32_t>(id), "p");
    process.pidStatus = kFailure;
    inv.audio.addProcess(id, process);
  }
  EXPECT_TRUE(inv.list().empty());
  // Two calls for the list and one PID query for each of the four objects.
  EXPECT_EQ(inv.audio.calls.size(), 2u + 4u);
}

}  // namespace
}  // namespace audiosnap
