/*
 * Checks how a search's shortfalls travel as bits and as sentences. Bits become the warning words
 * of the job list, a sentence from a results file is turned back into bits, and a SearchShortfalls
 * object collects both while dropping repeats. The sentences are finally read back from numbered
 * header entries.
 */
#include "tessolin/jobs/search_shortfall.h"

#include <gtest/gtest.h>

#include <map>

namespace korvex::test {
namespace {

// The job list's words: each shortfall, and for rescoring its cause.
TEST(SearchShortfallWarnings, NameEachShortfallWithItsCause) {
  using namespace tessolin;
  // A cause bit only adds words after the colon; kShortfallNotRescored alone gives the bare
  // warning. Two shortfalls are joined by "; " and each keeps its own "Warning:".
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {0, ""},
      {kShortfallCrosslinkCap,
       "Warning: the crosslink search stopped short (too many intact peptides)"},
      {kShortfallNotRescored, "Warning: not rescored as asked"},
      {kShortfallNotRescored | kShortfallRescoringConditions,
       "Warning: not rescored as asked: the search did not meet the rescoring's conditions"},
      {kShortfallNotRescored | kShortfallRescoringFailed,
       "Warning: not rescored as asked: the rescoring program failed"},
      {kShortfallNotRescored | kShortfallRescoringKilled,
       "Warning: not rescored as asked: the rescoring program was killed"},
      {kShortfallNotRescored | kShortfallRescoringTimedOut,
       "Warning: not rescored as asked: the rescoring program did not end in time"},
      {kShortfallCrosslinkCap | kShortfallNotRescored | kShortfallRescoringRefused,
       "Warning: the crosslink search stopped short (too many intact peptides); "
       "Warning: not rescored as asked: the rescoring's results were refused"},
  };
  for (const auto& [bits, words] : cases) EXPECT_EQ(shortfallWarnings(bits), words) << bits;
}

// A results file's sentence gives back the bits its rescoring shortfall
// set, so that a node's reach the master's job entry.
TEST(SearchShortfallSentences, ARescoringSentenceGivesItsBits) {
  using namespace tessolin;
  const std::string start = kNotRescoredSentenceStart;
  // The bits are recovered from the wording alone, so a reworded sentence needs a matching change
  // in rescoringShortfallOf. A failed start, a non-zero exit code and a skipped command all count
  // as failed, while an ending by signal counts as killed.
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"The crosslink search stopped short on node n1", 0},
      {start + "search has 139 spectra but 750 are required for percolator.",
       kShortfallRescoringConditions},
      {start + "the rescoring program could not be started: x.", kShortfallRescoringFailed},
      {start + "the rescoring program ended with exit code 2.", kShortfallRescoringFailed},
      {start + "it was not run, as the command it waits for (1) did not succeed.",
       kShortfallRescoringFailed},
      {start + "the rescoring program was ended by signal 9.", kShortfallRescoringKilled},
      {start + "the rescoring program did not end within 5 s and was stopped.",
       kShortfallRescoringTimedOut},
      {start + "its results were refused: t.pop, line 2.", kShortfallRescoringRefused},
  };
  for (const auto& [sentence, cause] : cases) {
    // The | binds tighter than the ?:, so a cause of 0 expects no bits, not even
    // kShortfallNotRescored.
    EXPECT_EQ(rescoringShortfallOf(sentence), cause == 0 ? 0 : kShortfallNotRescored | cause)
        << sentence;
  }
}

// A rescoring noted before the results file was written (a condition) is
// not noted again when its command is skipped; another shortfall is.
TEST(SearchShortfallNotes, KeepTheFirstSentenceOfEachShortfall) {
  using namespace tessolin;
  SearchShortfalls shortfalls;
  EXPECT_TRUE(
      shortfalls.note(kShortfallNotRescored | kShortfallRescoringConditions, "too few spectra"));
  // This shares the kShortfallNotRescored bit with the first note, so it is turned down whole:
  // neither its sentence nor its kShortfallRescoringFailed bit is kept, as the next checks show.
  EXPECT_FALSE(shortfalls.note(kShortfallNotRescored | kShortfallRescoringFailed, "exit code 2"));
  EXPECT_TRUE(shortfalls.note(kShortfallCrosslinkCap, "cap"));
  EXPECT_EQ(shortfalls.kinds(),
            kShortfallNotRescored | kShortfallRescoringConditions | kShortfallCrosslinkCap);
  EXPECT_EQ(shortfalls.sentences(), (std::vector<std::string>{"too few spectra", "cap"}));
  std::map<std::string, std::string> header = {
      {"shortfall1", "a"}, {"shortfall2", "b"}, {"shortfall4", "d"}};
  // Reading stops at the first gap: shortfall3 is absent, the lookup yields an empty string, and
  // "d" under shortfall4 is not reached.
  EXPECT_EQ(shortfallSentences([&](const std::string& key) { return header[key]; }),
            (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace korvex::test
