#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "fakes/fake_platform.h"
#include "fakes/fake_process_table.h"
#include "fakes/fake_server_peers.h"
#include "fakes/server_clients.h"
#include "fakes/temporary_tree.h"
#include "inventory/identifier_bound.h"
#include "inventory/inventory.h"
#include "platform/linux/client_rules.h"
#include "platform/linux/proc_process_files.h"
#include "platform/linux/server_audio_processes.h"

namespace audiosnap {
namespace {

using testing::client;
using testing::FakeProcessTable;
using testing::FakeServerPeers;
using testing::kDecoy;
using testing::kOtherRecorder;
using testing::kOwnIndex;
using testing::kRecorder;
using testing::view;
using testing::with;

// Hands out the views queued, one per size query; none once the queue is empty.
class QueuedViews final : public ServerViewSource {
 public:
  // An entry of nullopt stands for a server that could not be reached.
  std::deque<std::optional<ServerView>> views;
  // Counts calls that found the queue empty as well, so a test can prove that no extra view was
  // asked for.
  int taken = 0;
  std::optional<ServerView> takeView() override {
    ++taken;
    if (views.empty()) return std::nullopt;
    // The view is moved out before pop_front destroys the element it came from.
    std::optional<ServerView> view = std::move(views.front());
    views.pop_front();
    return view;
  }
};

using Fields = std::tuple<std::int32_t, std::string, std::optional<std::string>, bool>;
// One tuple lets a single EXPECT_EQ compare pid, bundle id, owner and recording state, and show
// all four when one differs.
Fields fields(const ProcessSnapshot& process) {
  return {process.pid(), process.bundleId(), process.owningBundleId(), process.isRunningInput()};
}

// The Linux process files over a fake /proc, so that owners come only through the processes that
// the view confirmed. Each process that has no `file` of its own runs a file at its executable's
// path below a temporary directory that stands for its root, where each bundle directory in
// `bundles` has an Info.plist with its identifier.
struct Listing {
  QueuedViews source;
  FakeProcessTable processes;
  ProcProcessFiles files;
  FakeServerPeers peers;
  ServerAudioProcesses audio{source, processes, peers, files};
  struct {
    std::map<std::string, std::string> identifiers;
  } bundles;
  // Those that keep the tool's own root instead, where nothing is made for them.
  std::set<std::int32_t> inToolsRoot;
  const testing::TemporaryTree tree;
  const std::filesystem::path top = tree.root();

  std::vector<ProcessSnapshot> list() {
    for (auto& [pid, process] : processes.processes) {
      if (inToolsRoot.contains(pid)) continue;
      process.root = top.string();
      if (!process.file.empty()) continue;
      const std::filesystem::path executable = top / process.executable.substr(1);
      std::filesystem::create_directories(executable.parent_path());
      std::ofstream{executable};
    }
    for (const auto& [directory, identifier] : bundles.identifiers) {
      const std::filesystem::path contents = top / directory.substr(1) / "Contents";
      std::filesystem::create_directories(contents);
      std::ofstream(contents / "Info.plist") << testing::infoPlist(identifier);
    }
    return audio.list();
  }
};

TEST(ServerViewListing, UnreachableServerGivesAnEmptyList) {
  Listing listing;
  listing.source.views.push_back(std::nullopt);
  EXPECT_TRUE(listing.list().empty());
  // One attempt per poll: a server that does not answer is not asked again within the same call.
  EXPECT_EQ(listing.source.taken, 1);
}

// The process table may keep its holds from one poll to the next only if it hears when each
// poll's listing is complete: every poll tells it once, one without a server too.
TEST(ServerViewListing, EachPollEndsTheTablesListingOnce) {
  Listing listing;
  listing.source.views.push_back(view({client(1, "10", "first")}, {{1, false}}));
  listing.source.views.push_back(std::nullopt);
  EXPECT_EQ(listing.list().size(), 1u);
  EXPECT_EQ(listing.processes.listingsEnded, 1);
  EXPECT_TRUE(listing.list().empty());
  EXPECT_EQ(listing.processes.listingsEnded, 2);
}

TEST(ServerViewListing, EachPollTakesExactlyOneNewView) {
  Listing listing;
  // Index 1 and pid 10 occur in both views with different ids, so a text kept from the first poll
  // would show up as "first" in the second.
  listing.source.views.push_back(view({client(1, "10", "first")}));
  listing.source.views.push_back(view({client(1, "10", "second"), client(2, "20", "more")}));
  ASSERT_EQ(listing.list().size(), 1u);
  EXPECT_EQ(listing.source.taken, 1);
  const auto second = listing.list();
  EXPECT_EQ(listing.source.taken, 2);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].bundleId(), "second");
}

