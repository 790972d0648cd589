// CSequenceInfo: the database entry a search thread is working on, in the
// forms the digestion and the peptide matcher read without computing: the
// residues, their cumulative masses (entry i + 1 = sum of positions 0..i,
// 1/65536 Da, wrapping in 32 bits with the wraps counted), cumulative counts
// of X and of B/Z, per slot and counted modification the cumulative number
// of sites, the stop segments of a translated frame and the cleavage
// fragments of the enzyme's rule set in force.
//
// CSeqModifier, owned by it, replaces the ambiguous residues of one
// candidate (at most one X and three B/Z) by concrete residues, one variant
// at a time, keeping the tables above consistent for the candidate's range;
// restoring puts back exactly what was there before.
//
// Every per-position table is sized when a database opens, from the larger
// of MaxSequenceLen and the database's longest entry; an entry longer than
// that is described as empty (describe returns false) rather than written
// past the buffers.
//
// Owned by one search thread; the cleavage rules and mass tables it points
// at are shared read-only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/results/match_interfaces.h"
#include "nph_korvex/util/sequence_info.h"

namespace korvex {

// A candidate peptide or a cleavage fragment of the entry; end inclusive.
struct PeptideSpan {
  std::int32_t start = 0;
  std::int32_t end = -1;
  std::int32_t countX = 0;
  std::int32_t countBZ = 0;
  std::int16_t allowance = 0;  // missed cleavages still allowed from here
  std::uint8_t startsAtSite = 0;
  std::uint8_t endsAtSite = 0;

  std::int32_t length() const { return end - start + 1; }
  bool fullySpecific() const { return startsAtSite != 0 && endsAtSite != 0; }
};

// One rule of an Independent enzyme applied on its own: the table tested on
// the residue before the bond and the one tested on the residue after it.
struct CleaveRulePair {
  const CCleaveRules::Table* before = nullptr;
  const CCleaveRules::Table* after = nullptr;
};

// The pairs of an Independent enzyme, every N-terminal rule first.
std::vector<CleaveRulePair> independentRulePairs(const CCleaveRules& rules);

// Whether the bond before | after is a cleavage site of the rule set (the
// whole enzyme when pair is null).
bool isCleavageSite(const CCleaveRules& rules, const CleaveRulePair* pair, unsigned char before,
                    unsigned char after);

// The residues that can stand before and after a site of one rule set: a
// bond outside both lists is no site, which spares the full test on nearly
// every bond of an entry. With one rule the lists decide alone.
struct CleavageSiteFilter {
  CleavageSiteFilter(const CCleaveRules& rules, const CleaveRulePair* pair);

  bool mayCut(unsigned char before, unsigned char after) const {
    return (m_before[before] & m_after[after]) != 0;
  }
  bool exact() const { return m_exact; }
  // The first position from `from` on, before `end`, whose residue can
  // stand before a site; end when none does.
  std::int32_t nextPossibleSite(const char* residues, std::int32_t from, std::int32_t end) const {
    while (from < end && m_before[static_cast<unsigned char>(residues[from])] == 0) ++from;
    return from;
  }
  // Whether this filter is the one of pair (null: the whole enzyme).
  bool serves(const CleaveRulePair* pair) const {
    return pair == nullptr ? m_key.before == nullptr
                           : m_key.before == pair->before && m_key.after == pair->after;
  }

