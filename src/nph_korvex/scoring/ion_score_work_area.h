// CIonScoreWorkArea: one search thread's scratch space for the MS/MS ion
// score of one modification group.
//
// Per arrangement of a peptide-query match the caller runs, in this order:
// resetCounts, buildLadders, the first-phase ladder (every fragment through
// matchCountedFragment), findSignificantSeries; only when that is true the
// second-phase ladder (matchUncountedFragment), resolvePeakOwners,
// buildPositionTable and computeIonScore. The counts are per intensity rank
// and series column; each peak's intensity enters the rank sums once; each
// window is owned by at most one fragment.
//
// Everything is sized by init and reused: after the first init for a table
// dimension no operation allocates. The area belongs to one thread; the
// query, the tables and the masses it reads are shared and read-only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "nph_korvex/input/ion_score_inputs.h"

namespace korvex {

class CModdedPeptide;

// Owner of one peak window: the fragment that took it.
struct PeakOwner {
  std::uint32_t mass = kNoFragmentMass;  // kNoFragmentMass: free
  std::int16_t position = 0;
  std::int32_t column = 0;
  std::int16_t usable = 1;

  bool isFree() const { return mass == kNoFragmentMass; }
};

// A crosslinked pair scored as one string: the first peptide (positions
// 1..junction-1) followed by its partner. Link positions are 1-based
// positions in the combined string: firstLinkPosition 0 is the first
// peptide's N-terminus and junction its C-terminus; partnerLinkPosition
// junction - 1 is the partner's N-terminus and L + 1 its C-terminus.
struct CrosslinkLadderInfo {
  bool partnerNTermLink = false;
  bool firstCTermLink = false;
  std::int32_t nTermGroupMass = 0;    // the partner's N-terminal group
  std::int32_t cTermGroupMass = 0;    // the first peptide's C-terminal group
  std::int32_t firstSiteCarries = 0;  // the whole partner, at the first peptide's site
  std::int32_t partnerLinkPosition = 0;
  std::int32_t partnerSiteCarries = 0;  // the whole first peptide, at the partner's site
  std::int32_t firstLinkPosition = 0;
  std::int32_t junction = 0;  // the partner's first position
};

// Loop links: per position, -1 opens a loop, a positive value closes one,
// 0 is no site.
struct LoopLinkInfo {
  std::int32_t junctionOpening = 0;
  std::int32_t junctionClosing = 0;
  std::int32_t cTermCode = 0;
  std::int32_t nTermCode = 0;
  std::array<std::int32_t, kLadderSize> sites{};
};

// Per sorted ladder index of a crosslinked pair: whether water (byte 0) and
// ammonia (byte 1) loss is possible. N side first.
struct LadderLossFlags {
  std::array<std::array<std::uint8_t, 2>, kLadderSize> nSide{};
  std::array<std::array<std::uint8_t, 2>, kLadderSize> cSide{};
};

// Per sorted ladder index of a reordered ladder: the ladder position whose
// entry moved there, which indexes the loss arrays. 0 where nothing was
// stored.
struct LadderPositionMaps {
  std::array<std::int16_t, kLadderSize> nSide{};
  std::array<std::int16_t, kLadderSize> cSide{};
};

// Written by computeIonScore for the result lists.
struct ionMatchSummary {
  std::int32_t matchedCount = 0;
  RankCounts rankCounts{};
  std::uint64_t chosenSeries = 0;
  std::uint64_t significantSeries = 0;
  double matchedIntensity = 0.0;
};

// The primary ladder's series that one instrument's rules switch on for
// one fragment charge, with their offsets and columns: the same for every
// arrangement of a query, so made when one of them differs from the last
// (primary_series.cpp).
struct PrimaryLadderPlan {
  static constexpr std::size_t kMostSeries = 16;
  const InstrumentRuleFlags* rules = nullptr;
  const IonSeriesColumns* columns = nullptr;
  const FragmentMasses* component = nullptr;
  std::int32_t doublyCharged = -1;
  std::int32_t count = 0;
  std::array<std::uint8_t, kMostSeries> series{};  // index into the ladder's fixed order
  std::array<std::uint32_t, kMostSeries> offset{};
  std::array<std::int32_t, kMostSeries> column{};
};

class CIonScoreWorkArea {
 public:
  // The longest peptide (or combined crosslinked string) the ladders hold.
  static constexpr std::int32_t kMaxLength = kLadderSize - 1;

