// Scoring one arrangement of a candidate peptide against a tag query: the
// tag occurrences (tag_matches.h) whose masses agree with the peptide's
// fragment ladders become hits, and the hits are combined into the
// binomial tag score.
//
// For each occurrence the checks run in a fixed order (whole peptide, from
// a terminus, to the precursor, across the tag's gap, internal fragments)
// and the first series that explains it adds one hit. An etag() query runs
// two passes: in the first the peptide-minus-query mass difference is taken
// to lie on the N-terminal side of the tag, in the second on the C-terminal
// side; the hits of both are combined so that the difference has a place
// (the summary's site range).
//
// combineTagScore tries every choice of one hit or none per tag. The
// number of choices is bounded (kMaxTagChoices); the job is polled while
// choosing, and a query that reaches the bound keeps its best choice so far.
//
// A CTagScorer is one search thread's work area: hit lists, ladders and the
// summary of the arrangement just scored. Nothing is allocated per call once
// it has grown to the longest peptide.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "nph_korvex/mods/seq_tag.h"
#include "nph_korvex/mods/tag_match_summary.h"
#include "nph_korvex/mods/tag_matches.h"

namespace korvex {

// One family of an instrument's ion series (N- or C-terminal, singly or
// doubly charged): series ids with the offsets that turn a ladder value
// (halved for doubly charged ones) into the fragment m/z, ascending.
struct TagSeriesFamily {
  const std::int32_t* codes = nullptr;
  const std::int32_t* offsets = nullptr;
  std::int32_t count = 0;
  std::int32_t min = 0;
  std::int32_t max = 0;
};

// What the scoring reads of the query's instrument.
struct TagInstrumentSeries {
  enum Family { kNSingle, kNDouble, kCSingle, kCDouble };
  std::array<TagSeriesFamily, 4> families{};
  std::int32_t singleSeriesCount = 0;
  std::int32_t doubleSeriesCount = 0;
  std::array<std::uint8_t, 26> rules{};  // by rule number
  std::int32_t maxInternalMass = 700 * 65536;
};

// The search's masses and tables (shared, read-only).
struct TagScoringMasses {
  std::int32_t hydrogen = 0;
  std::int32_t electron = 0;
  std::int32_t carbonMonoxide = 0;
  const std::int32_t* fragmentResidueMasses = nullptr;  // 256 by character
  // -10 log10 C(n, k) for k = 0..n of rows n = 0..binomialRows - 1, the
  // rows one after another (row n starts at n (n + 1) / 2).
  const double* binomialScores = nullptr;
  std::int32_t binomialRows = 0;

  // C(n, k) > 0 only for k <= n: a larger k scores as its coefficient 0.
  double binomialScore(std::int32_t n, std::int32_t k) const {
    return k <= n ? binomialScores[static_cast<std::int64_t>(n) * (n + 1) / 2 + k] : 0.0;
  }
};

// One query as the scoring reads it.
struct TagScoringQuery {
  std::span<const CSeqTag> tags;
  std::span<const platform::ExtendedRegex> patterns;  // the thread's copies
  CTagMatches* forward = nullptr;                     // the peptide string
  CTagMatches* reverse = nullptr;                     // the reversed string
  const TagInstrumentSeries* series = nullptr;
  std::int32_t charge = 0;
  bool etag = false;
  std::int64_t massDifference = 0;  // peptide minus query, units (etag only)
};

// One arrangement of the candidate.
struct TagArrangement {
  const char* peptide = nullptr;   // L residues
  const char* reversed = nullptr;  // the same, reversed
  std::int32_t length = 0;
  std::int32_t nTermFragment = 0;  // N-terminal group fragment mass
  std::int32_t cTermFragment = 0;
  // Per residue 0..L-1, the arrangement's fragment correction (null: none).
  const std::int32_t* corrections = nullptr;
  // A mass alternative's further losses (CModAlternatives::applyCurrent):
  // nLoss[k] of the slots 0..k, cLoss[k] of the slots after k, k = 0..L
  // (null: none).
  const std::int32_t* nLoss = nullptr;
  const std::int32_t* cLoss = nullptr;
};

struct TagHit {
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::int32_t seriesCode = 0;
  std::uint8_t shiftedNSide = 0;

  // Residues in peptide order (0-based, inclusive) wherever it was read.
  std::int32_t firstResidue() const { return start < end ? start : end + 1; }
  std::int32_t lastResidue() const { return start < end ? end - 1 : start; }
};

// A pattern element placed on residues from..to (inclusive).
struct TagElementRun {
  std::int32_t from = 0;
  std::int32_t to = 0;
  double probability = 1.0;
};

inline constexpr std::int32_t kMaxTagHits = 254;
inline constexpr std::int64_t kMaxTagChoices = std::int64_t{1} << 20;

class CTagScorer {
 public:
  // Called every few thousand choices of combineTagScore (may end the
  // thread); and once when a query reaches kMaxTagChoices.
  struct Hooks {
    void* self = nullptr;
    void (*poll)(void* self) = nullptr;
    void (*choicesBounded)(void* self) = nullptr;
  };

  // The score of one arrangement (0: no hit).
  double scoreTagArrangement(const TagScoringQuery& query, const TagArrangement& arrangement,
                             const TagScoringMasses& masses);

  // The hits of the last call, per tag (tests fill them by hand too).
  void clearHits(std::size_t tagCount);
  void addTagHit(std::int32_t tag, std::int32_t start, std::int32_t end, std::int32_t seriesCode,
                 std::int32_t pass);
  std::span<const TagHit> hits(std::int32_t tag) const;

  double combineTagScore(const TagScoringQuery& query, const char* peptide,
                         const TagScoringMasses& masses);

  CTagMatchSummary summary;
  Hooks hooks;
  std::vector<std::int64_t> ladderN;
  std::vector<std::int64_t> ladderC;

 private:
  struct HitList {
    std::array<TagHit, kMaxTagHits> entries;
    std::int32_t last = -1;
  };
  bool buildLadders(const TagArrangement& a, const TagScoringMasses& masses, std::int32_t z);
  double groupProbability(const TagScoringQuery& query, std::span<const std::int32_t> members,
                          const char* peptide);
  void mapTagElements(const CSeqTag& tag, const TagHit& hit, const char* peptide,
                      std::vector<TagElementRun>& out) const;

  std::vector<HitList> m_hits;
  std::vector<std::int32_t> m_choice;
  std::vector<std::int32_t> m_members;
  std::vector<std::int32_t> m_groupOf;
  std::vector<TagElementRun> m_merged;
  std::vector<TagElementRun> m_next;
  std::vector<TagElementRun> m_combined;
  std::int32_t m_nH2O = 0, m_nNH3 = 0, m_cH2O = -1, m_cNH3 = -1;
};

// Merges the element lists of two tags placed in one peptide: elements that
// overlap nothing of the other list keep their probability; a run where
// the two lists overlap becomes one element with the smaller of the two
// runs' products.
void mergeTagRuns(std::span<const TagElementRun> first, std::span<const TagElementRun> second,
                  std::vector<TagElementRun>& out);

}  // namespace korvex
