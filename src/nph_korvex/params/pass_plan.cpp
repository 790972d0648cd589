/*
 * Turns search switches into a pass count, a list of passes and numbered refusal messages. The
 * functions share no state: the mode and count from choosePassesFor are passed on by the caller to
 * the later checks and to passesToRun. An empty refusal list means that check found nothing to
 * refuse.
 */
#include "nph_korvex/params/pass_plan.h"

#include <algorithm>
#include <limits>

namespace korvex {

PassChoice choosePassesFor(bool errorTolerantRequested, bool entryListGiven, int passesTotal,
                           const std::vector<bool>& isSpectralLibrary) {
  PassChoice choice;
  choice.passesTotal = passesTotal;
  if (errorTolerantRequested) {
    if (entryListGiven) {
      choice.manual = true;
    } else {
      choice.automatic = true;
      // Pass numbers start at 0, so a count of 3 is what lets passesToRun reach kErrorTolerantPass
      // (2).
      choice.passesTotal = 3;
    }
  }
  for (const bool library : isSpectralLibrary) {
    if (!library) continue;
    if (choice.manual) choice.refusals.push_back(591);
    // One refusal is enough here, while manual mode adds one per library: three libraries give 591
    // once in automatic mode, three times in manual.
    if (choice.automatic) {
      choice.refusals.push_back(591);
      break;
    }
  }
  return choice;
}

std::vector<int> errorTolerantRefusalsBefore(bool errorTolerantRequested, bool etagQueries) {
  if (errorTolerantRequested && etagQueries) return {427};
  return {};
}

std::vector<int> errorTolerantRefusalsAfter(bool automatic, bool etagQueries, int enzymeKind) {
  std::vector<int> refusals;
  const bool looseEnzyme = enzymeKind == 1 || enzymeKind == 2;
  if (automatic && looseEnzyme) refusals.push_back(496);
  if (etagQueries && looseEnzyme) refusals.push_back(416);
  return refusals;
}

std::vector<int> combinationRefusals(const CombinationSwitches& search) {
  if (!search.crosslinkSearch) return {};
  std::vector<int> refusals;
  if (search.decoySearch) refusals.push_back(598);
  if (search.nucleicAcid) refusals.push_back(600);
  if (search.enzymeKind == 1) refusals.push_back(601);
  if (search.automaticErrorTolerant) refusals.push_back(596);
  if (search.manualErrorTolerant) refusals.push_back(597);
  return refusals;
}

int passesAfterCombinationCheck(const CombinationSwitches& search, int passesTotal) {
  if (!search.crosslinkSearch) return passesTotal;
  // The 2 replaces even an automatic search's 3, a combination combinationRefusals answers with
  // 596.
  return search.interLink || search.intraLink ? 2 : passesTotal;
}

std::vector<int> passesToRun(int passesTotal, bool crosslinkSearch) {
  std::vector<int> passes;
  for (int pass = 0; pass < passesTotal; ++pass) {
    if (pass == kErrorTolerantCrosslinkPass) continue;
    // Skipping leaves a gap instead of renumbering: a count of 3 without crosslinks yields 0 and
    // 2.
    if (pass == kCrosslinkPass && !crosslinkSearch) continue;
    passes.push_back(pass);
  }
  return passes;
}

int errorTolerantMissedCleavages(int missedCleavages) {
  // Raises the limit by one but never from 9 upwards: 8 becomes 9, 9 stays 9.
  return missedCleavages >= 9 ? missedCleavages : missedCleavages + 1;
}

std::optional<std::int64_t> crosslinkPairCount(std::uint64_t candidates, std::uint64_t limit) {
  // Beyond 2^31 candidates their square would not fit either.
  constexpr std::uint64_t kMaxCandidates = std::numeric_limits<std::int32_t>::max();
  // Checked before multiplying, so the product stays below 2^62 and fits the signed result.
  if (candidates > limit || candidates > kMaxCandidates) return std::nullopt;
  return static_cast<std::int64_t>(candidates * candidates);
}

}  // namespace korvex