 private:
  CleaveRulePair m_key;
  std::array<std::uint8_t, 256> m_before{};
  std::array<std::uint8_t, 256> m_after{};
  bool m_exact = false;
};

// The peptide mass fingerprint bins of the entry, as far as the entry
// description feeds them; the fingerprint scoring supplies the real record.
// A walk over several rule sets moves to the next rule before each later
// set; finish counts the residues and closes the entry.
class EntryResidueBins {
 public:
  virtual ~EntryResidueBins() = default;
  virtual void reset(bool withSites) = 0;
  virtual void addSite(std::int32_t position) = 0;
  virtual void nextRule() {}
  virtual bool finish(const char* /*residues*/, std::int32_t /*length*/) { return true; }
};

// What the tables are computed from; shared read-only.
struct EntryTables {
  // 256 residue masses by character (1/65536 Da): the modification group's
  // for the search's mass type, and the main mass component's.
  const std::uint32_t* residueMass = nullptr;
  const std::uint32_t* mainResidueMass = nullptr;
  // Per slot, per counted modification, 256 bytes: non-zero where the
  // modification accepts the residue.
  std::vector<std::vector<const std::uint8_t*>> siteTables;
};

struct EntryDescriptionSetup {
  const CCleaveRules* rules = nullptr;  // null: no enzyme
  EntryTables tables;
  std::int32_t maxSequenceLen = 80000;  // Options MaxSequenceLen
  std::int32_t maxNumPeptides = 20000;  // Options MaxNumPeptides
  std::int32_t missedCleavages = 0;
  std::int32_t labelSize = 0;
  std::int32_t databaseKind = 0;  // 0 protein, 1 nucleic acid, 2 spectral library
  std::int32_t massType = 0;
  EntryResidueBins* residueBins = nullptr;  // optional
};

class CSequenceInfo;

class CSeqModifier {
 public:
  static constexpr int kMaxX = 1;
  static constexpr int kMaxBZ = 3;
  static constexpr int kMaxPositions = kMaxX + kMaxBZ;

  explicit CSeqModifier(CSequenceInfo& owner) : m_owner(owner) {}
  virtual ~CSeqModifier() = default;

  // Starts a candidate; false (and nothing changed) when it does not
  // qualify. checkSites off: joined fragments, no cleavage tests.
  bool prepare(const PeptideSpan& candidate, bool checkSites, std::int32_t missedAllowed,
               std::int32_t startOffset, const CleaveRulePair* pair);
  // Writes the next accepted variant; false when none is left.
  bool next();
  void restore();
  bool active() const { return m_active; }
  std::int32_t variantMissed() const { return m_variantMissed; }
  // The replacements of the current variant, positions in the peptide.
  const Substitutions& substitutions() const { return m_substitutions; }

 private:
  struct Position {
    std::int32_t offset = 0;
    char letter = 0;
    const char* alternatives = nullptr;
    std::int32_t count = 0;
    std::int32_t choice = -1;
  };
  bool acceptable(const Position& position, char replacement) const;
  bool acceptVariant();
  std::int32_t internalSites() const;
  void write(Position& position, std::int32_t choice);
  CSequenceInfo& m_owner;
  PeptideSpan m_candidate;
  const CleaveRulePair* m_pair = nullptr;
  bool m_checkSites = false;
  unsigned char m_before = 0;
  unsigned char m_after = 0;
  std::array<Position, kMaxPositions> m_positions{};
  std::int32_t m_positionCount = 0;
  std::int32_t m_missedAllowed = 0;
  std::int32_t m_variantMissed = 0;
  std::int32_t m_startOffset = 0;
  bool m_started = false;
  bool m_active = false;
  Substitutions m_substitutions;
};

class CSequenceInfo : public SequenceInfo {
 public:
  CSequenceInfo();
  ~CSequenceInfo() override;
  CSequenceInfo(const CSequenceInfo&) = delete;
  CSequenceInfo& operator=(const CSequenceInfo&) = delete;

  void init(const EntryDescriptionSetup& setup);
  // The capacity for the database: the larger of MaxSequenceLen and
  // longestEntry (for nucleic acid, the longest frame). The per-position
  // tables have room for longestEntry, hold what the entries described
  // reach, and grow with a longer entry.
  // translated: the database's entries are translated frames of nucleic
  // acid, whose stops (`@`) end peptides; it replaces the set-up's kind.
  void openDatabase(std::int32_t longestEntry, bool translated);
  // The same for a database of the set-up's kind.
  void openDatabase(std::int32_t longestEntry) {
    openDatabase(longestEntry, m_setup.databaseKind == 1);
  }
  std::int32_t capacity() const { return m_capacity; }

  // Describes the entry. An entry longer than the capacity is refused: the
  // description is then an empty entry, refusedEntries counts it and false
  // is returned (the caller warns).
  bool describe(const char* residues, std::int32_t length, std::int32_t frame = 0,
                std::int32_t entryNumber = -1, std::int32_t geneticCode = 0);
  void setSequence(const char* residues, int length, int entryNumber, int frame,
                   int geneticCode) override {
    describe(residues, length, frame, entryNumber, geneticCode);
  }
  std::span<const CleavageFragment> cleavageFragments() const override {
    return {m_plainFragments.data(), static_cast<std::size_t>(fragmentCount)};
  }
  void freeBuffers() override;

