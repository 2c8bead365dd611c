#include <gtest/gtest.h>

#include "records/utf8.h"

namespace audiosnap {
namespace {

struct LossyCase {
  const char* name;
  std::string bytes;
  std::string text;
};

void PrintTo(const LossyCase& c, std::ostream* out) {
  *out << c.name << " " << ::testing::PrintToString(c.bytes);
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

INSTANTIATE_TEST_SUITE_P(
    Sequences, LossyDecoding,
    ::testing::Values(LossyCase{"Ascii", "plain", "plain"},
                      LossyCase{"TwoAndFourByteCharacters", "\xC3\xA9\xF0\x9F\x8E\xA4",
                                "\xC3\xA9\xF0\x9F\x8E\xA4"},
                      LossyCase{"StrayByteBetweenLetters",
                                "a\xFF"
                                "b",
                                std::string("a") + kFffd + "b"},
                      LossyCase{"Overlong", "\xC0\xAF", std::string(kFffd) + kFffd},
                      LossyCase{"Surrogate", "\xED\xA0\x80", std::string(kFffd) + kFffd + kFffd},
                      LossyCase{"AboveTheLastCodePoint", "\xF4\x90\x80\x80",
                                std::string(kFffd) + kFffd + kFffd + kFffd},
                      LossyCase{"TruncatedAtTheEnd", "\xE6\x97", kFffd},
                      LossyCase{"TruncatedBeforeALetter", "\xE6\x97x", std::string(kFffd) + "x"},
                      LossyCase{"TruncatedFourByte", "\xF0\x9F\x8E", kFffd},
                      LossyCase{"TwoContinuationBytes", "\x80\x80", std::string(kFffd) + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace audiosnap
