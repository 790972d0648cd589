// Enzymatic digestion of one entry into candidate peptides: fully specific
// with missed cleavages, semi-specific, and no enzyme, each candidate handed
// per mass set to a sink (the peptide matcher) after a cheap mass
// pre-filter has dropped the hopeless ones.
//
// EntryDigester holds the parts of a search context that digestion reads
// (the entry description, the mass sets' limits, the progress counter) and
// writes nothing else; the context makes one per entry or keeps one and
// rebinds it. Two pre-filters exist: the fast one needs one subtraction per
// candidate and applies to protein entries with one exact residue mass per
// residue; the general one bounds each candidate's mass from per-residue
// extremes and serves translated entries, mass alternatives and
// error-tolerant work. Both admit every candidate whose mass can fall in a
// query window; the sweeps end at the first candidate too heavy to fit.
// Limited to the mass sets' reach (limitToReach), the digester also keeps
// back every candidate the matcher would pass over unseen.
//
// Hot path: no allocation, lock or virtual call per candidate; the sink is
// a function pointer chosen once.
#pragma once

#include <cstdint>
#include <span>

#include "nph_korvex/scoring/entry_description.h"
#include "nph_korvex/scoring/nucleotide_variants.h"
#include "nph_korvex/scoring/peptide_matching.h"

namespace korvex {

// What the pre-filters read of one mass set: the query array's limits for
// it (its CQueryMassIndex) and its mass component's extremes. Masses in
// 1/65536 Da.
struct MassSetFilter {
  // Full peptide masses and residue sums of the lightest and heaviest query
  // window of the mass set.
  std::uint32_t lowestQueryMass = 0;
  std::uint32_t highestQueryMass = 0;
  std::uint32_t lowestResidueMass = 0;
  std::uint32_t highestResidueMass = 0;
  // The bins of 2^15 units from firstBucket on: the last query of each,
  // -1 where no window touches it.
  std::int32_t firstBucket = 0;
  std::span<const std::int32_t> lastQuery;
  // N- plus C-terminal group mass of the first terminal group.
  std::uint32_t terminalMass = 0;
  // General pre-filter: terminal and peptide-level extremes, per residue
  // the smallest and largest mass (256 entries each, by character).
  std::uint32_t minTerminalMass = 0;
  std::uint32_t maxTerminalMass = 0;
  std::int32_t minPeptideDelta = 0;
  std::int32_t maxPeptideDelta = 0;
  const std::uint32_t* minResidueMass = nullptr;
  const std::uint32_t* maxResidueMass = nullptr;
  // Error-tolerant work: per residue how far (<= 0, >= 0) an unsuspected
  // modification on it takes it beyond the two tables above (null: none).
  // A candidate carries one such modification, on each of its sites at
  // most and in unsuspectedCopies copies at most, so its change is bounded
  // both by the sum of its residues' steps and by that many of its largest
  // step.
  const std::int32_t* unsuspectedResidueDown = nullptr;
  const std::int32_t* unsuspectedResidueUp = nullptr;
  std::int32_t unsuspectedCopies = 1;
  // Whether every residue's lightest mass plus its step down is at least 0,
  // so that a candidate's lower bound grows with it (and a sweep may end at
  // the first candidate above every window).
  bool unsuspectedStepsKeepGrowth = true;
  // Fast pre-filter: how far X (and three B/Z) can lie above and below the
  // nominal mass; 0 unless the search allows ambiguous residues.
  std::uint32_t xAbove = 0;
  std::uint32_t xBelow = 0;
  std::uint32_t bzAbove = 0;
  std::uint32_t bzBelow = 0;
};

struct DigestionSettings {
  std::int32_t minLength = 1;  // the query array's
  std::int32_t maxLength = 254;
  // The crosslinking method's MinLen when smaller than minLength (0: none);
  // shorter candidates are collected but never matched.
  std::int32_t crosslinkMinLength = 0;
  bool allowAmbiguity = false;  // the search's ambiguity flag
};

// Where candidates go. match returns whether the matcher recorded
// something; collect (optional) takes crosslink candidates.
struct CandidateSink {
  void* self = nullptr;
  bool (*match)(void* self, const PeptideSpan& candidate, std::int32_t missedCleavages,
                std::int32_t massSet) = nullptr;
  void (*collect)(void* self, const PeptideSpan& candidate, std::int32_t missedCleavages) = nullptr;
};

class EntryDigester {
 public:
  EntryDigester(CSequenceInfo& entry, const DigestionSettings& settings,
                std::span<const MassSetFilter> massSets, CandidateSink sink, std::int64_t* progress)
      : m_entry(entry),
        m_settings(settings),
        m_massSets(massSets),
        m_sink(sink),
        m_progress(progress) {}

