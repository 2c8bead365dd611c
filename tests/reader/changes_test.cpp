// The changes from one snapshot to the next, through the library function that hosts call and
// through audiosnap-read --changes, from the same table: the two must agree line for line.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audiosnap/records/snapshot_changes.h"
#include "audiosnap/records/snapshot_reader.h"

namespace audiosnap {
namespace {

// Lines as the tool writes them, built with append: g++ 12 warns falsely (-Wrestrict) about
// chains of operator+ on strings.
std::string process(std::int32_t pid, const std::string& bundleId, bool running,
                    const std::optional<std::string>& owner = std::nullopt) {
  std::string text = "{\"pid\":";
  text.append(std::to_string(pid)).append(",\"bundleId\":\"").append(bundleId).append("\"");
  if (owner) text.append(",\"owningBundleId\":\"").append(*owner).append("\"");
  return text.append(",\"isRunningInput\":").append(running ? "true}" : "false}");
}

// Joins objects already written by process(), in the order given, because the listed order decides
// the order of the expected changes. No processes gives a valid snapshot with an empty list:
// snapshot(2, {}) is {"timestamp":2,"processes":[]}.
std::string snapshot(std::int64_t timestamp, const std::vector<std::string>& processes) {
  std::string text = "{\"timestamp\":";
  text.append(std::to_string(timestamp)).append(",\"processes\":[");
  for (std::size_t i = 0; i < processes.size(); ++i) text.append(i ? "," : "").append(processes[i]);
  return text.append("]}");
}

// One row of the table, run by both parameterised tests. Nothing carries over between rows, since
// each run starts again from an empty snapshot.
struct ChangesCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // Input lines without their line feeds; lines that the reader refuses may stand among them.
  std::vector<std::string> lines;
  std::vector<std::string> changes;  // the lines written, in order
  // Empty means that no line is refused, and the tool must then exit with 0; any text here calls
  // for exit status 1. The library test does not look at it.
  std::string errors = {};           // what audiosnap-read reports on standard error
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChangesCase. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const ChangesCase& c, std::ostream* out) {
  *out << c.name;
}

// A process is known by its pid and bundle identifier together, and gets at most one line per
// snapshot, with its words gathered in "changes". One that stops or goes while recording is
// written as not running but with the owner it last had: in
// StartThenStopKeepsTheOwnerOfTheRecording the third snapshot names no owner, yet the stopped line
// carries App from the second. A new timestamp alone is no change.
const ChangesCase kCases[] = {
    {"FirstSnapshotAppearsWhole",
     {snapshot(1, {process(5, "idle", false), process(6, "rec", true, "App")})},
     {R"({"timestamp":1,"pid":5,"bundleId":"idle","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})"}},
    {"UnchangedSnapshotsWriteNothing",
     {snapshot(1, {}), snapshot(2, {}), snapshot(3, {process(5, "rec", true, "App")}),
      snapshot(4, {process(5, "rec", true, "App")}), snapshot(5, {process(5, "rec", true, "App")})},
     {R"({"timestamp":3,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})"}},
    {"StartThenStopKeepsTheOwnerOfTheRecording",
     {snapshot(1, {process(5, "rec", false)}), snapshot(2, {process(5, "rec", true, "App")}),
      snapshot(3, {process(5, "rec", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"rec","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started"]})",
      R"({"timestamp":3,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":false,)"
      R"("changes":["stopped"]})"}},
    {"AppearsIdle",
     {snapshot(1, {}), snapshot(2, {process(5, "player", false)})},
     {R"({"timestamp":2,"pid":5,"bundleId":"player","isRunningInput":false,"changes":["appeared"]})"}},
    {"GoneIdleAndGoneRecording",
     {snapshot(1, {process(5, "idle", false), process(6, "rec", true, "App")}), snapshot(2, {})},
     {R"({"timestamp":1,"pid":5,"bundleId":"idle","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"idle","isRunningInput":false,"changes":["gone"]})",
      R"({"timestamp":2,"pid":6,"bundleId":"rec","owningBundleId":"App","isRunningInput":false,)"
      R"("changes":["stopped","gone"]})"}},
    {"OwnerFoundLater",
     {snapshot(1, {process(5, "rec", true)}), snapshot(2, {process(5, "rec", true, "App")})},
     {R"({"timestamp":1,"pid":5,"bundleId":"rec","isRunningInput":true,"changes":["started","appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["owner"]})"}},
    {"OwnerLostWhileRecording",
     {snapshot(1, {process(5, "rec", true, "App")}), snapshot(2, {process(5, "rec", true)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"rec","isRunningInput":true,"changes":["owner"]})"}},
    {"OwnerReplacedAndTheEmptyOwnerIsAnOwner",
     {snapshot(1, {process(5, "rec", true, "App")}), snapshot(2, {process(5, "rec", true, "")}),
      snapshot(3, {process(5, "rec", true, "Other")})},
     {R"({"timestamp":1,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"rec","owningBundleId":"","isRunningInput":true,)"
      R"("changes":["owner"]})",
      R"({"timestamp":3,"pid":5,"bundleId":"rec","owningBundleId":"Other","isRunningInput":true,)"
      R"("changes":["owner"]})"}},
    // The tool looks an owner up only for a recorder; an idle process's owner is no change.
    {"OwnerOfAnIdleProcessIsNoChange",
     {snapshot(1, {process(5, "idle", false, "X")}), snapshot(2, {process(5, "idle", false, "Y")}),
      snapshot(3, {process(5, "idle", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"idle","owningBundleId":"X","isRunningInput":false,)"
      R"("changes":["appeared"]})"}},
    {"PidReusedByAnotherBundleIsAnotherProcess",
     {snapshot(1, {process(5, "old", true, "App")}), snapshot(2, {process(5, "new", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"old","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"old","owningBundleId":"App","isRunningInput":false,)"
      R"("changes":["stopped","gone"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"new","isRunningInput":false,"changes":["appeared"]})"}},
    // A refused line is no snapshot: the next one is compared with the last one read.
    {"RefusedLinesInBetweenAreNoEmptySnapshot",
     {snapshot(1, {process(5, "rec", true)}), "{\"timestamp\":2}", "", "not json",
      snapshot(3, {process(5, "rec", true)}), "{\"timestamp\":4,\"processes\":[{\"pid\":5}]}",
      snapshot(5, {process(5, "rec", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"rec","isRunningInput":true,"changes":["started","appeared"]})",
      R"({"timestamp":5,"pid":5,"bundleId":"rec","isRunningInput":false,"changes":["stopped"]})"},
     "line 2: processes: missing\nline 3: empty line\nline 4: byte 0: invalid literal\n"
     "line 6: processes[0].bundleId: missing\n"},
    // The tool lists nothing when the service's list cannot be read: every process goes and
    // comes back, as a host that compares lines itself would see it.
    {"EmptyListAfterAFailedPoll",
     {snapshot(1, {process(5, "rec", true, "App"), process(6, "idle", false)}), snapshot(2, {}),
      snapshot(3, {process(5, "rec", true, "App"), process(6, "idle", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"idle","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":false,)"
      R"("changes":["stopped","gone"]})",
      R"({"timestamp":2,"pid":6,"bundleId":"idle","isRunningInput":false,"changes":["gone"]})",
      R"({"timestamp":3,"pid":5,"bundleId":"rec","owningBundleId":"App","isRunningInput":true,)"
      R"("changes":["started","appeared"]})",
      R"({"timestamp":3,"pid":6,"bundleId":"idle","isRunningInput":false,"changes":["appeared"]})"}},
    {"TwoProcessesChangeInOnePoll",
     {snapshot(1, {process(5, "a", false), process(6, "b", true)}),
      snapshot(2, {process(5, "a", true), process(6, "b", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"a","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"b","isRunningInput":true,"changes":["started","appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"a","isRunningInput":true,"changes":["started"]})",
      R"({"timestamp":2,"pid":6,"bundleId":"b","isRunningInput":false,"changes":["stopped"]})"}},
    // Those gone first, in the order they were listed, then the others in the new order.
    {"GoneFirstThenTheNewOrder",
     {snapshot(1, {process(9, "z", false), process(5, "a", false), process(6, "b", false)}),
      snapshot(2, {process(7, "c", false), process(5, "a", true)})},
     {R"({"timestamp":1,"pid":9,"bundleId":"z","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":1,"pid":5,"bundleId":"a","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"b","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":2,"pid":9,"bundleId":"z","isRunningInput":false,"changes":["gone"]})",
      R"({"timestamp":2,"pid":6,"bundleId":"b","isRunningInput":false,"changes":["gone"]})",
      R"({"timestamp":2,"pid":7,"bundleId":"c","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":2,"pid":5,"bundleId":"a","isRunningInput":true,"changes":["started"]})"}},
    {"ReorderedWithoutChangeWritesNothing",
     {snapshot(1, {process(5, "a", false), process(6, "b", true), process(6, "a", false)}),
      snapshot(2, {process(6, "a", false), process(6, "b", true), process(5, "a", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"a","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"b","isRunningInput":true,"changes":["started","appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"a","isRunningInput":false,"changes":["appeared"]})"}},
    // The tool lists a process once; a line that lists one twice is read by its first listing.
    {"ProcessListedTwiceCountsOnceAsFirstListed",
     {snapshot(1, {process(5, "a", false), process(6, "b", false), process(5, "a", true)}),
      snapshot(2, {process(5, "a", false), process(6, "b", false), process(5, "a", false)}),
      snapshot(3, {process(5, "a", true), process(6, "b", false), process(5, "a", false)})},
     {R"({"timestamp":1,"pid":5,"bundleId":"a","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":1,"pid":6,"bundleId":"b","isRunningInput":false,"changes":["appeared"]})",
      R"({"timestamp":3,"pid":5,"bundleId":"a","isRunningInput":true,"changes":["started"]})"}},
    {"TextsAreWrittenAsTheToolWritesThem",
     {snapshot(1, {process(-7, R"(say \"hi\"\u0001 \u260e)", true, "\xC3\xA9")})},
     {R"({"timestamp":1,"pid":-7,"bundleId":"say \"hi\"\u0001 )"
      "\xE2\x98\x8E"
      R"(","owningBundleId":")"
      "\xC3\xA9"
      R"(","isRunningInput":true,"changes":["started","appeared"]})"}},
};

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Carries only the row as its parameter. Both TEST_P bodies hang on this one fixture, so a row
// added to the table is run through the library and through the tool.
class Changes : public ::testing::TestWithParam<ChangesCase> {};

// A host that links the records library: each line read back, each snapshot compared with the
// last one read.
TEST_P(Changes, FromTheLibraryFunction) {
  std::vector<std::string> written;
  // Comparing the first snapshot with an empty one is what makes all its processes come out as
  // appeared.
  Snapshot previous = emptySnapshot();
  for (const std::string& line : GetParam().lines) {
    // Not const, because the snapshot is moved out of it at the end of the round.
    SnapshotReading reading = readSnapshotLine(line);
    // Leaves previous as it was. In RefusedLinesInBetweenAreNoEmptySnapshot the snapshot of
    // timestamp 3 is thus compared with that of timestamp 1 and gives no change; treating a
    // refused line as empty would write gone and appeared instead.
    if (!reading.snapshot) continue;
    for (const ProcessChange& change : snapshotChanges(previous, *reading.snapshot)) {
      const std::optional<std::string> json = encodeJson(change);
      // There is no line for text that is not UTF-8, so this must hold before the value is taken
      // out below.
      ASSERT_TRUE(json.has_value());
      written.push_back(*json);
    }
    // Has to follow the loop, which compares against the old value. It also runs when nothing
    // changed, so the next comparison is with the latest snapshot read.
    previous = std::move(*reading.snapshot);
  }
  // Compares whole vectors, so the order of the lines counts as much as their text.
  EXPECT_EQ(written, GetParam().changes);
}

// Binary mode keeps the bytes as the tool wrote them. A file that cannot be opened gives an empty
// string, not an error.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ToolRun {
  // Stays -1 when the tool could not be run or did not exit normally; no row expects that value,
  // so such a run fails its test.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the tool through the shell with its three streams tied to files in a fresh directory, so
// runs at the same time do not share files. The arguments go into the command unquoted, and the
// shell splits them at spaces.
ToolRun runReader(const std::string& arguments, const std::string& input) {
  // Not const, because mkdtemp overwrites the six X characters in place with the name it chose.
  // They must be the last characters of the path.
  std::string directory =
      (std::filesystem::temp_directory_path() / "audiosnap-changes-XXXXXX").string();
  if (mkdtemp(directory.data()) == nullptr) return {};
  const std::string base = directory;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command reads it.
  std::ofstream(base + "/in", std::ios::binary) << input;
  // AUDIOSNAP_READ must be a string literal, since it is joined to the quotes beside it at compile
  // time. The single quotes keep paths with spaces whole.
  const std::string command = "'" AUDIOSNAP_READ "' " + arguments + " <'" + base + "/in' >'" +
                              base + "/out' 2>'" + base + "/err'";
  // This is a wait status, not the exit code: the code may only be taken out with WEXITSTATUS once
  // WIFEXITED says that the process ended normally.
  const int raw = std::system(command.c_str());
  // Both outputs are read here, before the files are removed.
  ToolRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contents(base + "/out"),
              contents(base + "/err")};
  // The files go first, because rmdir removes only an empty directory.
  for (const char* name : {"/in", "/out", "/err"}) std::remove((base + name).c_str());
  rmdir(directory.c_str());
  return run;
}

TEST_P(Changes, FromTheReaderTool) {
  // The whole sequence goes to a single run, so the tool itself has to remember the last snapshot
  // between lines.
  const ToolRun run = runReader("--changes", joined(GetParam().lines));
  // Checked for rows with refused lines too: the tool must go on after an error and still write
  // the later changes.
  EXPECT_EQ(run.out, joined(GetParam().changes));
  EXPECT_EQ(run.err, GetParam().errors);
  // One refused line is enough for status 1, even when the changes around it were written.
  EXPECT_EQ(run.status, GetParam().errors.empty() ? 0 : 1);
}

// The lambda names each test after its row, as in Sequences/Changes.FromTheReaderTool/AppearsIdle,
// instead of by its index.
INSTANTIATE_TEST_SUITE_P(Sequences, Changes, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Many processes in another order, with one change among them, sent the comparison the way that
// orders them; ties of pid are told apart by the bundle identifier.
TEST(SnapshotChanges, ManyProcessesInAnotherOrderGiveJustTheirChange) {
  constexpr std::int32_t kCount = 3000;
  std::vector<ProcessSnapshot> before;
  std::vector<ProcessSnapshot> after;
  for (std::int32_t i = 0; i < kCount; ++i) {
    // Two processes share each pid: i = 1000 gives pid 500 with "p0" and i = 1001 gives pid 500
    // with "p1". The pids run from 0 to 1499.
    before.emplace_back(i / 2, i % 2 ? "p1" : "p0", std::nullopt, false);
  }
  // The reverse order leaves no process at its old index: index k held i = k before and holds i =
  // 2999 - k now, and these are never equal for a whole k.
  for (std::int32_t i = kCount - 1; i >= 0; --i) {
    // Only i = 1001 records, which is pid 500 with "p1"; its twin "p0" stays idle, so mixing up
    // the two would show.
    after.emplace_back(i / 2, i % 2 ? "p1" : "p0", std::nullopt, i == 1001);
  }
  const std::vector<ProcessChange> changes =
      snapshotChanges(Snapshot(1, before), Snapshot(2, after));
  // Must stop the test on failure, because changes[0] is read next.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].pid(), 500);
  EXPECT_EQ(changes[0].bundleId(), "p1");
  EXPECT_TRUE(changes[0].changes().contains(Change::started));
  // Started without appeared shows that the process was matched with its old entry and not taken
  // for a new one.
  EXPECT_FALSE(changes[0].changes().contains(Change::appeared));
  EXPECT_TRUE(snapshotChanges(Snapshot(2, after), Snapshot(3, after)).empty());
  // Every process goes, and the one that was recording still counts once, with its stopping and
  // going in one change.
  EXPECT_EQ(snapshotChanges(Snapshot(2, after), Snapshot(3, {})).size(), after.size());
}

TEST(SnapshotChanges, ChangeWordsAndTheirOrder) {
  std::vector<std::string_view> words;
  // The order of kChanges is checked along with the words; the table expects the same order inside
  // "changes", as in started before appeared.
  for (const Change change : kChanges) words.push_back(changeText(change));
  EXPECT_EQ(words,
            (std::vector<std::string_view>{"started", "stopped", "appeared", "gone", "owner"}));
}

// A process whose texts are not valid UTF-8 has no line; the reader refuses such a line whole.
TEST(SnapshotChanges, ChangeOfATextThatIsNotUtf8HasNoLine) {
  ChangeSet appeared;
  appeared.add(Change::appeared);
  // The byte 0xFF occurs nowhere in valid UTF-8.
  EXPECT_FALSE(encodeJson(ProcessChange(1, 5, "bad\xFF", std::nullopt, false, appeared)));
  // The same change with a valid text does have a line, so the text alone made the difference.
  // Comparing the optional directly makes a missing line a plain failure.
  EXPECT_EQ(
      encodeJson(ProcessChange(1, 5, "ok", std::nullopt, false, appeared)),
      R"({"timestamp":1,"pid":5,"bundleId":"ok","isRunningInput":false,"changes":["appeared"]})");
}

}  // namespace
}  // namespace audiosnap
