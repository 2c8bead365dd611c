// The client rules as a table: a view of the sound server and the processes /proc shows, against
// the list that the tool makes of them. How the list reaches the core's queries, and the owners
// that come through it, are the server view's tests (linux_server_view_test.cpp).
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_process_table.h"
#include "fakes/fake_server_peers.h"
#include "fakes/server_clients.h"
#include "inventory/identifier_bound.h"
#include "platform/linux/client_rules.h"
#include "platform/linux/text_fields.h"

namespace audiosnap {
namespace {

using testing::client;
using testing::FakeProcessTable;
using testing::FakeServerPeers;
using testing::kDecoy;
using testing::kHost;
using testing::kOtherRecorder;
using testing::kOwnIndex;
using testing::kRecorder;
using testing::view;
using testing::with;

const std::string kLongest(kMaxIdentifierBytes, 'i');
const std::string kTooLong(kMaxIdentifierBytes + 1, 'i');

// What /proc/PID/cgroup shows of a process in a login session, and of one in a user unit.
const std::string kSession = "0::/user.slice/user-1000.slice/session-2.scope\n";
FakeProcessTable::Process inUserUnit(const std::string& unit) {
  return {
      .executable = "/usr/bin/pacat",
      .controlGroups = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + unit + "\n"};
}

constexpr auto kPeer = &ServerClient::connectionPeer;
constexpr auto kServerType = &ServerClient::pulseServerType;
constexpr auto kSecurePid = &ServerClient::securePid;
constexpr auto kName = &ServerClient::name;
constexpr auto kAppName = &ServerClient::applicationName;

// A client that names another host and came in through `module`.
ServerClient throughModule(std::uint32_t index, const char* id, std::uint32_t module) {
  ServerClient made = client(index, std::to_string(index), id, std::nullopt, "elsewhere");
  made.ownerModule = module;
  return made;
}

// An entry of the list as the table writes it.
struct Entry {
  std::int32_t pid;
  std::string bundleId;
  bool recording;
  bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{" << entry.pid << ", " << entry.bundleId << ", "
       << (entry.recording ? "recording" : "idle") << "}";
}

struct ListCase {
  const char* name;
  ServerView view;
  std::map<std::int32_t, FakeProcessTable::Process> processes;
  std::vector<NestedProcess> nested;
  std::vector<Entry> listed;
  std::vector<std::int32_t> held;  // the pids whose process is held for the owner lookup
};

void PrintTo(const ListCase& c, std::ostream* out) {
  *out << c.name;
}

// The entries of a list as a table writes them, and the pids whose process it holds.
void expectListing(const audiosnap::ClientList& list, const std::vector<Entry>& entries,
                   const std::vector<std::int32_t>& heldPids) {
  std::vector<Entry> listed;
  for (const ListedClient& entry : list.clients) {
    listed.push_back({entry.pid, entry.bundleId, entry.recording});
  }
  EXPECT_EQ(listed, entries);
  std::vector<std::int32_t> held;
  for (const auto& [pid, process] : list.recorders) {
    EXPECT_NE(process, nullptr) << pid;
    held.push_back(pid);
  }
  EXPECT_EQ(held, heldPids);
}

class ClientList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ClientList, ListsTheLocalClientsByTheirProcesses) {
  const ListCase& c = GetParam();
  FakeProcessTable processes;
  processes.processes = c.processes;
  processes.nested = c.nested;
  FakeServerPeers peers;  // the kernel tells nothing: the declared pids as /proc shows them
  const audiosnap::ClientList list = listClients(c.view, processes, peers);
  expectListing(list, c.listed, c.held);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClientList,
    ::testing::Values(
        ListCase{"InServerOrderWithoutTheToolsOwnConnection",
                 view({client(9, "900", "rec.nine", "Nine"), client(kOwnIndex, "700", "audiosnap"),
                       client(3, "300", "idle.three"), client(5, "500", "rec.five")},
                      {{9, false},
                       {5, true},
                       {5, false},
                       {3, true},
                       {kNoClientIndex, false},
                       {kOwnIndex, false}}),
                 {{900, {"/opt/Nine.app/Nine"}}},
                 {},
                 // Only corked streams: not recording. One corked and one running: recording.
                 {{900, "rec.nine", true}, {300, "idle.three", false}, {500, "rec.five", true}},
                 {900}},
        // No real identifier comes near the bound; one past it would swell the line. A client
        // with neither usable is listed all the same, by the first usable of the server's name
        // for it and application.name, else as unknown: never by the empty text.
        ListCase{
            "BundleIdIsTheFirstUsableOfApplicationIdAndBinaryThenTheClientsNames",
            view({client(1, "10", "app.id", "binary"), client(2, "20", std::nullopt, "binary-only"),
                  client(3, "30", "", "binary-after-empty-id"),
                  client(4, "40", std::nullopt, std::nullopt), client(5, "50", "", ""),
                  client(6, "60", kLongest, "binary"),
                  client(17, "70", kTooLong, "binary-after-long-id"),
                  client(8, "80", std::nullopt, kLongest), client(9, "90", kTooLong, kTooLong),
                  client(10, "100", std::nullopt, kTooLong),
                  with(client(11, "110", std::nullopt, ""), kName, "Server Name"),
                  with(with(client(12, "120", "", std::nullopt), kName, kTooLong), kAppName,
                       "App Name"),
                  with(with(client(13, "130", "", std::nullopt), kName, ""), kAppName, kTooLong)}),
            {},
            {},
            {{10, "app.id", false},
             {20, "binary-only", false},
             {30, "binary-after-empty-id", false},
             {40, "unknown", false},
             {50, "unknown", false},
             {60, kLongest, false},
             {70, "binary-after-long-id", false},
             {80, kLongest, false},
             {90, "unknown", false},
             {100, "unknown", false},
             {110, "Server Name", false},
             {120, "App Name", false},
             {130, "unknown", false}},
            {}},
        // A client that names no usable pid is still a local client, and one that names another
        // host may only say so: left out, a recorder could hide from the list by declaring
        // either. Neither has a pid that names its process here.
        ListCase{"ClientsOnOtherHostsAndThoseWithoutAUsablePidAreUnnamed",
                 view({client(1, "10", "same.host"),
                       client(2, "20", "no.host.given", std::nullopt, std::nullopt),
                       client(3, "30", "other.host", std::nullopt, "elsewhere"),
                       client(4, "40", "empty.host", std::nullopt, ""),
                       client(5, std::nullopt, "no.pid"), client(6, "4x", "bad.pid"),
                       client(9, "99999999999", "past.int32", std::nullopt, std::nullopt),
                       client(8, std::nullopt, "no.pid.other.host", std::nullopt, "elsewhere")},
                      {{5, false}}),
                 {},
                 {},
                 {{10, "same.host", false},
                  {20, "no.host.given", false},
                  {unnamedPid(3), "other.host", false},
                  {unnamedPid(4), "empty.host", false},
                  {unnamedPid(5), "no.pid", true},
                  {unnamedPid(6), "bad.pid", false},
                  {unnamedPid(9), "past.int32", false},
                  {unnamedPid(8), "no.pid.other.host", false}},
                 {}},
        // The host a client names is its own word; the socket it came in on is the server's.
        ListCase{
            "ClientsOfTheLocalSocketAreLocalWhateverHostTheyName",
            view(
                {with(client(1, "10", "unix.peer", std::nullopt, "elsewhere"), kPeer,
                      "UNIX socket client"),
                 with(client(2, "20", "unix.type", std::nullopt, "elsewhere"), kServerType, "unix"),
                 with(client(3, "30", "tcp.peer", std::nullopt, "elsewhere"), kPeer,
                      "TCP/IP client from 192.0.2.7:50000"),
                 with(client(4, "40", "tcp.type", std::nullopt, "elsewhere"), kServerType, "tcp"),
                 with(client(5, "50", "tcp.here", std::nullopt, kHost), kPeer,
                      "TCP/IP client from 127.0.0.1:50000"),
                 with(client(6, "60", "near.miss", std::nullopt, "elsewhere"), kPeer,
                      "UNIX socket client "),
                 with(client(17, "70", "unix.no.host", std::nullopt, std::nullopt), kServerType,
                      "unix"),
                 // Accepted by the local socket's module, whatever the client says it is.
                 with(throughModule(18, "unix.module", 4), kPeer, "TCP/IP client from 192.0.2.7:1"),
                 throughModule(19, "tcp.module", 5),
                 throughModule(20, "no.module", kNoModuleIndex)},
                {}, kHost, {4}),
            {},
            {},
            {{10, "unix.peer", false},
             {20, "unix.type", false},
             {unnamedPid(3), "tcp.peer", false},
             {unnamedPid(4), "tcp.type", false},
             {50, "tcp.here", false},
             {unnamedPid(6), "near.miss", false},
             {70, "unix.no.host", false},
             {18, "unix.module", false},
             {unnamedPid(19), "tcp.module", false},
             {unnamedPid(20), "no.module", false}},
            {}},
        ListCase{"UnknownLocalHostNameMatchesNoClientThatNamesAHost",
                 view({client(1, "10", "named.host"),
                       client(2, "20", "no.host", std::nullopt, std::nullopt)},
                      {}, std::nullopt),
                 {},
                 {},
                 {{unnamedPid(1), "named.host", false}, {20, "no.host", false}},
                 {}},
        // On PipeWire the tool's own client carries the pulse server's pid, which all of its
        // clients share; any other pid there is one the kernel gave for the client's connection,
        // which makes the client local and is taken as it is, with no nested namespace asked.
        ListCase{"PidTheServerVouchesForIsTakenOverTheDeclaredOne",
                 view({with(client(kOwnIndex, "700", "audiosnap"), kSecurePid, "900"),
                       with(client(1, "2", "vouched", "pacat", "elsewhere"), kSecurePid, "5000"),
                       with(client(2, "6000", "pulse.client", "pacat"), kSecurePid, "900"),
                       with(client(3, "2", "vouched.other.binary", "pacat"), kSecurePid, "7000"),
                       with(client(4, "2", "unparsable", "pacat"), kSecurePid, "5000x"),
                       with(client(5, "8000", "not.positive", "pacat"), kSecurePid, "0"),
                       with(client(6, "8100", "beyond.the.limit", "pacat"), kSecurePid, "4194304")},
                      {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}}),
                 {{2, kOtherRecorder},
                  {5000, kRecorder},
                  {6000, kOtherRecorder},
                  {6100, kOtherRecorder},
                  {7000, kDecoy},
                  {8000, kRecorder},
                  {8100, kRecorder}},
                 // A nested process that would rival the vouched pid, were that pid declared.
                 {{6100, 5000}},
                 {{5000, "vouched", true},
                  {6000, "pulse.client", true},
                  {7000, "vouched.other.binary", true},
                  {2, "unparsable", true},
                  {8000, "not.positive", true},
                  {8100, "beyond.the.limit", true}},
                 {2, 5000, 6000, 8000, 8100}},
        // On PulseAudio, where the tool's own client has none, the property is the client's word.
        ListCase{
            "PidPropertyWithoutThePulseServersIsTheClientsWord",
            view({client(kOwnIndex, "700", "audiosnap"),
                  with(client(1, "6000", "claims", "pacat"), kSecurePid, "5000"),
                  with(client(2, "20", "elsewhere", "pacat", "elsewhere"), kSecurePid, "5000")},
                 {{1, false}, {2, false}}),
            {{5000, kRecorder}, {6000, kOtherRecorder}},
            {},
            {{6000, "claims", true}, {unnamedPid(2), "elsewhere", true}},
            {6000}},
        // Like the HAL's process objects: one per client process, where its first client stands.
        ListCase{
            "ClientsOfOneConfirmedProcessAreOneEntry",
            view({client(1, "5000", "first.connection", "pacat"),
                  client(2, "6000", "other", "pacat"),
                  client(3, "5000", "second.connection", "pacat"),
                  client(4, "7000", "unconfirmed", "pacat"),
                  client(5, "7000", "unconfirmed.again", "pacat"),
                  client(17, "60", "nested", "pacat"), client(8, "5000", std::nullopt, "pacat"),
                  client(9, "6100", "same.process.by.its.own.pid", "pacat"),
                  client(10, "6000", "idle")},
                 {{2, false}, {3, true}, {3, false}, {5, false}, {17, false}}),
            {{5000, kRecorder}, {6000, kOtherRecorder}, {6100, kRecorder}},
            {{6100, 60}},
            // Client 10 declares no binary: it is an entry of its own by the pid it declares,
            // and, idle, leaves pid 6000 its process. Pid 7000 names no process here.
            {{5000, "first.connection", true},
             {6000, "other", true},
             {7000, "unconfirmed", false},
             {7000, "unconfirmed.again", true},
             {6100, "nested", true},
             {6000, "idle", false}},
            {5000, 6000, 6100}},
        ListCase{"OnlyRecordingClientsProcessesAreHeld",
                 view({client(1, "5000", "rec", "pacat"), client(2, "6000", "idle", "pacat")},
                      {{1, false}}),
                 {{5000, kRecorder}, {6000, kOtherRecorder}},
                 {},
                 {{5000, "rec", true}, {6000, "idle", false}},
                 {5000}},
        // A client that declares a pid where /proc shows another binary is not that process.
        ListCase{"PidThatRunsAnotherBinaryIsNotTheClientsPid",
                 view({client(1, "5000", "real", "pacat"), client(2, "5000", "liar", "other"),
                       client(3, "6000", "elsewhere", "pacat")},
                      {{1, false}, {2, false}, {3, false}}),
                 {{5000, kRecorder}, {6000, kOtherRecorder}},
                 {},
                 {{5000, "real", true}, {unnamedPid(2), "liar", true}, {6000, "elsewhere", true}},
                 {5000, 6000}},
        // One that declares no binary cannot be told from the process itself: it is listed by the
        // pid it declares beside the process's own entry, which it never splits; recording, it
        // leaves that pid without a held process, so that it takes no owner.
        ListCase{"ClientWithoutABinaryNeverSplitsAConfirmedProcess",
                 view({client(1, "5000", "first", "pacat"), client(2, "5000", "second", "pacat"),
                       client(3, "5000", "liar"), client(4, "6000", "one", "pacat"),
                       client(5, "6000", "idle.liar")},
                      {{1, false}, {3, false}, {4, false}}),
                 {{5000, kRecorder}, {6000, kOtherRecorder}},
                 {},
                 {{5000, "first", true},
                  {5000, "liar", true},
                  {6000, "one", true},
                  {6000, "idle.liar", false}},
                 {6000}},
        // Two sandboxes of one binary, each client pid 1 there, pid 1 here another program: each
        // sandboxed process is listed by its own pid, recording when either client records.
        ListCase{"ClientsPairUpWithAsManyCandidates",
                 view({client(1, "1", "first.sandbox", "pacat"),
                       client(2, "1", "second.sandbox", "pacat")},
                      {{1, false}}),
                 {{1, {"/sbin/init"}}, {7002, kOtherRecorder}, {7001, kRecorder}},
                 {{7002, 1}, {7001, 1}},
                 {{7001, "first.sandbox", true}, {7002, "second.sandbox", true}},
                 {7001, 7002}},
        // The process at the declared pid is a candidate too when it runs the binary.
        ListCase{"ProcessAtTheDeclaredPidPairsUpAsWell",
                 view({client(1, "2", "first", "pacat"), client(2, "2", "second", "pacat")},
                      {{1, false}, {2, false}}),
                 {{2, kRecorder}, {7002, kOtherRecorder}},
                 {{7002, 2}},
                 {{2, "first", true}, {7002, "second", true}},
                 {2, 7002}},
        // As many clients as candidates or none: where the pid names another program, or a kernel
        // thread, no entry carries it; where it names the binary, the entry keeps it, with no
        // process held, since either could be the client's.
        ListCase{
            "ClientsThatDoNotPairUp",
            view({client(1, "1", "one.of.two.sandboxes", "pacat"),
                  client(2, "2", "at.a.kernel.thread", "pacat"),
                  client(3, "3", "two.of.three", "pacat"), client(4, "3", "three", "pacat"),
                  client(5, "3", "of.three", "pacat"), client(6, "4", "beside.its.name", "pacat"),
                  client(8, "9000", "nowhere", "pacat")},
                 {{1, false}, {2, false}, {3, false}, {6, false}, {8, false}}),
            {{1, {"/sbin/init"}},
             {2, {""}},
             {3, {"/usr/bin/bash"}},
             {4, kRecorder},
             {7001, kRecorder},
             {7002, kOtherRecorder},
             {7003, kRecorder},
             {7004, kOtherRecorder},
             {7005, kRecorder}},
            {{7001, 1}, {7002, 1}, {7003, 3}, {7004, 3}, {7005, 4}},
            {{unnamedPid(1), "one.of.two.sandboxes", true},
             {unnamedPid(2), "at.a.kernel.thread", true},
             {unnamedPid(3), "two.of.three", true},
             {unnamedPid(4), "three", false},
             {unnamedPid(5), "of.three", false},
             {4, "beside.its.name", true},
             {9000, "nowhere", true}},
            {}},
        // Outside every bundle an owner is at stake too where the process could have an
        // application ID: from an application's unit or a Snap, with control groups that cannot
        // be read, or with a root of its own (where a /.flatpak-info could be). Only a process of
        // the tool's root whose control groups give no ID is taken at its declared pid unlooked.
        ListCase{"OwnerOutsideBundlesIsAtStakeWhereAnApplicationIdCouldBe",
                 view({client(1, "4", "app.unit", "pacat"), client(2, "5", "snap", "pacat"),
                       client(3, "6", "unreadable.groups", "pacat"),
                       client(4, "8", "own.root", "pacat"), client(5, "9", "session", "pacat")},
                      {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}}),
                 {{4, inUserUnit("app-org.example.Rec-7.scope")},
                  {5, inUserUnit("snap.rec.rec-7.scope")},
                  {6, {"/usr/bin/pacat"}},
                  {8, {.executable = "/usr/bin/pacat", .root = "/usr", .controlGroups = kSession}},
                  {9, {.executable = "/usr/bin/pacat", .controlGroups = kSession}},
                  {7004, {"/usr/bin/pacat"}},
                  {7005, {"/usr/bin/pacat"}},
                  {7006, {"/usr/bin/pacat"}},
                  {7008, {"/usr/bin/pacat"}},
                  {7009, {"/usr/bin/pacat"}}},
                 {{7004, 4}, {7005, 5}, {7006, 6}, {7008, 8}, {7009, 9}},
                 {{4, "app.unit", true},
                  {5, "snap", true},
                  {6, "unreadable.groups", true},
                  {8, "own.root", true},
                  {9, "session", true}},
                 {9}},
        // Pids that no process has: 0 and below, and from the first unnamed pid up, which could
        // be another client's unnamed pid (client 1's here).
        ListCase{"PidsThatNoProcessHasAreNeverListed",
                 view({client(1, "0", "zero", "pacat"), client(2, "-1", "minus.one", "pacat"),
                       client(3, "-2147483648", "smallest"), client(4, "-5", "idle"),
                       client(5, std::to_string(unnamedPid(1)), "as.unnamed", "pacat"),
                       client(6, "2147483647", "largest", "pacat")},
                      {{1, false}, {2, false}, {3, false}, {5, false}, {6, false}}),
                 {{1, kRecorder}, {5, kRecorder}},
                 {{5, 0}},
                 {{unnamedPid(1), "zero", true},
                  {unnamedPid(2), "minus.one", true},
                  {unnamedPid(3), "smallest", true},
                  {unnamedPid(4), "idle", false},
                  {unnamedPid(5), "as.unnamed", true},
                  {unnamedPid(6), "largest", true}},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The clients of the local socket on the kernel's word (ServerPeers): who is connected, by pid
// in the tool's namespace and in the process's innermost one. `processes` is what /proc shows;
// a process there that is not in `connected` is no client, whatever it runs.
struct ConnectedCase {
  const char* name;
  ServerView view;
  std::map<std::int32_t, FakeProcessTable::Process> processes;
  std::vector<ConnectedProcess> connected;
  std::vector<Entry> listed;
  std::vector<std::int32_t> held;
  PeerWord word = PeerWord::serverDescriptors;
  std::vector<NestedProcess> nested = {};  // what a scan of /proc finds, for socket diagnostics
  std::set<std::int32_t> goneOnceHeld = {};
  // Looks at every process of /proc for nested ones: never where the kernel named every
  // connected process, since no process outside the connections is read then.
  int nestedLooks = 0;
};

void PrintTo(const ConnectedCase& c, std::ostream* out) {
  *out << c.name;
}

class ConnectedClients : public ::testing::TestWithParam<ConnectedCase> {};

TEST_P(ConnectedClients, TakeTheirOwnProcessesPidOrAnUnnamedOne) {
  const ConnectedCase& c = GetParam();
  FakeProcessTable processes;
  processes.processes = c.processes;
  processes.nested = c.nested;
  FakeServerPeers peers;
  peers.word = c.word;
  peers.connected = c.connected;
  peers.goneOnceHeld = c.goneOnceHeld;
  const audiosnap::ClientList list = listClients(c.view, processes, peers);
  expectListing(list, c.listed, c.held);
  EXPECT_EQ(processes.scans, c.nestedLooks);
}

const FakeProcessTable::Process kPacat{"/usr/bin/pacat"};
const FakeProcessTable::Process kSleep{"/usr/bin/sleep"};
FakeProcessTable::Process hidden(std::string command) {
  FakeProcessTable::Process process{"/usr/bin/pacat"};
  process.executableHidden = true;
  process.command = std::move(command);
  return process;
}
ServerClient named(ServerClient made, std::string name) {
  made.name = std::move(name);
  return made;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectedClients,
    ::testing::Values(
        ConnectedCase{"TheConnectedProcessAtTheDeclaredPid",
                      view({client(1, "700", "rec", "pacat")}, {{1, false}}),
                      {{700, kRecorder}},
                      {{700, 700, 1}},
                      {{700, "rec", true}},
                      {700}},
        // Two sandboxes each run their app at inner pid 2:
        // which client is which cannot be told, and the
        // records would differ (one records), so neither takes
        // a pid or an owner.
        ConnectedCase{
            "ARecorderAndASameBinaryPlayerAtOneInnerPidAreUnna"
            "med",
            view({client(1, "2", "app", "pacat"), client(2, "2", "app", "pacat")}, {{1, false}}),
            {{5001, kRecorder}, {5002, kOtherRecorder}},
            {{5001, 2, 1}, {5002, 2, 1}},
            {{unnamedPid(1), "app", true}, {unnamedPid(2), "app", false}},
            {}},
        ConnectedCase{"TwinsThatDeclareDifferentIdsAreUnnamed",
                      view({client(1, "2", "app.one", "pacat"), client(2, "2", "app.two", "pacat")},
                           {{1, false}, {2, false}}),
                      {{5001, kRecorder}, {5002, kOtherRecorder}},
                      {{5001, 2, 1}, {5002, 2, 1}},
                      {{unnamedPid(1), "app.one", true}, {unnamedPid(2), "app.two", true}},
                      {}},
        // Records the same whichever way they pair: each
        // process its own pid and owner.
        ConnectedCase{"TwinsThatRecordUnderOneIdPairWithTheirProcesses",
                      view({client(1, "2", "app", "pacat"), client(2, "2", "app", "pacat")},
                           {{1, false}, {2, false}}),
                      {{5001, kRecorder}, {5002, kOtherRecorder}},
                      {{5001, 2, 1}, {5002, 2, 1}},
                      {{5001, "app", true}, {5002, "app", true}},
                      {5001, 5002}},
        // A copy of the recorder's binary at the same inner
        // pid, in a namespace that any user can make, is no
        // client: it changes nothing.
        ConnectedCase{"ANonClientDecoyAtTheSameInnerPidChangesNothing",
                      view({client(1, "2", "rec", "pacat")}, {{1, false}}),
                      {{5001, kRecorder}, {6001, kDecoy}, {2, kPacat}},
                      {{5001, 2, 1}},
                      {{5001, "rec", true}},
                      {5001}},
        ConnectedCase{"ClientsOfOneProcessMakeOneRecord",
                      view({client(1, "700", "rec", "pacat"), client(2, "700", "rec", "pacat")},
                           {{2, false}}),
                      {{700, kRecorder}},
                      {{700, 700, 2}},
                      {{700, "rec", true}},
                      {700}},
        // Two clients say they are a process that holds one
        // connection: one of them lies.
        ConnectedCase{"MoreClientsThanTheProcessHoldsConnectio"
                      "nsAreUnnamed",
                      view({client(1, "700", "rec", "pacat"), client(2, "700", "rec", "pacat")},
                           {{1, false}}),
                      {{700, kRecorder}},
                      {{700, 700, 1}},
                      {{unnamedPid(1), "rec", true}, {unnamedPid(2), "rec", false}},
                      {}},
        // The process holds two connections and two clients say so; a third that declares its
        // pid and no binary is one too many: which is which cannot be told.
        ConnectedCase{"ClientsOfSeveralDeclarationsBeyondTheConnectionsAreUnnamed",
                      view({client(1, "700", "rec", "pacat"), client(2, "700", "rec", "pacat"),
                            client(3, "700", "liar", "")},
                           {{1, false}, {3, false}}),
                      {{700, kRecorder}},
                      {{700, 700, 2}},
                      {{unnamedPid(1), "rec", true},
                       {unnamedPid(2), "rec", false},
                       {unnamedPid(3), "liar", true}},
                      {}},
        // Framed: pid 1 (init) and a live shell are no clients
        // of the server.
        ConnectedCase{"APidOfAProcessThatIsNoClientIsUnnamed",
                      view({named(client(1, "1", std::nullopt, ""), "Recorder"),
                            named(client(2, "4242", std::nullopt, std::nullopt), "Other")},
                           {{1, false}, {2, false}}),
                      {{1, {"/sbin/init"}}, {4242, {"/bin/bash"}}, {700, kPacat}},
                      {{700, 700, 1}},
                      {{unnamedPid(1), "Recorder", true}, {unnamedPid(2), "Other", true}},
                      {}},
        // Hidden: a binary that is empty, too long or removed
        // names nothing, yet the connected process at the
        // declared pid is the client, listed by its
        // executable's name.
        ConnectedCase{
            "EmptyOversizedAndRemovedBinariesAreListedByThePro"
            "cesssName",
            view({client(1, "700", std::nullopt, ""), client(2, "701", std::nullopt, kTooLong),
                  client(3, "702", std::nullopt, std::nullopt)},
                 {{1, false}, {2, false}, {3, false}}),
            {{700, kPacat},
             {701, {"/opt/Rec.app/Contents/MacOS/rec (deleted)"}},
             {702, hidden("pw-record")}},
            {{700, 700, 1}, {701, 701, 1}, {702, 702, 1}},
            {{700, "pacat", true}, {701, "rec", true}, {702, "pw-record", true}},
            {700, 701}},
        // The kernel will not show a non-dumpable process's
        // executable to a user's tool: no sign of another
        // program. It keeps its pid, with no owner.
        ConnectedCase{"AnExecutableTheToolCannotReadKeepsThePi"
                      "dWithoutAnOwner",
                      view({client(1, "700", "rec", "pacat")}, {{1, false}}),
                      {{700, hidden("pacat")}},
                      {{700, 700, 1}},
                      {{700, "rec", true}},
                      {}},
        ConnectedCase{"AConnectedProcessOfAnotherProgramIsNoCandidate",
                      view({client(1, "700", "rec", "pacat")}, {{1, false}}),
                      {{700, kSleep}},
                      {{700, 700, 1}},
                      {{unnamedPid(1), "rec", true}},
                      {}},
        // The connecting process exited and its pid went to
        // another process meanwhile.
        ConnectedCase{"AProcessThatIsNoLongerTheConnectedOneOn"
                      "ceHeldIsUnnamed",
                      view({client(1, "700", "rec", "pacat")}, {{1, false}}),
                      {{700, kRecorder}},
                      {{700, 700, 1}},
                      {{unnamedPid(1), "rec", true}},
                      {},
                      PeerWord::serverDescriptors,
                      {},
                      {700}},
        // Socket diagnostics name sockets: the processes /proc
        // shows at the declared pid count where their
        // descriptors hold a connection.
        ConnectedCase{
            "OnSocketDiagnosticsOnlyAProcessHoldingA"
            "ConnectionCounts",
            view({client(1, "2", "rec", "pacat"), client(2, "900", "idle", "pacat")}, {{1, false}}),
            {{2, kPacat}, {5001, kRecorder}, {6001, kDecoy}, {900, kPacat}},
            {{5001, 2, 1}},
            {{5001, "rec", true}, {unnamedPid(2), "idle", false}},
            {5001},
            PeerWord::socketDiagnostics,
            {{5001, 2}, {6001, 2}},
            {},
            1},
        // A client the server took over TCP is no connection
        // the kernel tells of.
        ConnectedCase{
            "AClientTakenOverTcpIsJudgedAsProcShowsI"
            "t",
            [] {
              ServerView made = view({client(1, "700", "tcp", "pacat")}, {{1, false}}, kHost, {4});
              made.clients[0].ownerModule = 5;
              return made;
            }(),
            {{700, kRecorder}},
            {},
            {{700, "tcp", true}},
            {700},
            PeerWord::serverDescriptors,
            {},
            {},
            1}),
    [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* path;
  const char* declared;
  bool agrees;
};

TEST(KernelPids, RunFromOneToJustBelowTheLimit) {
  struct Case {
    std::int32_t pid;
    bool given;
  };
  for (const Case c :
       {Case{std::numeric_limits<std::int32_t>::min(), false}, Case{-1, false}, Case{0, false},
        Case{1, true}, Case{kPidLimit - 1, true}, Case{kPidLimit, false},
        Case{std::numeric_limits<std::int32_t>::max(), false}}) {
    EXPECT_EQ(kernelCanGive(c.pid), c.given) << c.pid;
  }
}

TEST(UnnamedPids, AreAboveAnyPidTheKernelGivesAndPositive) {
  for (const std::uint32_t index : {0u, 1u, 4242u, 0x7FFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu}) {
    EXPECT_GE(unnamedPid(index), kFirstUnnamedPid) << index;
    EXPECT_FALSE(kernelCanGive(unnamedPid(index))) << index;
  }
  EXPECT_NE(unnamedPid(1), unnamedPid(2));
}

TEST(ExecutableName, AgreesWithTheDeclaredBinaryAsTheClientLibraryWritesIt) {
  for (const NameCase c : {
           NameCase{"/usr/bin/pacat", "pacat", true},
           NameCase{"/pacat", "pacat", true},
           NameCase{"/usr/bin/pacat", "pacat2", false},
           NameCase{"/usr/bin/pacat", "paca", false},
           NameCase{"/usr/bin/pacat", "bin/pacat", false},
           NameCase{"/usr/bin/pacat", "", false},
           NameCase{"/opt/Ou\xFFt", "Ou_t", true},
           NameCase{"/opt/caf\xC3\xA9", "caf__", true},
           NameCase{"/opt/Out", "O_t", false},  // '_' stands only for a byte above ASCII
           NameCase{"/opt/Ou\xFFt", "Ou\xEF\xBF\xBDt", false},
           NameCase{"/usr/bin/pacat (deleted)", "pacat", true},
           NameCase{"/usr/bin/pacat (deleted)", "pacat (deleted)", true},
           NameCase{"/usr/bin/pacat (deleted)", "pacat (del", false},
       }) {
    EXPECT_EQ(executableNameAgrees(c.path, c.declared), c.agrees) << c.path << " " << c.declared;
  }
}

struct PidCase {
  const char* name;
  const char* text;
  std::optional<std::int32_t> pid;
};

void PrintTo(const PidCase& c, std::ostream* out) {
  *out << c.name;
}

class DecimalText : public ::testing::TestWithParam<PidCase> {};

TEST_P(DecimalText, IsDecimalSigned32Bit) {
  EXPECT_EQ(parseDecimal(GetParam().text), GetParam().pid) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecimalText,
    ::testing::Values(
        PidCase{"Zero", "0", 0}, PidCase{"Plain", "1234", 1234}, PidCase{"LeadingZeros", "007", 7},
        PidCase{"MinusOne", "-1", -1}, PidCase{"Largest", "2147483647", 2147483647},
        PidCase{"Smallest", "-2147483648", -2147483647 - 1},
        PidCase{"OneAboveLargest", "2147483648", std::nullopt},
        PidCase{"OneBelowSmallest", "-2147483649", std::nullopt},
        PidCase{"FarAboveAnyWidth", "99999999999999999999999", std::nullopt},
        PidCase{"Empty", "", std::nullopt}, PidCase{"SignAlone", "-", std::nullopt},
        PidCase{"PlusSign", "+5", std::nullopt}, PidCase{"LeadingBlank", " 5", std::nullopt},
        PidCase{"TrailingBlank", "5 ", std::nullopt},
        PidCase{"TrailingLineFeed", "5\n", std::nullopt},
        PidCase{"Hexadecimal", "0x10", std::nullopt}, PidCase{"Exponent", "1e3", std::nullopt},
        PidCase{"TwoSigns", "--5", std::nullopt},
        PidCase{"FullWidthDigit", "\xEF\xBC\x95", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audiosnap