  // The cleavage walk for the rule set (the whole enzyme when pair is
  // null). With recordPmfSites the sites also go to the residue bins.
  void buildFragments(const CleaveRulePair* pair, bool recordPmfSites, bool partnerSet);
  // The residue bins anew for the entry: the sites of every rule of the
  // enzyme in turn (each rule of both lists for independent rules, else the
  // enzyme as one rule), exactly where buildFragments finds them, then the
  // residues. The fragments are left as they are. Nothing without bins.
  void rebuildPmfSites();

  // Substitution of ambiguous residues for one candidate (protein entries).
  bool prepareAmbiguityExpansion(const PeptideSpan& candidate);
  bool prepareSiteTestedExpansion(const PeptideSpan& candidate, std::int32_t missedSoFar,
                                  std::int32_t offset, const CleaveRulePair* pair);
  bool nextAmbiguityVariant();
  void endExpansion();
  std::int32_t variantMissedCleavages() const;
  bool expanding() const { return m_expanding; }
  bool noVariant() const { return m_noVariant; }
  const Substitutions& substitutions() const;

  // Whether the candidate's ambiguous residues can be substituted.
  static bool qualifies(const PeptideSpan& candidate) {
    return candidate.countX + candidate.countBZ > 0 && candidate.countX <= CSeqModifier::kMaxX &&
           candidate.countBZ <= CSeqModifier::kMaxBZ;
  }

  const CCleaveRules* rules() const { return m_setup.rules; }
  const EntryDescriptionSetup& setup() const { return m_setup; }
  bool nucleicAcid() const { return m_setup.databaseKind == 1; }
  // The slots of the set-up's site tables, and per slot and counted
  // modification the cumulative number of its sites (entry i + 1 = sites
  // among positions 0..i; X is no site). The counts are made at their
  // first read for an entry: most entries of a search with few queries
  // hold no candidate that reaches the matcher, which alone reads them.
  std::size_t siteSlotCount() const { return m_siteRowOf.size(); }
  std::span<const std::int32_t> siteCounts(std::size_t slot, std::size_t mod) const {
    countSitesOnce();
    return m_siteRows[m_siteRowOf[slot][mod]].counts;
  }
  // Counted straight from the residues while that has cost less than
  // counting the whole entry would, from the counts after that.
  std::int32_t siteCountOf(std::size_t slot, std::size_t mod, std::int32_t start,
                           std::int32_t end) const {
    const SiteRow& row = m_siteRows[m_siteRowOf[slot][mod]];
    if (!m_sitesCounted && end - start + 1 <= m_directSiteBudget) {
      m_directSiteBudget -= end - start + 1;
      std::int32_t sites = 0;
      for (std::int32_t i = start; i <= end; ++i) {
        sites += row.accepts[static_cast<unsigned char>(residues[i])];
      }
      return sites;
    }
    countSitesOnce();
    const std::vector<std::int32_t>& counts = row.counts;
    return counts[static_cast<std::size_t>(end) + 1] - counts[static_cast<std::size_t>(start)];
  }
  // The sites of residues under site table mod of slot, and their residue
  // sum (wrapping), as siteCountOf and residueSum would find them in an
  // entry that holds them.
  std::int32_t siteCountIn(std::size_t slot, std::size_t mod, std::string_view residues) const {
    const SiteRow& row = m_siteRows[m_siteRowOf[slot][mod]];
    std::int32_t sites = 0;
    for (const char r : residues) sites += row.accepts[static_cast<unsigned char>(r)];
    return sites;
  }
  std::uint32_t residueSumOf(std::string_view residues) const;
  // The delivered entry's residue sum by the main mass component's masses
  // (wrapping, with its wraps), made when asked.
  struct WrappedSum {
    std::uint32_t sum = 0;
    std::int32_t wraps = 0;
  };
  WrappedSum mainComponentSum() const;
  // Residue sum of start..end (wrapping), 1/65536 Da.
  std::uint32_t residueSum(std::int32_t start, std::int32_t end) const {
    return cumulative[static_cast<std::size_t>(end) + 1] -
           cumulative[static_cast<std::size_t>(start)];
  }

