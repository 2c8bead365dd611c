/*
 * Runs decodeUtf8Lossy over pairs of input bytes and expected text, and checks that the output is
 * valid UTF-8 whatever the input was. Each pair also tests isValidUtf8 on the raw bytes.
 */
#include <gtest/gtest.h>

#include "records/utf8.h"

namespace audiosnap {
namespace {

struct LossyCase {
  std::string bytes;
  std::string text;
};

// GoogleTest finds this by argument-dependent lookup and shows the input bytes when a case fails.
void PrintTo(const LossyCase& c, std::ostream* out) {
  *out << ::testing::PrintToString(c.bytes);
}

class LossyDecoding : public ::testing::TestWithParam<LossyCase> {};

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST_P(LossyDecoding, ReplacesEachMaximalIllFormedSubpart) {
  const std::string text = decodeUtf8Lossy(GetParam().bytes);
  EXPECT_EQ(text, GetParam().text);
  EXPECT_TRUE(isValidUtf8(text));
  // Input is valid exactly when decoding leaves it unchanged.
  EXPECT_EQ(isValidUtf8(GetParam().bytes), GetParam().bytes == GetParam().text);
}

// E6 97 is a proper start of a three-byte sequence, so it yields one replacement; in ED A0 80, A0
// cannot follow ED, so each byte yields its own, three in all.
INSTANTIATE_TEST_SUITE_P(
    Sequences, LossyDecoding,
    ::testing::Values(LossyCase{"plain", "plain"},
                      LossyCase{"\xC3\xA9\xF0\x9F\x8E\xA4", "\xC3\xA9\xF0\x9F\x8E\xA4"},
                      LossyCase{"a\xFF"
                                "b",
                                std::string("a") + kFffd + "b"},
                      LossyCase{"\xC0\xAF", std::string(kFffd) + kFffd},              // overlong
                      LossyCase{"\xED\xA0\x80", std::string(kFffd) + kFffd + kFffd},  // surrogate
                      LossyCase{"\xF4\x90\x80\x80",
                                std::string(kFffd) + kFffd + kFffd + kFffd},  // > U+10FFFF
                      LossyCase{"\xE6\x97", kFffd},                           // truncated
                      LossyCase{"\xE6\x97x", std::string(kFffd) + "x"},
                      LossyCase{"\xF0\x9F\x8E", kFffd},
                      LossyCase{"\x80\x80", std::string(kFffd) + kFffd}));

}  // namespace
}  // namespace audiosnap
