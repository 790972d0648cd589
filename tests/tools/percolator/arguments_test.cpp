/*
 * Checks how a command line, given as a list of words, becomes either filled-in arguments or one
 * error text. The tests write each line as plain text, cut it with splitWords and compare the
 * result of parseArguments; an empty error means the line was accepted.
 */
#include "percolator/arguments.h"

#include <gtest/gtest.h>

#include <sstream>

namespace korvex::test {
namespace {

using percolator::parseArguments;

// Splits at runs of whitespace and knows no quoting, so a value in these tests can't hold a space.
// An empty line gives an empty vector.
std::vector<std::string> splitWords(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

TEST(PercolatorArguments, TakesTheEngineCommandLine) {
  // The default flags with the installer's -U, then the files as the
  // after-search command appends them.
  const auto parsed = parseArguments(
      splitWords("-i 10 -D 14 -v 0 -U -j in.pip -B out.decoy.pop -r out.target.pop"));
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.arguments.input, "in.pip");
  EXPECT_EQ(parsed.arguments.targetResults, "out.target.pop");
  EXPECT_EQ(parsed.arguments.decoyResults, "out.decoy.pop");
  EXPECT_EQ(parsed.arguments.iterations, 10);
  EXPECT_EQ(parsed.arguments.verbosity, 0);
}

TEST(PercolatorArguments, ReadsTheTrainingSettings) {
  const auto parsed = parseArguments(splitWords("-F 0.05 -t 0.02 -S 9 -Y -i 3 -j a -r b -B c"));
  ASSERT_EQ(parsed.error, "");
  EXPECT_DOUBLE_EQ(parsed.arguments.trainFdr, 0.05);
  EXPECT_DOUBLE_EQ(parsed.arguments.testFdr, 0.02);
  EXPECT_EQ(parsed.arguments.seed, 9u);
  EXPECT_EQ(parsed.arguments.iterations, 3);
}

TEST(PercolatorArguments, RefusesWhatItDoesNotUnderstand) {
  // Except in the last two cases, -j, -r and -B are all present, so the error can only come from
  // the option under test. A trailing -B is reported as lacking its value, not as a missing
  // required option.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"-j a -r b -B c -x 1", "option -x is not supported"},
      {"-j a -r b -B c --unknown", "option --unknown is not supported"},
      {"-j a -r b -B", "option -B needs a value"},
      {"-j a -r b -B c -i 0", "bad value \"0\" for option -i"},
      {"-j a -r b -B c -i ten", "bad value \"ten\" for option -i"},
      {"-j a -r b -B c -F 1", "bad value \"1\" for option -F"},
      {"-j a -r b -B c -v 9", "bad value \"9\" for option -v"},
      {"-j a -r b", "-j, -r and -B are required"},
      {"", "-j, -r and -B are required"},
  };
  for (const auto& [line, error] : cases) {
    EXPECT_EQ(parseArguments(splitWords(line)).error, error) << line;
  }
  // Help needs none of the required options.
  EXPECT_TRUE(parseArguments({"-h"}).help);
}

}  // namespace
}  // namespace korvex::test