  // The entry in use (the delivered residues, or the own copy while
  // residues are substituted).
  const char* deliveredResidues = "";
  std::int32_t deliveredLength = 0;
  const char* residues = "";  // deliveredResidues until substitution copies them
  std::int32_t length = 0;
  std::int32_t frame = 0;
  std::int32_t entryNumber = -1;
  std::int32_t geneticCode = 0;

  std::vector<std::uint32_t> cumulative;
  std::int32_t wrapCount = 0;
  std::vector<std::int32_t> stopSegments;
  std::vector<std::uint32_t> xCounts;
  std::vector<std::uint32_t> bzCounts;
  std::vector<PeptideSpan> fragments;
  std::int32_t fragmentCount = 0;
  // The bond after an initiator M was cut as a site of its own.
  bool initiatorCut = false;
  std::vector<char> label;
  std::int32_t refusedEntries = 0;

  // The residues become the own copy, which substitution and nucleotide
  // variants may change; returns it.
  char* useOwnCopy();
  // After residues from..to changed: their cumulative masses, X and B/Z
  // counts and site counts, and the wrap count.
  void updateRange(std::int32_t from, std::int32_t to);

 private:
  friend class CSeqModifier;
  // One distinct set of site residues: slots and modifications that accept
  // the same residues (a site class of one modification is its
  // modification's set) share one row of counts.
  struct SiteRow {
    std::array<std::uint8_t, 256> accepts{};  // 0 or 1; 0 for X
    std::vector<std::int32_t> counts;
  };
  void buildSiteRows();
  // Every per-position table holds at least positions + 1 entries (within
  // the capacity).
  void reserveTables(std::int32_t positions);
  // Every per-position table has room for positions + 1 entries (within
  // the capacity) without holding them.
  void reserveRoom(std::int32_t positions);
  template <typename Visit>
  void forEachTable(Visit visit);
  // The tables of positions from..to; returns the wraps of the cumulative
  // masses among them.
  std::int32_t recomputeRange(std::int32_t from, std::int32_t to);
  // The cumulative masses of positions from..to; returns their wraps and
  // tells whether an ambiguous residue (X, B, Z) is among them.
  std::int32_t sumMasses(std::int32_t from, std::int32_t to, bool& ambiguous);
  void countAmbiguous(std::int32_t from, std::int32_t to);
  // Every X and B/Z count zero again, for an entry without either.
  void clearAmbiguousCounts();
  void countSites(std::int32_t from, std::int32_t to) const;
  void countSitesOnce() const {
    if (!m_sitesCounted) {
      if (length > 0) countSites(0, length - 1);
      m_sitesCounted = true;
    }
  }
  std::int32_t wrapsIn(std::int32_t from, std::int32_t to) const;
  void appendFragment(const PeptideSpan& fragment);
  // Whether the walk cuts after position i (i + 1 < length); initiator
  // tells whether the cut is the one after an initiator M.
  bool cutsAfter(std::int32_t i, const CleaveRulePair* pair, bool partnerSet,
                 bool& initiator) const;
  // The filter of the rule set, made at its first use by this thread.
  const CleavageSiteFilter& siteFilter(const CleaveRulePair* pair);

  EntryDescriptionSetup m_setup;
  std::int32_t m_capacity = 0;
  std::vector<char> m_ownResidues;
  std::vector<CleavageFragment> m_plainFragments;
  // The rule sets rebuildPmfSites walks: the independent pairs, or one
  // null pair for the enzyme as a whole.
  std::vector<CleaveRulePair> m_pmfRuleSets;
  std::vector<CleavageSiteFilter> m_siteFilters;
  // Counted at the first read for an entry (countSitesOnce).
  mutable std::vector<SiteRow> m_siteRows;
  mutable bool m_sitesCounted = false;
  // Residues siteCountOf may still count one by one for this entry.
  mutable std::int64_t m_directSiteBudget = 0;
  // The X and B/Z counts may be non-zero below this index only: an entry
  // without ambiguous residues, nearly every one, leaves them as they are.
  std::size_t m_ambiguousExtent = 1;
  std::vector<std::vector<std::size_t>> m_siteRowOf;  // per slot, per modification
  std::unique_ptr<CSeqModifier> m_modifier;
  bool m_expanding = false;
  bool m_noVariant = false;
  std::int32_t m_candidateMissed = 0;
  std::int32_t m_startOffset = 0;
};

}  // namespace korvex
