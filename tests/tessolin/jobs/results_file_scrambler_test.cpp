/*
 * Sends results file names through encryptResultsFileName in its scrambling and two unscrambling
 * modes and checks what comes back. The conversions run in a sandbox child, and the parent judges
 * them by its exit code and error log. Usable names must log nothing; unusable ones must log one
 * fatal message and come back unchanged.
 */
#include "tessolin/jobs/results_file_scrambler.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tessolin/engine_sandbox.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kNameHandlingFailed = 86;

std::string converted(const std::string& name, int mode) {
  // The converted name has the same length, so a '?' left in the result shows a position that was
  // not written.
  std::string out(name.size(), '?');
  // The result is 1 for unusable names too; only the logged message tells them apart.
  EXPECT_EQ(encryptResultsFileName(name.c_str(), out.data(), mode), 1);
  return out;
}

// In a child, so that a fatal message cannot end the test program.
void expectInChild(const std::function<void()>& body) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run(body);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.errorLog(), "");
}

TEST(ResultsFileScrambler, ScramblingIsUndoneByBothUnscramblingModes) {
  expectInChild([] {
    for (const std::string name :
         {"../data/20240101/F001234.dat", "F1.dat", "C:/inetpub/korvex/data/F987654321.dat",
          "../data/F0123456789.dat", "../data/F.dat", "/Fast/data/F000000.dat"}) {
      SCOPED_TRACE(name);
      const std::string scrambled = converted(name, kScrambleName);
      // The last F counts: in /Fast/data/F000000.dat that is the one at index 11, not the one that
      // starts Fast.
      const std::size_t f = name.rfind('F');
      const std::size_t dot = name.rfind('.');
      EXPECT_EQ(scrambled.substr(0, f + 1), name.substr(0, f + 1));
      EXPECT_EQ(scrambled.substr(dot), name.substr(dot));
      EXPECT_EQ(scrambled.find_first_of("0123456789", f), std::string::npos);
      // F.dat has nothing between the F and the full stop, so scrambling cannot change it.
      if (dot > f + 1) {
        EXPECT_NE(scrambled, name);
      }
      EXPECT_EQ(converted(scrambled, kUnscrambleName), name);
      EXPECT_EQ(converted(scrambled, kUnscrambleIfScrambled), name);
      EXPECT_EQ(converted(name, kUnscrambleIfScrambled), name);
    }
  });
}

TEST(ResultsFileScrambler, EachPositionHasItsOwnSubstitutes) {
  expectInChild([] {
    const std::string scrambled = converted("F1111.dat", kScrambleName);
    EXPECT_NE(scrambled[1], scrambled[2]);
    // Characters other than digits are copied when scrambling.
    const std::string mixed = converted("F12a4.dat", kScrambleName);
    EXPECT_EQ(mixed[3], 'a');
  });
}

TEST(ResultsFileScrambler, UnusableNamesAreReportedAndLeftAlone) {
  // The part that is too long has 11 digits, one more than in F0123456789.dat, which converts
  // above.
  const struct {
    const char* why;
    const char* name;
    int mode;
  } kCases[] = {
      {"no capital F", "../data/f001234.dat", kScrambleName},
      {"full stop before the F", "../data.x/F001234", kScrambleName},
      {"no full stop", "F001234", kUnscrambleName},
      {"a digit is no substitute", "F001234.dat", kUnscrambleName},
      {"a part too long", "F01234567890.dat", kScrambleName},
      {"unknown mode", "F001234.dat", 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    korvex::test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      // With exiting left on, the fatal message would end the child before the comparison below.
      errorReporter().setExitOnFatalEnabled(false);
      EXPECT_EQ(converted(c.name, c.mode), c.name);
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(sandbox.timesLogged(kNameHandlingFailed), 1);
  }
}

TEST(ResultsFileScrambler, TheMessageIsFatal) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] { converted("no capital letter.dat", kScrambleName); });
  // Exiting stays enabled here, so the child's exit code must be the one derived from the message
  // number.
  EXPECT_EQ(outcome.exitCode, CErrorReporter::exitCodeFor(kNameHandlingFailed));
  EXPECT_NE(outcome.output.find("Problem with intermediate file name handling"), std::string::npos);
}

}  // namespace
}  // namespace tessolin