  // The fragment-based modes read the entry's fragments of the rule set in
  // force (CSequenceInfo::buildFragments with the same pair).
  bool digestSpecific(const CleaveRulePair* pair = nullptr);
  bool digestSemiSpecificFast(const CleaveRulePair* pair = nullptr);
  bool digestSemiSpecific(const CleaveRulePair* pair = nullptr);
  bool digestNoEnzymeFast();
  bool digestNoEnzyme();

  // A translated entry with every single-nucleotide error of its frame
  // (the translator set to the entry). With a pair and errorTolerant, a
  // candidate must start or end at a site of the rule set.
  bool digestNucleotideVariants(CDnaTranslator& translator, const FrameSource& source,
                                const CleaveRulePair* pair, bool errorTolerant);
  // From now on digestSpecific also matches every candidate with each
  // single-nucleotide substitution of its residues (null: no more).
  void useNucleotideVariants(CDnaTranslator* translator, const FrameSource* source) {
    m_translator = translator;
    m_source = source;
  }

  // Per mass set, the residue masses whose candidates the sink can take
  // (ResidueReach): others are never handed over. Empty: every candidate
  // is.
  void limitToReach(std::span<const ResidueReach> reach);

  // Counts and terminus bytes of start..end from the entry's tables.
  PeptideSpan span(std::int32_t start, std::int32_t end, bool startsAtSite, bool endsAtSite) const;

  // Up to this many mass sets are walked side by side.
  static constexpr std::size_t kMaxMassSets = 64;

 private:
  // kPassedOver: out of every window, yet a longer candidate may fit.
  enum class Verdict { kFits, kTooLight, kTooHeavy, kPassedOver };
  struct FastFilter;
  struct GeneralFilter;

  template <class Body>
  void joinFragments(Body body);
  template <class Filter>
  bool semiSpecific(const CleaveRulePair* pair);
  template <class Filter>
  bool noEnzyme();

  // Expands and matches one candidate for mass sets [first, last).
  template <bool kExact>
  bool process(const PeptideSpan& candidate, std::int32_t missed, std::size_t first,
               std::size_t last, bool matchIt, bool siteTested, std::int32_t offset,
               const CleaveRulePair* pair);
  bool exactFits(const MassSetFilter& set, const PeptideSpan& candidate) const;
  bool matchAllSets(const PeptideSpan& candidate, std::int32_t missed);
  // Hands the candidate to the sink for one mass set, unless its residue
  // mass is out of the set's reach.
  bool match(const PeptideSpan& candidate, std::int32_t missed, std::size_t massSet);
  // Whether some mass set may take the candidate start..end as it stands:
  // false only when none can.
  bool reachesAnySet(std::int32_t start, std::int32_t end) const {
    return m_anyReach.reaches(m_entry.residueSum(start, end) - 1);
  }
  bool ambiguous(const PeptideSpan& candidate) const {
    return candidate.countX + candidate.countBZ > 0;
  }
  bool collecting() const { return m_sink.collect != nullptr; }
  std::int32_t shortestCollected() const;
  void setProgress(std::int64_t base, std::int64_t done, std::int64_t total) {
    if (m_progress != nullptr && total > 0) *m_progress = base + 100 * done / total;
  }

  CSequenceInfo& m_entry;
  DigestionSettings m_settings;
  std::span<const MassSetFilter> m_massSets;
  CandidateSink m_sink;
  std::int64_t* m_progress;
  CDnaTranslator* m_translator = nullptr;
  const FrameSource* m_source = nullptr;
  std::span<const ResidueReach> m_reach;
  // What every mass set's reach lies within.
  ResidueReach m_anyReach;
};

}  // namespace korvex
