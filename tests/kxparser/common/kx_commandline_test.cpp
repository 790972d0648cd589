/*
 * Checks the splitting of a command line into words: blanks and tabs part them, double quotes keep
 * them together, and shell characters such as ; and | are plain text.
 */
#include "kxparser/common/kx_commandline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessolin {
namespace {

struct SplitCase {
  const char* commandLine;
  // 0 with the words, or a negative code with none: -1 for an unclosed quote, -2 for a quote that
  // touches other text, -3 for a line break outside quotes.
  int result;
  std::vector<std::string> words;
};

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheWordsOrACode) {
  const SplitCase& c = GetParam();
  // A leftover word shows that the list is emptied, even on failure.
  std::vector<std::string> words = {"stale"};
  EXPECT_EQ(kx_parserutils::splitCommandLine(c.commandLine, words), c.result) << c.commandLine;
  EXPECT_EQ(words, c.words) << c.commandLine;
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SplitCommandLine,
    testing::Values(SplitCase{"prog -a \"x y\" \"\" z", 0, {"prog", "-a", "x y", "", "z"}},
                    SplitCase{"", 0, {}}, SplitCase{" \t prog\targ  ", 0, {"prog", "arg"}},
                    SplitCase{"\"a\tb\nc\"", 0, {"a\tb\nc"}},
                    SplitCase{"prog; rm -rf / `x` $(y) | z",
                              0,
                              {"prog;", "rm", "-rf", "/", "`x`", "$(y)", "|", "z"}},
                    SplitCase{"prog \"unclosed", -1, {}}, SplitCase{"prog word\"", -2, {}},
                    SplitCase{"prog \"x\"y", -2, {}}, SplitCase{"prog a\nb", -3, {}},
                    SplitCase{"prog a\rb", -3, {}}));

}  // namespace
}  // namespace tessolin