  CIonScoreWorkArea(const IonScoreContext& context, const FragmentMasses& component);

  // Per query, before its first arrangement. The D-sized arrays grow to
  // max(D, the query's window count + 1, 256) when they are smaller, so no
  // query or peptide reaches outside them.
  void init(std::int32_t tableDimension, const IonScoreQuery& query);
  void resetCounts(const IonScoreQuery& query, std::int32_t windowCount);

  // False (and the arrangement gets no score) for a string longer than
  // kMaxLength or empty. nTerm and cTerm are the terminal group masses with
  // terminal modifications; modDelta[i] is the delta placed at index i.
  bool buildLadders(const IonScoreQuery& query, std::int32_t start, std::int32_t stop,
                    std::int32_t nTerm, std::int32_t cTerm, const CModdedPeptide* finished,
                    const std::int32_t* modDelta, const char* residues,
                    const CrosslinkLadderInfo* crosslink, LadderLossFlags* lossFlags,
                    LadderPositionMaps* positionMaps, const LoopLinkInfo* loop);

  // cursor: the first window of the mass's 2-Da bin, whose lower bound is
  // not above mass; left past every window whose lower bound is below it.
  void matchCountedFragment(const SelectedPeak* windows, std::int32_t& cursor, std::uint32_t mass,
                            std::int32_t column, std::uint32_t sideMask, std::int32_t position,
                            std::int32_t length);
  void matchUncountedFragment(const SelectedPeak* windows, std::int32_t& cursor, std::uint32_t mass,
                              std::int32_t column, std::uint32_t sideMask);

  bool findSignificantSeries(const IonScoreQuery& query);
  void resolvePeakOwners(const IonScoreQuery& query);
  void buildPositionTable(const IonScoreQuery& query, std::int32_t length);

  // Marks a window as not usable (peak exclusions of the match driver).
  void excludeWindow(std::int32_t window) {
    peakOwner[static_cast<std::size_t>(window)].usable = 0;
    m_excluded.note(window);
  }

  const IonScoreContext& context() const { return *m_context; }
  const FragmentMasses& component() const { return *m_component; }
  std::int32_t tableDimension() const { return m_dimension; }

  std::int32_t doublyCharged = 0;
  std::int32_t terminalOffset = 0;
  std::array<std::int32_t, kRankCount> usablePeaksThroughRank{};
  std::int32_t exclusionsApplied = 0;
  std::int32_t ammoniaLossFromN = 0;
  std::int32_t waterLossFromN = 0;
  std::int32_t ammoniaLossFromC = 0;
  std::int32_t waterLossFromC = 0;
  std::int32_t altLossFirstPos = 0;
  std::int32_t altLossLastPos = 0;
  std::int32_t lossFirstPos = 0;
  std::int32_t lossLastPos = 0;
  // Ladder entries are 32-bit masses that wrap; 0 means no fragment.
  std::array<std::uint32_t, kLadderSize> nTermLadder{};
  std::array<std::int32_t, kLadderSize> nAltLoss{};
  std::array<std::int32_t, kLadderSize> nLoss{};
  std::array<std::uint32_t, kLadderSize> cTermLadder{};
  std::array<std::int32_t, kLadderSize> cAltLoss{};
  std::array<std::int32_t, kLadderSize> cLoss{};
  std::array<double, kRankCount> matchedIntensityByRank{};
  std::array<std::array<std::int32_t, kSeriesColumns>, kRankCount> matchCounts{};
  std::uint64_t companionSeries = ~std::uint64_t{0};
  std::array<std::array<std::uint64_t, kLadderSize>, kRankCount> seriesAtPosition{};
  std::vector<std::uint64_t> peakSeriesMask;  // per peak index
  std::vector<PeakOwner> peakOwner;           // per window, and one past the last
  // kSeriesColumns lists of m_listSize masks, one after another. Every
  // list is written before it is read and few levels are reached, so the
  // lists are left unfilled: a level never reached costs no page.
  std::unique_ptr<std::uint64_t[]> positionLists;
  std::array<std::int32_t, kSeriesColumns> positionListCounts{};
  std::array<std::int32_t, kSeriesColumns> combinationCursor{};
  // The loop-link and crosslink tables of the arrangement being scored, set
  // by the scorer for the arrangements that read them (few do): kept here
  // so that the others do not clear them.
  LoopLinkInfo loopLinks;
  LadderLossFlags ladderLossFlags;
  LadderPositionMaps ladderPositionMaps;
  PrimaryLadderPlan primaryPlan;