// The first fields are what the client declares and what the process table holds; pid and owner at
// the end are the expected result.
struct ClientProcessCase {
  const char* name;
  std::optional<std::string> declaredPid;
  std::optional<std::string> binary;
  std::map<std::int32_t, FakeProcessTable::Process> processes;
  // Each entry pairs the pid the tool sees with the pid inside the nested namespace: {5000, 2} is
  // process 5000, which calls itself 2.
  std::vector<NestedProcess> nested;
  std::int32_t pid;
  std::optional<std::string> owner;
};

// GoogleTest finds this function by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const ClientProcessCase& c, std::ostream* out) {
  *out << c.name;
}

class ClientProcess : public ::testing::TestWithParam<ClientProcessCase> {};

TEST_P(ClientProcess, PidIsTheToolsViewOfTheClientAndOwnersComeOnlyThroughIt) {
  const ClientProcessCase& c = GetParam();
  Listing listing;
  // The single output is not corked, so the client is recording and its owner has to be looked up.
  listing.source.views.push_back(view({client(1, c.declaredPid, "rec", c.binary)}, {{1, false}}));
  listing.processes.processes = c.processes;
  listing.processes.nested = c.nested;
  listing.bundles.identifiers = {{"/opt/Rec.app", "com.rec"},
                                 {"/opt/Other.app", "com.other"},
                                 {"/opt/Decoy.app", "com.decoy"}};
  const auto processes = listing.list();
  ASSERT_EQ(processes.size(), 1u);  // a recording client is never left out
  EXPECT_EQ(fields(processes[0]), Fields(c.pid, "rec", c.owner, true));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientProcess,
    ::testing::Values(
        ClientProcessCase{
            "DeclaredPidRunsTheBinary", "5000", "pacat", {{5000, kRecorder}}, {}, 5000, "com.rec"},
        ClientProcessCase{"DeclaredPidRunsAnotherBinary",
                          "2",
                          "pacat",
                          {{2, kDecoy}},
                          {},
                          unnamedPid(1),
                          std::nullopt},
        ClientProcessCase{"NestedPidMapsToTheToolsPid",
                          "2",
                          "pacat",
                          {{2, kDecoy}, {5000, kRecorder}, {5001, kOtherRecorder}},
                          {{5000, 2}, {5001, 3}},
                          5000,
                          "com.rec"},
        ClientProcessCase{"NestedPidWithoutADecoy",
                          "1",
                          "pacat",
                          {{5000, kRecorder}},
                          {{5000, 1}},
                          5000,
                          "com.rec"},
        ClientProcessCase{"TwoNestedCandidatesConfirmNeither",
                          "2",
                          "pacat",
                          {{2, kDecoy}, {5000, kRecorder}, {6000, kOtherRecorder}},
                          {{5000, 2}, {6000, 2}},
                          unnamedPid(1),
                          std::nullopt},
        ClientProcessCase{"SameNameAtTheDeclaredPidAndInANestedNamespaceConfirmsNeither",
                          "2",
                          "pacat",
                          {{2, kOtherRecorder}, {5000, kRecorder}},
                          {{5000, 2}},
                          2,
                          std::nullopt},
        ClientProcessCase{"SameNameInANestedNamespaceAtAnotherPidIsNoRival",
                          "5000",
                          "pacat",
                          {{5000, kRecorder}, {6000, kOtherRecorder}},
                          {{6000, 3}},
                          5000,
                          "com.rec"},
        ClientProcessCase{"NestedProcessWithTheSamePidInBothNamespacesIsTheDeclaredOne",
                          "5000",
                          "pacat",
                          {{5000, kRecorder}},
                          {{5000, 5000}},
                          5000,
                          "com.rec"},
        ClientProcessCase{"NestedCandidateRunningAnotherBinaryIsPassedOver",
                          "2",
                          "pacat",
                          {{5000, kDecoy}, {6000, kRecorder}},
                          {{5000, 2}, {6000, 2}},
                          6000,
                          "com.rec"},
        ClientProcessCase{"NoDeclaredBinaryConfirmsNothing",
                          "5000",
                          std::nullopt,
                          {{5000, kRecorder}},
                          {{6000, 5000}},
                          5000,
                          std::nullopt},
        ClientProcessCase{"EmptyDeclaredBinaryConfirmsNothing",
                          "5000",
                          "",
                          {{5000, kRecorder}},
                          {},
                          5000,
                          std::nullopt},
        ClientProcessCase{"NoProcessAtAll", "5000", "pacat", {}, {}, 5000, std::nullopt},
        ClientProcessCase{"RemovedExecutableStillRuns",
                          "5000",
                          "pacat",
                          // Named by no path any more, as after an upgrade: its own view is used.
                          {{5000, {kRecorder.executable + " (deleted)", "/", "/proc/self/exe"}}},
                          {},
                          5000,
                          "com.rec"},
        ClientProcessCase{"ExecutableNamedByNoPathButNotRemoved",
                          "5000",
                          "pacat",
                          // Its path names another file in every view: no view is the process's.
                          {{5000, {kRecorder.executable, "/", "/proc/self/exe"}}},
                          {},
                          5000,
                          std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClientProcesses, ClientAtAPidThatRunsAnotherBinaryTakesNothingFromIt) {
  Listing listing;
  listing.source.views.push_back(
      view({client(1, "5000", "real", "pacat"), client(2, "5000", "liar", "other"),
            client(3, "6000", "elsewhere", "pacat")},
           {{1, false}, {2, false}, {3, false}}));
  listing.processes.processes = {{5000, kRecorder}, {6000, kOtherRecorder}};
  listing.bundles.identifiers = {{"/opt/Rec.app", "com.rec"}, {"/opt/Other.app", "com.other"}};
  const auto processes = listing.list();
  ASSERT_EQ(processes.size(), 3u);
  EXPECT_EQ(fields(processes[0]), Fields(5000, "real", "com.rec", true));
  EXPECT_EQ(fields(processes[1]), Fields(unnamedPid(2), "liar", std::nullopt, true));
  EXPECT_EQ(fields(processes[2]), Fields(6000, "elsewhere", "com.other", true));
}

TEST(ClientProcesses, NestedNamespacesAreScannedOnlyWhenNeededAndOncePerView) {
  Listing listing;
  const std::string session = "0::/user.slice/user-1000.slice/session-2.scope\n";
  listing.processes.processes = {{5000, kRecorder},
                                 {6000, kRecorder},
                                 {7000, {.executable = "/usr/bin/pacat", .controlGroups = session}},
                                 {7100, {.executable = "/x.app", .controlGroups = session}}};
  // No namespace gives a pid of 0 or below, a client without a binary confirms nothing, a pid
  // that the kernel gave is no sandbox's, and a client found at its declared pid has an owner at
  // stake only when it records from an application bundle or could have an application ID (7000
  // and 7100, in a login session and the tool's root, can have none): none of these needs a scan.
  listing.inToolsRoot = {7000, 7100};
  ServerClient own = with(client(kOwnIndex, "900", "audiosnap"), &ServerClient::securePid, "900");
  listing.source.views.push_back(view(
      {own, client(1, "5000", "no.binary"), client(2, "0", "zero", "pacat"),
       client(3, "-1", "negative", "pacat"),
       with(client(4, "2", "vouched", "pacat"), &ServerClient::securePid, "6000"),
       client(5, "5000", "idle.in.bundle", "pacat"), client(6, "7000", "outside.bundles", "pacat"),
       client(8, "7100", "named.like.a.bundle", "x.app")},
      {{4, false}, {6, false}, {8, false}}));
  listing.source.views.push_back(
      view({client(1, "5000", "a", "pacat"), client(2, "3", "b", "pacat"), client(3, "4", "c")}));
  listing.source.views.push_back(
      view({client(1, "5000", "a", "pacat"), client(2, "6000", "b", "pacat")},
           {{1, false}, {2, false}}));
  ASSERT_EQ(listing.list().size(), 7u);
  EXPECT_EQ(listing.processes.scans, 0);
  ASSERT_EQ(listing.list().size(), 3u);
  EXPECT_EQ(listing.processes.scans, 1);
  ASSERT_EQ(listing.list().size(), 2u);
  EXPECT_EQ(listing.processes.scans, 2);
}

// On PipeWire the tool's own client carries the pulse server's pid, which all of its clients
// share; any other pid there is one the kernel gave for the client's own connection.
TEST(ClientProcesses, PidTheServerVouchesForIsTakenOverTheDeclaredOne) {
  constexpr auto kSecure = &ServerClient::securePid;
  // The tool's own pid 900 is what marks the server: a client that carries the same value tells
  // nothing about itself.
  const ServerClient own = with(client(kOwnIndex, "700", "audiosnap"), kSecure, "900");
  Listing listing;
  listing.processes.processes = {{2, kOtherRecorder},
                                 {5000, kRecorder},
                                 {6000, kOtherRecorder},
                                 {6100, kOtherRecorder},
                                 {7000, kDecoy}};
  // A nested process that would rival the vouched pid, were that pid declared.
  listing.processes.nested = {{6100, 5000}};
  listing.bundles.identifiers = {{"/opt/Rec.app", "com.rec"}, {"/opt/Other.app", "com.other"}};
  // Client 1 is listed with pid 5000 although it declares 2 and names another host. Client 2
  // carries the server's 900, so its declared 6000 is used. Client 3 keeps the vouched 7000 but
  // gets no owner, because decoy runs there and not pacat. Client 4's "5000x" does not parse,
  // which leaves the declared 2.
  listing.source.views.push_back(
      view({own, with(client(1, "2", "vouched", "pacat", "elsewhere"), kSecure, "5000"),
            with(client(2, "6000", "pulse.client", "pacat"), kSecure, "900"),
            with(client(3, "2", "vouched.other.binary", "pacat"), kSecure, "7000"),
            with(client(4, "2", "unparsable", "pacat"), kSecure, "5000x")},
           {{1, false}, {2, false}, {3, false}, {4, false}}));
  // On PulseAudio, where own client has none, the property is the client's word.
  listing.source.views.push_back(view({client(kOwnIndex, "700", "audiosnap"),
                                       with(client(1, "6000", "claims", "pacat"), kSecure, "5000")},
                                      {{1, false}}));

  const auto processes = listing.list();
  ASSERT_EQ(processes.size(), 4u);
  EXPECT_EQ(fields(processes[0]), Fields(5000, "vouched", "com.rec", true));
  EXPECT_EQ(fields(processes[1]), Fields(6000, "pulse.client", "com.other", true));
  EXPECT_EQ(fields(processes[2]), Fields(7000, "vouched.other.binary", std::nullopt, true));
  EXPECT_EQ(fields(processes[3]), Fields(2, "unparsable", "com.other", true));
  // This poll takes the second view. Believing the claimed 5000 here would give com.rec instead of
  // com.other.
  const auto onPulseAudio = listing.list();
  ASSERT_EQ(onPulseAudio.size(), 1u);
  EXPECT_EQ(fields(onPulseAudio[0]), Fields(6000, "claims", "com.other", true));
}

// Like the HAL's process objects: one per client process, where its first client stands.
TEST(ClientProcesses, ClientsOfOneConfirmedProcessAreOneRecord) {
  Listing listing;
  listing.processes.processes = {{5000, kRecorder}, {6000, kOtherRecorder}, {6100, kRecorder}};
  listing.processes.nested = {{6100, 60}};
  listing.bundles.identifiers = {{"/opt/Rec.app", "com.rec"}, {"/opt/Other.app", "com.other"}};
  listing.source.views.push_back(view(
      {client(1, "5000", "first.connection", "pacat"), client(2, "6000", "other", "pacat"),
       client(3, "5000", "second.connection", "pacat"), client(4, "7000", "unconfirmed", "pacat"),
       client(5, "7000", "unconfirmed.again", "pacat"), client(6, std::nullopt, "no.pid"),
       client(17, "60", "nested", "pacat"), client(8, "5000", std::nullopt, "pacat"),
       client(9, "6100", "same.process.by.its.own.pid", "pacat"), client(10, "6000", "idle")},
      {{2, false}, {3, true}, {3, false}, {5, false}, {17, false}}));
  const auto processes = listing.list();
  ASSERT_EQ(processes.size(), 7u);
  EXPECT_EQ(fields(processes[0]), Fields(5000, "first.connection", "com.rec", true));
  // Client 10 declares no binary: a record of its own by the pid it declares, which, idle, takes
  // no owner and leaves process 6000 its own.
  EXPECT_EQ(fields(processes[1]), Fields(6000, "other", "com.other", true));
  EXPECT_EQ(fields(processes[2]), Fields(7000, "unconfirmed", std::nullopt, false));
  EXPECT_EQ(fields(processes[3]), Fields(7000, "unconfirmed.again", std::nullopt, true));
  // Client 6 declares no pid: a record of its own under its unnamed pid.
  EXPECT_EQ(fields(processes[4]), Fields(unnamedPid(6), "no.pid", std::nullopt, false));
  EXPECT_EQ(fields(processes[5]), Fields(6100, "nested", "com.rec", true));
  EXPECT_EQ(fields(processes[6]), Fields(6000, "idle", std::nullopt, false));
}

TEST(ClientProcesses, OnlyRecordingClientsProcessesAreHeldAndOnlyForThePoll) {
  Listing listing;
  listing.processes.processes = {{5000, kRecorder}, {6000, kOtherRecorder}};
  const ServerView both =
      view({client(1, "5000", "rec", "pacat"), client(2, "6000", "idle", "pacat")}, {{1, false}});
  {
    const ClientList clients = listClients(both, listing.processes, listing.peers);
    EXPECT_EQ(clients.recorders.count(5000), 1u);
    EXPECT_EQ(clients.recorders.count(6000), 0u);
  }
  listing.source.views.push_back(both);
  ASSERT_EQ(listing.list().size(), 2u);
  EXPECT_EQ(listing.processes.liveEntries, 0) << "a process is held past its poll";
}

TEST(ServerViewListing, OwnConnectionIsLeftOutAndEveryOtherClientIsListedInTheServersOrder) {
  Listing listing;
  listing.source.views.push_back(view({client(kOwnIndex, "1", "own"), client(0, "100", "zero"),
                                       client(1, "101", "one"), client(0xFFFFFFFE, "102", "max")}));
  const auto processes = listing.list();
  ASSERT_EQ(processes.size(), 3u);
  EXPECT_EQ(fields(processes[0]), Fields(100, "zero", std::nullopt, false));
  EXPECT_EQ(fields(processes[1]), Fields(101, "one", std::nullopt, false));
  EXPECT_EQ(fields(processes[2]), Fields(102, "max", std::nullopt, false));
}

// Each record owns its text: it stays whole after the view it came from is gone.
// A client without a usable identifier is listed all the same, else a recorder could hide from
// the list by declaring none: under the name the server keeps for it.
TEST(ServerViewListing, BundleIdIsTheClientsTextAndAClientWithoutAUsableOneIsListedByItsName) {
  Listing listing;
  ServerClient nameless = client(2, "200", "");
  nameless.name = "Recorder";
  listing.source.views.push_back(view({client(1, "100", "caf\xC3\xA9"), nameless}, {{2, false}}));
  const auto processes = listing.list();
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(fields(processes[0]), Fields(100, "caf\xC3\xA9", std::nullopt, false));
  EXPECT_EQ(fields(processes[1]), Fields(200, "Recorder", std::nullopt, true));
}

}  // namespace
}  // namespace audiosnap
