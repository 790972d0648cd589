/*
 * Picks a digestion routine from the entry's flags, runs it through the context and closes the
 * entry. The two routine functions are pure decisions, and both search functions end in
 * finishEntry, which returns the match result unchanged. With rules, fragments are built before
 * each digest, and the matches of all rule sets are pooled so that the protein is scored once.
 */
#include "nph_korvex/scoring/entry_dispatch.h"

namespace korvex {

RoutineChoice routineWithoutRules(const DispatchFlags& flags) {
  // Translated entries are settled first, so alternativeMasses has no effect on them.
  if (flags.translated) {
    return {flags.manualErrorTolerant ? DigestRoutine::kNucleotideVariants
                                      : DigestRoutine::kNoEnzyme,
            false};
  }
  // The fast sweep assumes one exact mass per residue.
  if (flags.alternativeMasses || flags.manualErrorTolerant) return {DigestRoutine::kNoEnzyme, false};
  return {DigestRoutine::kNoEnzymeFast, false};
}

RoutineChoice routineWithRules(const DispatchFlags& flags, bool errorTolerantPass) {
  if (!flags.semiSpecific) {
    // The one case that can set withVariants; errorTolerantPass does not alter this choice, though
    // searchEntryWithRules still hands it to digest.
    return {DigestRoutine::kSpecific, flags.translated && flags.manualErrorTolerant};
  }
  const bool errorTolerant = flags.manualErrorTolerant || errorTolerantPass;
  if (flags.translated) {
    return {errorTolerant ? DigestRoutine::kNucleotideVariants : DigestRoutine::kSemiSpecific,
            false};
  }
  if (flags.alternativeMasses || errorTolerant) return {DigestRoutine::kSemiSpecific, false};
  return {DigestRoutine::kSemiSpecificFast, false};
}

std::vector<CleaveRulePair> ruleSetsFor(const CCleaveRules* rules) {
  // An empty result sends searchEntryWithRules down its single pass with a null pair.
  if (rules == nullptr || !rules->independent) return {};
  return independentRulePairs(*rules);
}

namespace {

bool finishEntry(EntryDigestion& context, const DispatchFlags& flags, bool matched) {
  // Runs even when nothing matched, and before scoreProtein.
  context.assignProteinToMatches(flags.quantitation);
  if (matched) {
    context.scoreProtein();
  } else {
    context.countEntryWithoutMatch();
  }
  return matched;
}

}  // namespace

bool searchEntry(EntryDigestion& context, const DispatchFlags& flags) {
  const RoutineChoice choice = routineWithoutRules(flags);
  const bool matched = context.digest(choice, nullptr, flags.manualErrorTolerant);
  return finishEntry(context, flags, matched);
}

bool searchEntryWithRules(EntryDigestion& context, const DispatchFlags& flags,
                          std::span<const CleaveRulePair> ruleSets, bool errorTolerantPass,
                          std::int64_t& progress) {
  // Saved first because digest moves the counter itself: an entry starting at 300 ends at 400,
  // even after three rule sets.
  const std::int64_t base = progress;
  const RoutineChoice choice = routineWithRules(flags, errorTolerantPass);
  const bool errorTolerant = flags.manualErrorTolerant || errorTolerantPass;
  bool matched = false;
  if (ruleSets.empty()) {
    context.buildFragments(nullptr);
    matched = context.digest(choice, nullptr, errorTolerant);
  } else {
    for (const CleaveRulePair& pair : ruleSets) {
      context.buildFragments(&pair);
      // Every rule set runs, even after a match.
      if (context.digest(choice, &pair, errorTolerant)) matched = true;
    }
  }
  // One entry, however many rule sets searched it.
  progress = base + 100;
  return finishEntry(context, flags, matched);
}

}  // namespace korvex
