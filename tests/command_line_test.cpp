/*
 * Checks how command line arguments turn into a CommandLine, through readCommandLine alone. One
 * test runs a table of argument lists and compares the poll-once flag and the kind of answer for
 * each. The other pins parts of the usage text and the whole version text. The table tells answers
 * apart by how they begin, so a change to either opening affects both tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "main/command_line.h"

namespace audiosnap {
namespace {

// Each row: the arguments, whether they ask for one poll, and which answer they ask for instead
// of polling.
TEST(CommandLine, MatchesOnlyTheExactTextsInAnyPosition) {
  enum class Answer { none, usage, version };
  struct Case {
    std::vector<const char*> arguments;
    bool once;
    Answer answer;
  };
  // The flag and the answer are independent columns: "--once" with "--help" sets once and still
  // gives the usage. The near misses differ by case, dashes, a space or an attached value, so
  // matching by prefix or ignoring case would break a row.
  const Case cases[] = {
      {{"audiosnap"}, false, Answer::none},
      {{"audiosnap", "--once"}, true, Answer::none},
      {{"--once"}, true, Answer::none},  // the program's own name counts
      {{"audiosnap", "x", "--once", "--once"}, true, Answer::none},
      {{"audiosnap", "--ONCE"}, false, Answer::none},
      {{"audiosnap", "-once"}, false, Answer::none},
      {{"audiosnap", "once"}, false, Answer::none},
      {{"audiosnap", "--once=1"}, false, Answer::none},
      {{"audiosnap", "--once "}, false, Answer::none},
      {{"audiosnap", " --once"}, false, Answer::none},
      {{"audiosnap", "--onc"}, false, Answer::none},
      {{}, false, Answer::none},
      {{"audiosnap", "--help"}, false, Answer::usage},
      {{"audiosnap", "--version"}, false, Answer::version},
      {{"audiosnap", "--once", "--help"}, true, Answer::usage},
      {{"audiosnap", "--version", "--once"}, true, Answer::version},
      {{"audiosnap", "--version", "--help"}, false, Answer::usage},  // help wins
      {{"audiosnap", "--help", "--version"}, false, Answer::usage},
      {{"--help"}, false, Answer::usage},
      {{"audiosnap", "-h"}, false, Answer::none},
      {{"audiosnap", "-V"}, false, Answer::none},
      {{"audiosnap", "--HELP"}, false, Answer::none},
      {{"audiosnap", "--help=1"}, false, Answer::none},
      {{"audiosnap", "--versions"}, false, Answer::none},
      {{"audiosnap", "help"}, false, Answer::none},
  };
  for (const Case& c : cases) {
    const CommandLine commandLine = readCommandLine(c.arguments);
    const std::string_view answer = commandLine.answer;
    const Answer seen = answer.empty()                     ? Answer::none
                        : answer.starts_with("usage: ")    ? Answer::usage
                        : answer.starts_with("audiosnap ") ? Answer::version
                                                           : Answer::none;
    // The rows share these source lines, so the printed arguments tell which one failed. EXPECT
    // rather than ASSERT lets the remaining rows run.
    EXPECT_EQ(commandLine.once, c.once) << ::testing::PrintToString(c.arguments);
    EXPECT_EQ(seen, c.answer) << ::testing::PrintToString(c.arguments) << ": " << answer;
  }
}

TEST(CommandLine, AnswersNameTheOptionsAndTheVersion) {
  const char* help[] = {"audiosnap", "--help"};
  // The view is used after the returned CommandLine is gone, so the answer's text must outlive
  // that object.
  const std::string_view usage = readCommandLine(help).answer;
  EXPECT_TRUE(usage.starts_with("usage: audiosnap [--once]\n")) << usage;
  for (const std::string_view option : {"--once", "--help", "--version", "audiosnap(1)"}) {
    EXPECT_NE(usage.find(option), std::string_view::npos) << option;
  }
  EXPECT_TRUE(usage.ends_with(".\n"));
  const char* version[] = {"audiosnap", "--version"};
  // Adjacent literals join at compile time, so AUDIOSNAP_VERSION must be a string literal. Full
  // equality also pins the single space and the final newline.
  EXPECT_EQ(readCommandLine(version).answer, "audiosnap " AUDIOSNAP_VERSION "\n");
}

}  // namespace
}  // namespace audiosnap
