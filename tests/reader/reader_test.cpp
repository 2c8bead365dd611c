#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "audiosnap/records/snapshot_reader.h"
#include "records/keyed_reader.h"

namespace audiosnap {
namespace {

// A failure to encode is recorded but does not stop the caller; the text given in its place is not
// JSON, so a read of it fails too.
std::string encoded(const Snapshot& snapshot) {
  const std::optional<std::string> json = encodeJson(snapshot);
  EXPECT_TRUE(json.has_value());
  return json.value_or("<failed>");
}

void expectSameFields(const Snapshot& expected, const Snapshot& actual) {
  EXPECT_EQ(actual.timestamp(), expected.timestamp());
  // The sizes must match before the loop indexes both lists. A failed ASSERT leaves only this
  // function, so the calling test goes on.
  ASSERT_EQ(actual.processes().size(), expected.processes().size());
  for (std::size_t i = 0; i < expected.processes().size(); ++i) {
    const ProcessSnapshot& want = expected.processes()[i];
    const ProcessSnapshot& got = actual.processes()[i];
    EXPECT_EQ(got.pid(), want.pid()) << "process " << i;
    EXPECT_EQ(got.bundleId(), want.bundleId()) << "process " << i;
    EXPECT_EQ(got.owningBundleId(), want.owningBundleId()) << "process " << i;
    EXPECT_EQ(got.isRunningInput(), want.isRunningInput()) << "process " << i;
  }
}

// Reads a line that must be good. On failure it reports the line with the reader's own message and
// gives a snapshot with timestamp -1 and no processes, so the caller's comparison can still run
// instead of dereferencing an empty optional.
Snapshot readOrFail(std::string_view line) {
  SnapshotReading reading = readSnapshotLine(line);
  EXPECT_TRUE(reading.snapshot.has_value()) << line << "\n" << reading.error.describe();
  EXPECT_EQ(reading.error.kind, ReadError::Kind::none);
  return reading.snapshot.value_or(Snapshot(-1, {}));
}

struct RoundTripCase {
  std::string name;
  Snapshot snapshot;
};

void PrintTo(const RoundTripCase& c, std::ostream* out) {
  *out << c.name;
}

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(RoundTrip, WhatTheWriterWritesReadsBackToTheSameFields) {
  const Snapshot& original = GetParam().snapshot;
  const std::string line = encoded(original);
  const Snapshot read = readOrFail(line);
  expectSameFields(original, read);
  // And writing what was read gives the same line again.
  EXPECT_EQ(encoded(read), line);
}

const auto kInt32Min = std::numeric_limits<std::int32_t>::min();
const auto kInt32Max = std::numeric_limits<std::int32_t>::max();
const auto kInt64Min = std::numeric_limits<std::int64_t>::min();
const auto kInt64Max = std::numeric_limits<std::int64_t>::max();

// The smallest integers matter because their digits do not fit the positive side:
// 9223372036854775808 is one more than the largest signed 64-bit value, so reading the digits
// first and negating after would overflow. Texts with a NUL inside are built with an explicit
// length, 4 and 7 bytes, or they would end at the NUL. An owner that is an empty string must come
// back as present and empty, not as absent. The last row covers UTF-8 sequences of two, three and
// four bytes, up to U+10FFFF, the last code point.
INSTANTIATE_TEST_SUITE_P(
    Records, RoundTrip,
    ::testing::Values(
        RoundTripCase{"empty_list", Snapshot(1718000000000, {})},
        RoundTripCase{"owner_present_absent_and_empty",
                      Snapshot(1718000002517,
                               {ProcessSnapshot(612, "example.meeting.AudioAgent",
                                                "example.meeting.App", true),
                                ProcessSnapshot(388, "example.player.App", std::nullopt, false),
                                ProcessSnapshot(7, "x", std::string(), true)})},
        RoundTripCase{"integer_extremes",
                      Snapshot(kInt64Min, {ProcessSnapshot(kInt32Min, "a", std::nullopt, false),
                                           ProcessSnapshot(kInt32Max, "b", std::nullopt, true),
                                           ProcessSnapshot(0, "c", std::nullopt, true),
                                           ProcessSnapshot(-1, "d", std::nullopt, true)})},
        RoundTripCase{"largest_timestamp", Snapshot(kInt64Max, {})},
        RoundTripCase{"quotes_backslashes_and_short_escapes",
                      Snapshot(0, {ProcessSnapshot(1, "q\"b\\s/l\b\f\n\r\t", "\"\\", true)})},
        RoundTripCase{"every_other_control_character",
                      Snapshot(0, {ProcessSnapshot(1, std::string("\0\x01\x1f\x7f", 4),
                                                   std::string("nul\0end", 7), true)})},
        RoundTripCase{"c1_controls_and_unicode_line_breaks",
                      Snapshot(0, {ProcessSnapshot(1, "nel\xC2\x85 \xC2\x9F",
                                                   "ls\xE2\x80\xA8ps\xE2\x80\xA9", true)})},
        RoundTripCase{
            "non_ascii_of_every_length",
            Snapshot(0, {ProcessSnapshot(1, "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC",
                                         "\xF0\x9F\x8E\xA4\xEF\xBF\xBD\xF4\x8F\xBF\xBF", false)})}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

TEST(SnapshotReading, MembersAreFoundByNameInAnyOrderWithEscapedNamesAndWhiteSpace) {
  const Snapshot read = readOrFail(
      " \t{ \"processes\" : [ { \"isRunningInput\" : true , \"owningBundleId\" : \"o\" ,"
      " \"bundleId\" : \"b\\u00e9\\ud83c\\udfa4\" , \"p\\u0069d\" : 42 } ] ,"
      " \"timestamp\" : -7 }\r\n");
  expectSameFields(Snapshot(-7, {ProcessSnapshot(42, "b\xC3\xA9\xF0\x9F\x8E\xA4", "o", true)}),
                   read);
}

// The two processes differ in how the owner is left out, a null in the first and no member in the
// second; the fields cannot tell them apart. JSON allows -0, and for an integer it is plain 0.
TEST(SnapshotReading, NullOrMissingOwnerIsAbsentAndMinusZeroIsZero) {
  const Snapshot read =
      readOrFail(R"({"timestamp":-0,"processes":[{"pid":-0,"bundleId":"a","owningBundleId":null,)"
                 R"("isRunningInput":false},{"pid":2,"bundleId":"b","isRunningInput":true}]})");
  expectSameFields(Snapshot(0, {ProcessSnapshot(0, "a", std::nullopt, false),
                                ProcessSnapshot(2, "b", std::nullopt, true)}),
                   read);
}

// The reader guesses that members come as the tool writes them, and that the member after an
// absent owner is "isRunningInput"; every other order must read the same.
TEST(SnapshotReading, EveryOrderOfTheMembersReadsTheSame) {
  const std::vector<std::string> members = {R"("pid":7)", R"("bundleId":"b")",
                                            R"("owningBundleId":"o")", R"("isRunningInput":true)"};
  // The order must start sorted: std::next_permutation goes up from here and returns false after
  // the last, so the loop body runs for all 24 orders.
  std::vector<std::size_t> order = {0, 1, 2, 3};
  do {
    std::string process;
    for (const std::size_t i : order) process += (process.empty() ? "" : ",") + members[i];
    const std::string text = R"({"timestamp":1,"processes":[{)" + process + "}]}";
    expectSameFields(Snapshot(1, {ProcessSnapshot(7, "b", "o", true)}), readOrFail(text));
    // Without the owner.
    std::string withoutOwner;
    for (const std::size_t i : order) {
      // Index 2 is the owner. With it left out the 24 orders fall together into 6 different ones,
      // each read four times.
      if (i != 2) withoutOwner += (withoutOwner.empty() ? "" : ",") + members[i];
    }
    expectSameFields(Snapshot(1, {ProcessSnapshot(7, "b", std::nullopt, true)}),
                     readOrFail(R"({"timestamp":1,"processes":[{)" + withoutOwner + "}]}"));
  } while (std::next_permutation(order.begin(), order.end()));
}

// Extra members of every JSON kind, nested, in both records and in every position.
TEST(SnapshotReading, ExtraMembersOfEveryKindAreIgnoredAtAnyDepth) {
  // Ends with a comma, so a member has to follow it each time. It holds what the reader must not
  // trip over: an integer of 23 digits, a repeated name, an empty name, and a pid and a timestamp
  // deep inside that belong to other objects. It goes twice into the process object, so the
  // unknown names there are repeated as well; only the record's own names may not be.
  const std::string extras =
      R"("s":"str\"ing\\ \u0041 \ud83c\udfa4","n":-1.5e-3,"i":12345678901234567890123,)"
      R"("t":true,"f":false,"z":null,"e":{},"a":[],)"
      R"("deep":{"x":[1,[2,[3,{"y":{"z":[{"pid":"not mine","timestamp":"nor mine"}]}}]]],)"
      R"("dup":1,"dup":2,"":{"":[]}},)";
  std::string deep;
  // Opens 200 levels, arrays at even i and objects at odd i; the closing loop runs backwards so
  // that each bracket meets its own kind. Inside a process object these are levels 4 to 203, so
  // JsonReader::kMaxDepth has to be at least 203.
  for (int i = 0; i < 200; ++i) deep += i % 2 == 0 ? "[" : "{\"k\":";
  deep += "0";
  for (int i = 199; i >= 0; --i) deep += i % 2 == 0 ? "]" : "}";
  const std::string line = "{" + extras + R"("timestamp":5,"processes":[{)" + extras +
                           R"("pid":1,)" + extras + R"("bundleId":"b","isRunningInput":true,)" +
                           R"("deep200":)" + deep + R"(}],"after":)" + deep + "}";
  expectSameFields(Snapshot(5, {ProcessSnapshot(1, "b", std::nullopt, true)}), readOrFail(line));
}

// One bad line and the error it must give. The member is compared only for failures of kind
// member, and the reason may be any part of the full text, so an empty reason would match
// everything.
struct RefusalCase {
  std::string name;
  std::string line;
  ReadError::Kind kind;
  std::string member;  // for member failures
  std::string reason;  // a part of the reason
};

// The line as gtest shows it, in its messages and in the test list that CTest names the tests
// from: printable ASCII as it is, every other byte (the ill-formed UTF-8 of some cases among them)
// as \xNN and a backslash doubled, so that the names stay valid UTF-8 and on one line.
void PrintTo(const RefusalCase& c, std::ostream* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : c.line) {
    const auto byte = static_cast<unsigned char>(ch);
    if (ch == '\\') {
      *out << "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      *out << ch;
    } else {
      *out << "\\x" << kHex[byte >> 4] << kHex[byte & 0xF];
    }
  }
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, TheWholeLineIsRefusedWithItsReason) {
  const RefusalCase& c = GetParam();
  const SnapshotReading reading = readSnapshotLine(c.line);
  EXPECT_FALSE(reading.snapshot.has_value());
  EXPECT_EQ(reading.error.kind, c.kind) << reading.error.describe();
  if (c.kind == ReadError::Kind::member) {
    EXPECT_EQ(reading.error.member, c.member);
  }
  EXPECT_NE(reading.error.reason.find(c.reason), std::string::npos) << reading.error.describe();
}

constexpr auto kMember = ReadError::Kind::member;
constexpr auto kSyntax = ReadError::Kind::syntax;

// A good process with one member replaced or removed.
std::string line(const std::string& process) {
  // The case supplies only the inside of the second object's braces. The good process before it
  // makes the expected path processes[1], so a reader that always reported index 0, or kept the
  // processes that were good, would fail. For example, a null pid in the case gives an error at
  // processes[1].pid.
  return R"({"timestamp":1,"processes":[{"pid":1,"bundleId":"a","isRunningInput":true},{)" +
         process + "}]}";
}

// A null in a required member is refused with a reason of its own, apart from a missing one. The
// row first_missing_in_declared_order has three things wrong at once: no pid, no bundleId and a
// number for isRunningInput. The pid must be the one reported, because it comes first in the
// record's order, wherever the other members stand in the line. The last row fails at the top
// value, which has no name, so its member is empty.
INSTANTIATE_TEST_SUITE_P(
    MissingNullOrWrongKind, Refusal,
    ::testing::Values(
        RefusalCase{"no_timestamp", R"({"processes":[]})", kMember, "timestamp", "missing"},
        RefusalCase{"no_processes", R"({"timestamp":1})", kMember, "processes", "missing"},
        RefusalCase{"no_pid", line(R"("bundleId":"a","isRunningInput":true)"), kMember,
                    "processes[1].pid", "missing"},
        RefusalCase{"no_bundle_id", line(R"("pid":1,"isRunningInput":true)"), kMember,
                    "processes[1].bundleId", "missing"},
        RefusalCase{"no_running_input", line(R"("pid":1,"bundleId":"a","owningBundleId":"o")"),
                    kMember, "processes[1].isRunningInput", "missing"},
        RefusalCase{"first_missing_in_declared_order", line(R"("isRunningInput":1)"), kMember,
                    "processes[1].pid", "missing"},
        RefusalCase{"null_timestamp", R"({"timestamp":null,"processes":[]})", kMember, "timestamp",
                    "null where"},
        RefusalCase{"null_processes", R"({"timestamp":1,"processes":null})", kMember, "processes",
                    "null where"},
        RefusalCase{"null_pid", line(R"("pid":null,"bundleId":"a","isRunningInput":true)"), kMember,
                    "processes[1].pid", "null where"},
        RefusalCase{"null_bundle_id", line(R"("pid":1,"bundleId":null,"isRunningInput":true)"),
                    kMember, "processes[1].bundleId", "null where"},
        RefusalCase{"null_running_input", line(R"("pid":1,"bundleId":"a","isRunningInput":null)"),
                    kMember, "processes[1].isRunningInput", "null where"},
        RefusalCase{"string_timestamp", R"({"timestamp":"1","processes":[]})", kMember, "timestamp",
                    "found a string"},
        RefusalCase{"object_processes", R"({"timestamp":1,"processes":{}})", kMember, "processes",
                    "found an object"},
        RefusalCase{"number_element", R"({"timestamp":1,"processes":[1]})", kMember, "processes[0]",
                    "expected an object"},
        RefusalCase{"bool_pid", line(R"("pid":true,"bundleId":"a","isRunningInput":true)"), kMember,
                    "processes[1].pid", "found a boolean"},
        RefusalCase{"number_bundle_id", line(R"("pid":1,"bundleId":5,"isRunningInput":true)"),
                    kMember, "processes[1].bundleId", "found a number"},
        RefusalCase{"number_owner",
                    line(R"("pid":1,"bundleId":"a","owningBundleId":5,"isRunningInput":true)"),
                    kMember, "processes[1].owningBundleId", "found a number"},
        RefusalCase{"array_owner",
                    line(R"("pid":1,"bundleId":"a","owningBundleId":[],"isRunningInput":true)"),
                    kMember, "processes[1].owningBundleId", "found an array"},
        RefusalCase{"string_running_input",
                    line(R"("pid":1,"bundleId":"a","isRunningInput":"true")"), kMember,
                    "processes[1].isRunningInput", "found a string"},
        RefusalCase{"not_an_object", R"([{"timestamp":1,"processes":[]}])", kMember, "",
                    "expected an object"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// The range rows lie one past each limit, such as 2147483648 for a pid. The row
// timestamp_beyond_uint64 holds ten times 2^64, which would wrap to 0 in unsigned 64-bit
// arithmetic and look valid if overflow were checked only at the end. 1.0 and 1e3 are whole
// numbers by value, but a fraction or an exponent is refused by its form. A name counts as
// repeated even when its first value was null or when the second one is written with an escape.
INSTANTIATE_TEST_SUITE_P(
    IntegersAndDuplicates, Refusal,
    ::testing::Values(
        RefusalCase{"pid_above_int32",
                    line(R"("pid":2147483648,"bundleId":"a","isRunningInput":true)"), kMember,
                    "processes[1].pid", "out of range"},
        RefusalCase{"pid_below_int32",
                    line(R"("pid":-2147483649,"bundleId":"a","isRunningInput":true)"), kMember,
                    "processes[1].pid", "out of range"},
        RefusalCase{"timestamp_above_int64", R"({"timestamp":9223372036854775808,"processes":[]})",
                    kMember, "timestamp", "out of range"},
        RefusalCase{"timestamp_below_int64", R"({"timestamp":-9223372036854775809,"processes":[]})",
                    kMember, "timestamp", "out of range"},
        RefusalCase{"timestamp_beyond_uint64",
                    R"({"timestamp":-184467440737095516160,"processes":[]})", kMember, "timestamp",
                    "out of range"},
        RefusalCase{"fraction", R"({"timestamp":1.0,"processes":[]})", kMember, "timestamp",
                    "not an integer"},
        RefusalCase{"exponent", R"({"timestamp":1e3,"processes":[]})", kMember, "timestamp",
                    "not an integer"},
        RefusalCase{"pid_exponent", line(R"("pid":1E0,"bundleId":"a","isRunningInput":true)"),
                    kMember, "processes[1].pid", "not an integer"},
        RefusalCase{"duplicate_timestamp", R"({"timestamp":1,"processes":[],"timestamp":1})",
                    kMember, "timestamp", "more than once"},
        RefusalCase{"duplicate_before_asked", R"({"processes":[],"processes":[],"timestamp":1})",
                    kMember, "processes", "more than once"},
        RefusalCase{"duplicate_pid",
                    line(R"("pid":1,"bundleId":"a","isRunningInput":true,"pid":1)"), kMember,
                    "processes[1].pid", "more than once"},
        RefusalCase{"duplicate_null_owner",
                    line(R"("pid":1,"bundleId":"a","owningBundleId":null,"isRunningInput":true,)"
                         R"("owningBundleId":"x")"),
                    kMember, "processes[1].owningBundleId", "more than once"},
        RefusalCase{"running_input_twice_after_absent_owner",
                    line(R"("pid":1,"bundleId":"a","isRunningInput":true,"isRunningInput":false)"),
                    kMember, "processes[1].isRunningInput", "more than once"},
        RefusalCase{"bad_owner_after_running_input",
                    line(R"("pid":1,"bundleId":"a","isRunningInput":true,"owningBundleId":1)"),
                    kMember, "processes[1].owningBundleId", "found a number"},
        RefusalCase{"duplicate_by_escaped_name",
                    line(R"("pid":1,"bundleId":"a","isRunningInput":true,"\u0070id":1)"), kMember,
                    "processes[1].pid", "more than once"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Ends with the object's closing brace, so dropping the last byte leaves a line in which
// everything is right but the end.
const std::string kGood =
    R"({"timestamp":1,"processes":[{"pid":1,"bundleId":"a","isRunningInput":true}]})";

// Every row is refused for its syntax, so the member is empty. Rows with raw control characters or
// ill-formed UTF-8 use ordinary literals, because a raw literal would keep \xFF as four
// characters. The NUL is appended as a char, since inside a literal it would end the text. Skipped
// members get the same checks as known ones: the bad byte 0xF8 inside "x" refuses a line whose own
// members are all good.
INSTANTIATE_TEST_SUITE_P(
    Malformed, Refusal,
    ::testing::Values(
        RefusalCase{"empty", "", kSyntax, "", "end of input"},
        RefusalCase{"white_space_only", " \t", kSyntax, "", "end of input"},
        RefusalCase{"truncated", kGood.substr(0, kGood.size() - 1), kSyntax, "", "end of input"},
        RefusalCase{"truncated_in_string", R"({"timestamp":1,"processes":[{"pid":1,"bundleId":"a)",
                    kSyntax, "", "end of input"},
        RefusalCase{"after_the_value", kGood + " {}", kSyntax, "", "after the value"},
        RefusalCase{"second_line_inside", kGood + "\n" + kGood, kSyntax, "", "after the value"},
        RefusalCase{"trailing_comma_object", R"({"timestamp":1,"processes":[],})", kSyntax, "",
                    "member name"},
        RefusalCase{
            "trailing_comma_array",
            R"({"timestamp":1,"processes":[{"pid":1,"bundleId":"a","isRunningInput":true},]})",
            kSyntax, "", "a value"},
        RefusalCase{"leading_zero", R"({"timestamp":01,"processes":[]})", kSyntax, "",
                    "leading zero"},
        RefusalCase{"leading_zero_negative",
                    line(R"("pid":-01,"bundleId":"a","isRunningInput":true)"), kSyntax, "",
                    "leading zero"},
        RefusalCase{"plus_sign", R"({"timestamp":+1,"processes":[]})", kSyntax, "", "a value"},
        RefusalCase{"bare_fraction", R"({"timestamp":1.,"processes":[]})", kSyntax, "",
                    "decimal point"},
        RefusalCase{"bare_exponent", R"({"timestamp":1e,"processes":[]})", kSyntax, "", "exponent"},
        RefusalCase{"raw_line_feed_in_string",
                    line("\"pid\":1,\"bundleId\":\"a\nb\",\"isRunningInput\":true"), kSyntax, "",
                    "control character"},
        RefusalCase{"raw_tab_in_string",
                    line("\"pid\":1,\"bundleId\":\"a\tb\",\"isRunningInput\":true"), kSyntax, "",
                    "control character"},
        RefusalCase{"unknown_escape", line(R"("pid":1,"bundleId":"a\x","isRunningInput":true)"),
                    kSyntax, "", "unknown escape"},
        RefusalCase{"short_unicode_escape",
                    line(R"("pid":1,"bundleId":"a\u12","isRunningInput":true)"), kSyntax, "",
                    "hex digits"},
        RefusalCase{"lone_high_surrogate",
                    line(R"("pid":1,"bundleId":"\ud800","isRunningInput":true)"), kSyntax, "",
                    "lone surrogate"},
        RefusalCase{"lone_low_surrogate",
                    line(R"("pid":1,"bundleId":"\udc00x","isRunningInput":true)"), kSyntax, "",
                    "lone surrogate"},
        RefusalCase{"high_surrogate_then_other_escape",
                    line(R"("pid":1,"bundleId":"\ud800\u0041","isRunningInput":true)"), kSyntax, "",
                    "lone surrogate"},
        RefusalCase{"two_high_surrogates",
                    line(R"("pid":1,"bundleId":"\ud800\ud800","isRunningInput":true)"), kSyntax, "",
                    "lone surrogate"},
        RefusalCase{"invalid_utf8_byte",
                    line("\"pid\":1,\"bundleId\":\"a\xFF\",\"isRunningInput\":true"), kSyntax, "",
                    "UTF-8"},
        RefusalCase{"overlong_utf8",
                    line("\"pid\":1,\"bundleId\":\"\xC0\xAF\",\"isRunningInput\":true"), kSyntax,
                    "", "UTF-8"},
        RefusalCase{"utf8_surrogate",
                    line("\"pid\":1,\"bundleId\":\"\xED\xA0\x80\",\"isRunningInput\":true"),
                    kSyntax, "", "UTF-8"},
        RefusalCase{"truncated_utf8",
                    line("\"pid\":1,\"bundleId\":\"\xE6\x97\",\"isRunningInput\":true"), kSyntax,
                    "", "UTF-8"},
        RefusalCase{"utf8_in_a_skipped_member",
                    line("\"pid\":1,\"bundleId\":\"a\",\"isRunningInput\":true,\"x\":[\"\xF8\"]"),
                    kSyntax, "", "UTF-8"},
        RefusalCase{"single_quotes", R"({'timestamp':1,'processes':[]})", kSyntax, "",
                    "member name"},
        RefusalCase{"bad_literal", line(R"("pid":1,"bundleId":"a","isRunningInput":tru)"), kSyntax,
                    "", "literal"},
        RefusalCase{"capital_literal", line(R"("pid":1,"bundleId":"a","isRunningInput":True)"),
                    kSyntax, "", "a value"},
        RefusalCase{"missing_colon", R"({"timestamp" 1,"processes":[]})", kSyntax, "", "':'"},
        RefusalCase{"missing_comma", R"({"timestamp":1 "processes":[]})", kSyntax, "", "','"},
        RefusalCase{"nul_byte", std::string(R"({"timestamp":1,"processes":[]})") + '\0', kSyntax,
                    "", "after the value"},
        RefusalCase{"byte_order_mark", "\xEF\xBB\xBF" + kGood, kSyntax, "", "a value"},
        // A bad member comes first, but the line is not JSON at all: that is what it reports.
        RefusalCase{"syntax_error_after_a_bad_member",
                    R"({"timestamp":"x","processes":[],"junk":[1,]})", kSyntax, "", "a value"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(SnapshotReading, SyntaxErrorsGiveTheByteOffset) {
  // Offsets count from 0: the brace is byte 0, the quoted name takes 1 to 11, the colon is 12 and
  // the zero is 13. The error is put on byte 14, the digit after the zero, since only that digit
  // makes the zero a leading one.
  const SnapshotReading reading = readSnapshotLine(R"({"timestamp":01,"processes":[]})");
  EXPECT_EQ(reading.error.offset, 14u);
  EXPECT_EQ(reading.error.describe(), "byte 14: leading zero in a number");
  EXPECT_EQ(readSnapshotLine(R"({"timestamp":1})").error.describe(), "processes: missing");
}

std::string nested(int depth, std::string_view inner = "0") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The line's own object, the list and a process object take three levels; a skipped member may
// fill the rest up to the limit and no further.
TEST(SnapshotReading, NestingUpToTheLimitIsSkippedAndDeeperIsRefused) {
  const int room = JsonReader::kMaxDepth - 3;
  const auto lineWith = [](const std::string& extra) {
    return R"({"timestamp":1,"processes":[{"pid":1,"bundleId":"a","isRunningInput":true,"x":)" +
           extra + "}]}";
  };
  readOrFail(lineWith(nested(room)));
  const SnapshotReading tooDeep = readSnapshotLine(lineWith(nested(room + 1)));
  EXPECT_FALSE(tooDeep.snapshot.has_value());
  EXPECT_EQ(tooDeep.error.kind, ReadError::Kind::syntax);
  EXPECT_NE(tooDeep.error.reason.find("nesting deeper"), std::string::npos);

  // Hostile depths, open and closed, of arrays and of objects: refused, no crash.
  for (const std::string& hostile :
       {std::string(1'000'000, '['), nested(200'000), lineWith(std::string(500'000, '[')), [] {
          std::string s;
          for (int i = 0; i < 100'000; ++i) s += "{\"a\":";
          return s;
        }()}) {
    // The closed nesting of 200,000 arrays is well-formed, and without a depth limit it would fail
    // only as not being an object, an error of kind member; kind syntax shows that the limit came
    // first. The unclosed ones would be syntax errors at their end as well, so for them the point
    // is that the reader returns at all and does not use up the stack.
    const SnapshotReading reading = readSnapshotLine(hostile);
    EXPECT_FALSE(reading.snapshot.has_value());
    EXPECT_EQ(reading.error.kind, ReadError::Kind::syntax);
  }
}

TEST(JsonSyntax, AnyValueAtTheTopAndWhiteSpaceAround) {
  // Unlike readSnapshotLine, the check takes any value at the top and lets a name occur twice in
  // one object. The raw byte 0x7F is good because JSON forbids only the control characters below
  // 0x20 inside a string.
  for (const char* good : {"0", "-0", "-0.0e+0", "1E-2", " \"\" ", "true", "null", "[]", "{}",
                           "[1,\"a\",{\"b\":[null]}]", "{\"a\":1,\"a\":2}", "\"\\u0000\"",
                           "\"\\uD834\\uDD1E\"", "\"\x7F\""}) {
    EXPECT_FALSE(findJsonSyntaxError(good).has_value()) << good;
  }
  for (const char* bad : {"", "-", "1 2", "[", "]", "{\"a\"}", "{\"a\":}", "[1,,2]", "nul",
                          "\"\\u00G0\"", "0x10", ".5", "1.e5", "Infinity", "NaN", "[1;2]"}) {
    EXPECT_TRUE(findJsonSyntaxError(bad).has_value()) << bad;
  }
}

// Key texts are compared a word at a time at run time and plainly at compile time: both must
// match whole texts only, whatever byte differs.
TEST(CodingKeys, FromTextMatchesWholeTextsAtRunTimeAndAtCompileTime) {
  using PK = ProcessSnapshot::CodingKeys;
  // static_assert forces the compile-time comparison, and the loop below takes the run-time one.
  // The second text has the right length and differs only in the case of its last letter.
  static_assert(codingKeyFromString<PK>("owningBundleId") == PK::owningBundleId);
  static_assert(!codingKeyFromString<PK>("owningBundleID").has_value());
  for (const PK key : {PK::pid, PK::bundleId, PK::owningBundleId, PK::isRunningInput}) {
    const std::string text(stringValue(key));
    EXPECT_EQ(codingKeyFromString<PK>(text), key) << text;
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::string changed = text;
      // Flips the case of one letter, p to P for example. With every position tried in turn, a
      // comparison that skipped a byte, at a word's edge or in the tail, would accept one of these
      // texts.
      changed[at] ^= 0x20;
      EXPECT_FALSE(codingKeyFromString<PK>(changed).has_value()) << changed;
    }
  }
}

// The word-at-a-time scans must stop exactly where the byte-by-byte scan stops, whichever one this
// machine uses.
TEST(JsonStringScan, WideScansStopWhereTheBytewiseScanStops) {
  // The explicit length keeps the NUL and what comes after it; without it the string would end
  // after two bytes.
  const std::string stops = std::string("\"\\\x00\x01\x1f\x7f\x80\xC3\xFF ", 11);
  // A xorshift generator with a fixed start, so each run tests the same texts. The state must
  // never be 0, which the three shifts would leave at 0 for good.
  std::uint64_t state = 88172645463325252ull;
  for (int round = 0; round < 20000; ++round) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Lengths of 1 to 40 cover texts shorter than one 8-byte word, several whole words, and a tail
    // left over after 16-byte blocks: 40 is two blocks and 8 bytes.
    std::string text(1 + state % 40, 'a');
    // Put a stop (or a near miss such as 0x20, 0x7F) at a random place, sometimes none.
    if (state % 5 != 0) text[(state >> 8) % text.size()] = stops[(state >> 16) % stops.size()];
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* expected = json_detail::plainRunEndBytewise(begin, end);
    EXPECT_EQ(json_detail::plainRunEndSwar(begin, end), expected) << round;
#if defined(__SSE2__)
    // Built only where the compiler targets SSE2; elsewhere the word-at-a-time scan alone is
    // checked against the bytewise one.
    EXPECT_EQ(json_detail::plainRunEndSse2(begin, end), expected) << round;
#endif
  }
}

}  // namespace
}  // namespace audiosnap