  std::uint64_t* positionList(std::int32_t level) {
    return positionLists.get() + static_cast<std::size_t>(level) * m_listSize;
  }

 private:
  // The indices a record array was written at since it was last cleared,
  // so that clearing it walks those rather than every window: a query has
  // hundreds of windows, an arrangement takes a few dozen. Sized with the
  // arrays; an index past the capacity makes the next clear walk them all.
  class WrittenIndices {
   public:
    void size(std::size_t capacity) {
      m_items.assign(capacity, 0);
      m_count = 0;
      m_overflow = false;
    }
    void note(std::size_t index) {
      if (m_count < m_items.size()) {
        m_items[m_count++] = static_cast<std::uint32_t>(index);
      } else {
        m_overflow = true;
      }
    }
    // Calls clear(i) for each index written, or clearAll() once when they
    // overflowed; forgets them.
    template <typename One, typename All>
    void clear(One&& clearOne, All&& clearAll) {
      if (m_overflow) {
        clearAll();
      } else {
        for (std::size_t k = 0; k < m_count; ++k) clearOne(m_items[k]);
      }
      m_count = 0;
      m_overflow = false;
    }

   private:
    std::vector<std::uint32_t> m_items;
    std::size_t m_count = 0;
    bool m_overflow = false;
  };

  std::uint64_t cumulateCounts(std::int32_t columns);

  void takeWindow(std::size_t window) { m_taken.note(window); }
  void markPeak(std::size_t peak) { m_marked.note(peak); }

  void buildPlainLadders(std::int32_t length, std::uint32_t nTerm, std::uint32_t cTerm,
                         const std::int32_t* modDelta, const char* residues,
                         const LoopLinkInfo* loop);
  void buildUnlinkedLadders(std::int32_t length, std::uint32_t nStart, std::uint32_t cStart,
                            const std::int32_t* modDelta, const char* peptide);
  void buildCrosslinkLadders(std::int32_t length, std::uint32_t nTerm, std::uint32_t cTerm,
                             const std::int32_t* modDelta, const char* residues,
                             const CrosslinkLadderInfo& link, LadderLossFlags* lossFlags,
                             LadderPositionMaps* positionMaps, const LoopLinkInfo* loop);

  const IonScoreContext* m_context;
  const FragmentMasses* m_component;
  std::int32_t m_dimension = 0;
  std::size_t m_listSize = 0;
  std::int32_t m_windowCount = 0;
  // Loss series of the query's instrument, for the loss onsets.
  bool m_nAmmoniaLoss = false;
  bool m_nWaterLoss = false;
  bool m_cAmmoniaLoss = false;
  bool m_cWaterLoss = false;
  // Every owner record outside m_taken is free, every peak mask outside
  // m_marked zero, every window outside m_excluded usable.
  WrittenIndices m_taken;
  WrittenIndices m_marked;
  WrittenIndices m_excluded;
  // findSignificantSeries' threshold per rank, for the usable peak counts
  // and the table they were looked up with.
  std::array<std::int32_t, kRankCount> m_rankThreshold{};
  std::array<std::int32_t, kRankCount> m_thresholdsFor{};
  const std::int32_t* m_thresholdTable = nullptr;
  std::int32_t m_thresholdMaxIons = -1;
  // The ranks (bits) and columns matchCounts may hold counts in.
  std::uint32_t m_countedRows = 0;
  std::int32_t m_countedColumns = 0;
};

// The ion score of the counts in temps' work area (the order above), with
// start rank startRank and the total intensity of the query's usable peaks.
// Returns 0 when no rank gives a score; summary is cleared first and written
// whenever a better score is accepted.
class CThreadLocalTemps;
double computeIonScore(const IonScoreContext& context, CThreadLocalTemps& temps,
                       const IonScoreQuery& query, std::int32_t length, ionMatchSummary& summary,
                       std::int32_t startRank, double totalIntensity);
// The same on a work area directly.
double computeIonScore(const IonScoreContext& context, CIonScoreWorkArea& area,
                       const IonScoreQuery& query, std::int32_t length, ionMatchSummary& summary,
                       std::int32_t startRank, double totalIntensity);

}  // namespace korvex
