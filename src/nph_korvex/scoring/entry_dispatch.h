// The per-entry search: for the entry a search thread has made current in
// one of its contexts, choose the digestion routine the enzyme and the
// entry kind call for, run it once per rule set (an Independent enzyme runs
// each of its rules on its own), then give the new occurrences their
// protein details and score the entry's protein, or count the entry in bin
// 0 of the score histograms when it matched nothing.
//
// The routines themselves are the context's (EntryDigestion); this unit
// only decides and sequences, so it is the same for every context kind.
// Runs on the context's own search thread; nothing is locked.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/scoring/entry_description.h"

namespace korvex {

enum class DigestRoutine {
  kNoEnzyme,
  kNoEnzymeFast,
  kSpecific,
  kSemiSpecific,
  kSemiSpecificFast,
  kNucleotideVariants,
};

// What the choice reads of the entry and the search.
struct DispatchFlags {
  bool translated = false;         // an entry translated from nucleic acid
  bool alternativeMasses = false;  // the group's mass component has either alternative-mass flag
  bool manualErrorTolerant = false;
  bool semiSpecific = false;
  bool independent = false;
  bool quantitation = false;  // a quantitation method is set
};

struct RoutineChoice {
  DigestRoutine routine = DigestRoutine::kNoEnzyme;
  // Specific digestion also tries every single-nucleotide variant.
  bool withVariants = false;
};

RoutineChoice routineWithoutRules(const DispatchFlags& flags);
RoutineChoice routineWithRules(const DispatchFlags& flags, bool errorTolerantPass);

// The rule sets an entry is digested with, worked out once per search:
// empty (one pass with the whole enzyme) unless the enzyme is Independent,
// then one pair per rule, N-terminal rules first.
std::vector<CleaveRulePair> ruleSetsFor(const CCleaveRules* rules);

// A search context's side of the per-entry search.
class EntryDigestion {
 public:
  virtual ~EntryDigestion() = default;
  // Cleavage sites and fragments of the rule set (null: the whole enzyme),
  // recorded in the fingerprint bins too.
  virtual void buildFragments(const CleaveRulePair* pair) = 0;
  // Runs the routine; true when it matched something. Advances the
  // context's progress counter on its own.
  virtual bool digest(const RoutineChoice& choice, const CleaveRulePair* pair,
                      bool errorTolerant) = 0;
  virtual void assignProteinToMatches(bool quantitation) = 0;
  virtual void scoreProtein() = 0;
  virtual void countEntryWithoutMatch() = 0;
};

// Without an enzyme.
bool searchEntry(EntryDigestion& context, const DispatchFlags& flags);
// With cleavage rules or in the crosslink pass. progress is the context's
// counter in hundredths of entries: it ends at its value on entry + 100
// whatever the rule sets did.
bool searchEntryWithRules(EntryDigestion& context, const DispatchFlags& flags,
                          std::span<const CleaveRulePair> ruleSets, bool errorTolerantPass,
                          std::int64_t& progress);

}  // namespace korvex
