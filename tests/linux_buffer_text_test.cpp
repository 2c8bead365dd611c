#include <gtest/gtest.h>

#include <string>

#include "platform/linux/buffer_text.h"

namespace audiosnap {
namespace {

TEST(TextUpToFirstZero, StopsAtTheFirstZeroOrTheBufferEnd) {
  struct Case {
    std::string buffer;
    std::string text;
  };
  const Case cases[] = {
      {std::string("/a\0b\0", 5), "/a"},
      {"/ab", "/ab"},
      {std::string("\0/a", 3), ""},
      {"", ""},
      // What lies past the zero is never decoded, however ill-formed.
      {std::string("/\xFF\0\xC0", 4), "/\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textUpToFirstZero(c.buffer.data(), c.buffer.size()), c.text)
        << ::testing::PrintToString(c.buffer);
  }
}

}  // namespace
}  // namespace audiosnap
