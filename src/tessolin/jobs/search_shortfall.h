// What a finished search fell short of: a part of the search that was
// asked for and did not run, or stopped early, and why. Each kind is a bit
// of the job entry's shortfalls word; the results file carries the full
// sentences in its header section ("shortfall1", "shortfall2", ... in
// order, see docs/formats/results-file.md), and the report, the summary
// and the job list show them as warnings.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {

enum SearchShortfall : std::uint32_t {
  // MaxIntactCrosslinkPeptides was reached: no crosslinked pair was scored.
  kShortfallCrosslinkCap = 1U << 0,
  // Rescoring (Percolator) was asked for and was not completed; one of the
  // cause bits below says why.
  kShortfallNotRescored = 1U << 1,
  // The search did not meet the rescoring's conditions (decoys, spectra,
  // sequences ...), so it was not run.
  kShortfallRescoringConditions = 1U << 2,
  // The rescoring program could not be started or did not succeed.
  kShortfallRescoringFailed = 1U << 3,
  // The rescoring program was ended by a signal (killed).
  kShortfallRescoringKilled = 1U << 4,
  // The rescoring program's results did not fit the search and were refused.
  kShortfallRescoringRefused = 1U << 5,
  // The rescoring program did not end within the search's time limit and
  // was stopped.
  kShortfallRescoringTimedOut = 1U << 6,
};

// The start of every results-file sentence of a rescoring not completed.
inline constexpr const char* kNotRescoredSentenceStart = "Not rescored as asked (Percolator 1): ";

// How the reason of a rescoring program that ran and did not complete
// begins, after kNotRescoredSentenceStart: the engine words its reasons
// with them, and a cluster master reads a node's cause back from them.
inline constexpr std::string_view kRescoringTimedOutReason =
    "the rescoring program did not end within ";
inline constexpr std::string_view kRescoringKilledReason =
    "the rescoring program was ended by signal ";
inline constexpr std::string_view kRescoringNotStartedReason =
    "the rescoring program could not be started: ";
inline constexpr std::string_view kRescoringExitCodeReason =
    "the rescoring program ended with exit code ";
inline constexpr std::string_view kRescoringNotRunReason =
    "it was not run, as the command it waits for (";
inline constexpr std::string_view kRescoringRefusedReason = "its results were refused: ";

// The shortfall bits a results file's sentence tells: for a rescoring not
// completed kShortfallNotRescored with the cause its reason gives; 0 for
// any other sentence. Lets a cluster master's job entry carry its nodes'.
std::uint32_t rescoringShortfallOf(const std::string& sentence);

// The header key of the n-th (from 1) shortfall sentence of a results file.
std::string shortfallKey(int n);
// n of a header line "shortfall<n>=...", 0 for any other line.
int shortfallNumberOf(std::string_view line);

// A finished search's shortfalls in the job list's words, "; " between
// them, each with its cause when a cause bit is set; empty for none.
std::string shortfallWarnings(std::uint32_t shortfalls);

// The shortfall sentences of a results file, in order, from its header
// values (headerValue gives "" for a key the header lacks).
std::vector<std::string> shortfallSentences(
    const std::function<std::string(const std::string& key)>& headerValue);

// The shortfalls of this process's search, noted where they are met, for
// its results file and its job entry. Thread-safe.
class SearchShortfalls {
 public:
  // kinds: a shortfall with its cause bits. Only the first sentence of a
  // shortfall is kept: a later one whose kinds meet those noted is dropped
  // (false).
  bool note(std::uint32_t kinds, const std::string& sentence);
  std::uint32_t kinds() const;
  std::vector<std::string> sentences() const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_kinds = 0;
  std::vector<std::string> m_sentences;
};

SearchShortfalls& searchShortfalls();

}  // namespace tessolin
