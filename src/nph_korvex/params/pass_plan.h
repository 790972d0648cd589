// Which passes a search runs and which settings refuse it before it starts,
// as plain decisions over the search's switches, so that the process's
// operations only read the switches and report the answers in order.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace korvex {

// Pass numbers of the process.
enum SearchPass : int {
  kStandardPass = 0,
  kCrosslinkPass = 1,
  kErrorTolerantPass = 2,
  kErrorTolerantCrosslinkPass = 3,
};

struct PassChoice {
  bool automatic = false;
  bool manual = false;
  int passesTotal = 1;
  // Numbered messages to report, in order (591).
  std::vector<int> refusals;
};

// The error-tolerant mode and pass count of a search. isSpectralLibrary
// holds, per database of the search, whether the configuration lists it as a
// spectral library.
PassChoice choosePassesFor(bool errorTolerantRequested, bool entryListGiven, int passesTotal,
                           const std::vector<bool>& isSpectralLibrary);

// checkErrorTolerantSettings' messages around the pass choice: 427 before
// it, 496 and 416 after it.
std::vector<int> errorTolerantRefusalsBefore(bool errorTolerantRequested, bool etagQueries);
std::vector<int> errorTolerantRefusalsAfter(bool automatic, bool etagQueries, int enzymeKind);

struct CombinationSwitches {
  bool crosslinkSearch = false;
  bool decoySearch = false;
  bool nucleicAcid = false;
  // The search's enzyme kind; 1 is no enzyme.
  int enzymeKind = 3;
  bool automaticErrorTolerant = false;
  bool manualErrorTolerant = false;
  bool interLink = false;
  bool intraLink = false;
};

// The crosslink search's refused combinations, in the order they are
// reported: 598, 600, 601, 596, 597. Empty for a search without crosslinks.
std::vector<int> combinationRefusals(const CombinationSwitches& search);
// 2 when the crosslinking method links peptides of one or two proteins (a
// crosslink pass follows the standard one), else passesTotal unchanged.
int passesAfterCombinationCheck(const CombinationSwitches& search, int passesTotal);

// The passes the loop runs, in order, for a pass count.
std::vector<int> passesToRun(int passesTotal, bool crosslinkSearch);

// The missed-cleavage limit of an error-tolerant pass.
int errorTolerantMissedCleavages(int missedCleavages);

// The crosslink pass's candidate pairs before each chunk chooses those its
// queries can match: the square of the candidate count, or nothing
// (message 611) when the candidates exceed the configured limit.
std::optional<std::int64_t> crosslinkPairCount(std::uint64_t candidates, std::uint64_t limit);

}  // namespace korvex
