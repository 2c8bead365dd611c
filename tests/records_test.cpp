#include <gtest/gtest.h>

#include <limits>

#include "audiosnap/records/snapshot.h"
#include "records/json_writer.h"

namespace audiosnap {
namespace {

std::string encoded(const Snapshot& snapshot) {
  const std::optional<std::string> json = encodeJson(snapshot);
  EXPECT_TRUE(json.has_value());
  // The fallback keeps a failed encoding from reading an empty optional; the caller's comparison
  // then shows a recognisable text.
  return json.value_or("<failed>");
}

std::string encodedProcess(const ProcessSnapshot& process) {
  JsonWriter writer;
  EXPECT_TRUE(process.encode(writer));
  return writer.copyOutput();
}

TEST(SnapshotJson, MatchesTheDocumentedExamplesByteForByte) {
  EXPECT_EQ(encoded(Snapshot(1718000000000, {})), R"({"timestamp":1718000000000,"processes":[]})");
  EXPECT_EQ(
      encoded(
          Snapshot(1718000002517,
                   {ProcessSnapshot(612, "example.meeting.AudioAgent", "example.meeting.App", true),
                    ProcessSnapshot(388, "example.player.App", std::nullopt, false)})),
      R"({"timestamp":1718000002517,"processes":[{"pid":612,"bundleId":"example.meeting.AudioAgent","owningBundleId":"example.meeting.App","isRunningInput":true},{"pid":388,"bundleId":"example.player.App","isRunningInput":false}]})");
}

// An absent owner drops the member entirely, while an empty string is a value and must appear, so
// a reader can tell the two apart.
TEST(SnapshotJson, AbsentOwnerIsLeftOutAndEmptyOwnerIsWritten) {
  EXPECT_EQ(encodedProcess(ProcessSnapshot(1, "a", std::nullopt, true)),
            R"({"pid":1,"bundleId":"a","isRunningInput":true})");
  EXPECT_EQ(encodedProcess(ProcessSnapshot(1, "a", std::string(), true)),
            R"({"pid":1,"bundleId":"a","owningBundleId":"","isRunningInput":true})");
}

// The 64-bit limits catch a detour through floating point: a double cannot hold
// 9223372036854775807 and would round it to ...808. The minimums catch code that negates first,
// since their magnitudes do not fit the signed type.
TEST(SnapshotJson, IntegersAreExactAtTheExtremesOfTheirWidths) {
  const auto int32Min = std::numeric_limits<std::int32_t>::min();
  const auto int32Max = std::numeric_limits<std::int32_t>::max();
  const auto int64Min = std::numeric_limits<std::int64_t>::min();
  const auto int64Max = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(
      encoded(Snapshot(int64Min, {ProcessSnapshot(int32Min, "a", std::nullopt, false)})),
      R"({"timestamp":-9223372036854775808,"processes":[{"pid":-2147483648,"bundleId":"a","isRunningInput":false}]})");
  EXPECT_EQ(
      encoded(Snapshot(int64Max, {ProcessSnapshot(int32Max, "a", std::nullopt, false)})),
      R"({"timestamp":9223372036854775807,"processes":[{"pid":2147483647,"bundleId":"a","isRunningInput":false}]})");
  EXPECT_EQ(encoded(Snapshot(0, {ProcessSnapshot(0, "a", std::nullopt, false)})),
            R"({"timestamp":0,"processes":[{"pid":0,"bundleId":"a","isRunningInput":false}]})");
}

struct EscapeCase {
  const char* name;
  // Raw bytes handed in as the bundle id.
  std::string text;
  // The expected text between the JSON quotes, without the quotes themselves.
  std::string json;
};

void PrintTo(const EscapeCase& c, std::ostream* out) {
  *out << c.name << " " << c.json;
}

class StringEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(StringEscapes, EveryControlCharacterAndLineBreakIsEscaped) {
  const std::string json = encodedProcess(ProcessSnapshot(1, GetParam().text, std::nullopt, false));
  // The first raw string ends with the value's opening quote and the last begins with its closing
  // one, so only the escaped text varies.
  EXPECT_EQ(json, R"({"pid":1,"bundleId":")" + GetParam().json + R"(","isRunningInput":false})");
  EXPECT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(json.find('\r'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StringEscapes,
    ::testing::Values(
        EscapeCase{"QuoteAndBackslash", "quote\"back\\slash", R"(quote\"back\\slash)"},
        EscapeCase{"ShortEscapes", "a\nb\rc\td\be\ff", R"(a\nb\rc\td\be\ff)"},
        EscapeCase{"Nul", std::string("nul\0x", 5), R"(nul\u0000x)"},
        EscapeCase{"OtherControls", "\x01\x1f\x7f", R"(\u0001\u001f\u007f)"},
        EscapeCase{"SolidusStays", "solidus/stays", "solidus/stays"},
        EscapeCase{"C1Controls", "nel\xC2\x85 c1\xC2\x9F", R"(nel\u0085 c1\u009f)"},
        EscapeCase{"LineAndParagraphSeparators", "ls\xE2\x80\xA8ps\xE2\x80\xA9",
                   R"(ls\u2028ps\u2029)"},
        EscapeCase{"NonAsciiStays", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4",
                   "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA4"},
        EscapeCase{"NoBreakSpaceStays", "nbsp\xC2\xA0kept", "nbsp\xC2\xA0kept"}),
    [](const auto& info) { return std::string(info.param.name); });

// Long texts are copied eight bytes at a time; a character that needs care must be caught at
// every offset inside such a block, and at its edges.
TEST(SnapshotJson, EscapesAreFoundAtEveryOffsetOfLongTexts) {
  // The last three entries must pass unchanged: a two-byte letter, and space and tilde, which sit
  // right beside the escaped 1F and 7F.
  const std::pair<std::string, std::string> specials[] = {{"\"", "\\\""},
                                                          {"\\", "\\\\"},
                                                          {"\n", "\\n"},
                                                          {"\x01", "\\u0001"},
                                                          {"\x1f", "\\u001f"},
                                                          {"\x7f", "\\u007f"},
                                                          {"\xC2\x85", "\\u0085"},
                                                          {"\xE2\x80\xA8", "\\u2028"},
                                                          {"\xC3\xA9", "\xC3\xA9"},
                                                          {" ", " "},
                                                          {"~", "~"}};
  for (const auto& [special, escaped] : specials) {
    // Filler always totals 17 bytes, so a one-byte special makes 18: two blocks and a tail of two.
    // At offset 7 the pair C2 85 straddles the first boundary, with its lead byte ending one block
    // and its second byte starting the next.
    for (std::size_t offset = 0; offset <= 17; ++offset) {
      const std::string before(offset, 'a');
      const std::string after(17 - offset, 'b');
      EXPECT_EQ(
          encodedProcess(ProcessSnapshot(1, before + special + after, std::nullopt, false)),
          R"({"pid":1,"bundleId":")" + before + escaped + after + R"(","isRunningInput":false})")
          << ::testing::PrintToString(special) << " at " << offset;
    }
  }
  // The invalid byte has index 13, inside the second block, so block copying must not skip
  // validation.
  EXPECT_FALSE(encodeJson(Snapshot(
      1, {ProcessSnapshot(1, std::string(13, 'a') + "\xFF" + "bbbb", std::nullopt, false)})));
}

TEST(SnapshotJson, TextThatIsNotUtf8FailsTheWholeEncoding) {
  // In order: a byte that UTF-8 never uses, a lead byte with nothing after it, an encoded
  // surrogate (U+D800), and an overlong form of the slash.
  for (const std::string bad : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF"}) {
    // The bad text is in the second process, so output already produced for the valid first one
    // must not be returned as a partial result.
    EXPECT_FALSE(encodeJson(Snapshot(1, {ProcessSnapshot(1, "ok", std::nullopt, false),
                                         ProcessSnapshot(2, bad, std::nullopt, false)})))
        << "bundle id " << ::testing::PrintToString(bad);
    EXPECT_FALSE(encodeJson(Snapshot(1, {ProcessSnapshot(1, "ok", bad, true)})));
  }
}

TEST(CodingKeys, Texts) {
  using PK = ProcessSnapshot::CodingKeys;
  using SK = Snapshot::CodingKeys;
  EXPECT_EQ(stringValue(PK::pid), "pid");
  EXPECT_EQ(stringValue(PK::bundleId), "bundleId");
  EXPECT_EQ(stringValue(PK::owningBundleId), "owningBundleId");
  EXPECT_EQ(stringValue(PK::isRunningInput), "isRunningInput");
  EXPECT_EQ(stringValue(SK::timestamp), "timestamp");
  EXPECT_EQ(stringValue(SK::processes), "processes");
}

TEST(CodingKeys, FromTextIsWholeAndCaseSensitive) {
  using PK = ProcessSnapshot::CodingKeys;
  using SK = Snapshot::CodingKeys;
  EXPECT_EQ(codingKeyFromString<PK>("pid"), PK::pid);
  EXPECT_EQ(codingKeyFromString<PK>("isRunningInput"), PK::isRunningInput);
  EXPECT_EQ(codingKeyFromString<SK>("processes"), SK::processes);
  // Near misses in case, surrounding space and length, plus a key that belongs only to the other
  // enum.
  for (const char* text : {"PID", "pid ", " pid", "", "timestamp", "pi", "bundleid"}) {
    EXPECT_FALSE(codingKeyFromString<PK>(text).has_value()) << text;
  }
  EXPECT_FALSE(codingKeyFromString<SK>("pid").has_value());
}

}  // namespace
}  // namespace audiosnap
