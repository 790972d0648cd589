// What the ion score reads of its neighbours, as plain read-only views.
//
// The prepared query (peak windows, rank counts, the 2-Da bin index), the
// search's probability tables, the instrument's rule flags and ion-series
// columns, and the modification group's integer masses are built elsewhere,
// once per chunk or per query, and only read while the search threads run.
// The scorer sees them through these views so that its inner loop reads
// contiguous arrays through raw pointers: no virtual call, no lock and no
// allocation per fragment. Whoever owns the real tables fills a view that
// points into them; the views own nothing.
//
// Masses are unsigned 32-bit integers in units of 1/65536 Da.
#pragma once

#include <array>
#include <cstdint>

#include "nph_korvex/input/query.h"

namespace korvex {

// Owner mass of a free window, and the mark of a crosslinked ladder entry
// that is no fragment: 16000 Da, above every indexed mass.
inline constexpr std::uint32_t kNoFragmentMass = 0x3E800000u;
inline constexpr int kRankCount = 10;
inline constexpr int kSeriesColumns = 52;
inline constexpr int kLadderSize = 256;

// The query's selected peaks are its peak windows, sorted by lower bound:
// a window's bounds are masses (never negative), seriesBits holds kSeriesB
// (N-terminal series may match) and kSeriesY (C-terminal ones), level is the
// intensity rank 0..9 and selectionOrder the peak's position in rank order
// (all rank-0 peaks first). A record with lowerBound 0 (and level 10) ends
// the list.
inline std::uint32_t windowLower(const SelectedPeak& w) {
  return static_cast<std::uint32_t>(w.lowerBound);
}
inline std::uint32_t windowUpper(const SelectedPeak& w) {
  return static_cast<std::uint32_t>(w.upperBound);
}
inline std::uint32_t windowSides(const SelectedPeak& w) {
  return static_cast<std::uint32_t>(w.seriesBits);
}
inline std::size_t windowPeak(const SelectedPeak& w) {
  return static_cast<std::uint16_t>(w.selectionOrder);
}

// Peaks of a rank and of all more intense ranks.
struct RankCounts {
  std::int16_t bothOrNeither = 0;
  std::int16_t nSideOnly = 0;
  std::int16_t cSideOnly = 0;
  std::int16_t all = 0;
};

// One prepared query as the matchers and the score read it.
struct IonScoreQuery {
  const SelectedPeak* peakWindows = nullptr;  // windowCount records and the end record
  std::int32_t windowCount = 0;
  std::array<RankCounts, kRankCount> rankCounts{};
  // Per 2-Da bin (mass >> 17): the first window a mass of the bin can fall
  // in, or -1. Bins above highestBin are not indexed.
  const std::int16_t* binIndex = nullptr;
  std::int32_t highestBin = -1;
  double mr = 0.0;  // experimental peptide mass, Da
  double totalIntensity = 0.0;
  std::int32_t charge = 0;
  std::int32_t queryNumber = 0;
  std::int32_t instrument = 0;
};

// The ion-score tables hold k = 0..n of each row n = 0..maxIons, the rows
// one after another (row n starts at n (n + 1) / 2): half the pages of a
// square table, whose cells past k = n were never read.
constexpr std::int64_t ionScoreCell(std::int32_t n, std::int32_t k) {
  return static_cast<std::int64_t>(n) * (n + 1) / 2 + k;
}
constexpr std::size_t ionScoreCellCount(std::int32_t maxIons) {
  return static_cast<std::size_t>(ionScoreCell(maxIons + 1, 0));
}

// The search's ion-score probability tables (k <= n, laid out as above).
struct IonScoreTables {
  std::int32_t maxIons = 0;
  double matchProbability = 0.0;
  const double* binomialScores = nullptr;               // T[n][k] = -10 log10 C(n, k)
  const std::int32_t* minSignificantMatches = nullptr;  // threshold[n]
  const double* ionScores = nullptr;                    // W[n][k]

  double binomial(std::int32_t n, std::int32_t k) const { return binomialScores[ionScoreCell(n, k)]; }
  double ionScore(std::int32_t n, std::int32_t k) const { return ionScores[ionScoreCell(n, k)]; }
};

// The fragmentation-rule flags of one instrument (index = rule number).
struct InstrumentRuleFlags {
  std::array<std::uint8_t, 26> ruleFlags{};
  std::int32_t minInternalMass = 0;
  std::int32_t maxInternalMass = 700 * 65536;

  bool on(int rule) const { return ruleFlags[static_cast<std::size_t>(rule)] != 0; }
};

// The ion-series columns of one instrument: which column each series id
// counts in, how many columns are scored, and the series sets the
// significance test and the score expand a significant series into.
struct IonSeriesColumns {
  std::int32_t primaryCount = 0;                              // N: columns 0..N-1 are scored
  std::array<std::int32_t, kSeriesColumns> positionOfCode{};  // series id -> column
  bool hasAmmoniaLossSeries = false;                          // a* or b*
  bool hasWaterLossSeries = false;                            // a0 or b0
  bool hasYAmmoniaLoss = false;                               // y*
  bool hasYWaterLoss = false;                                 // y0
  // Companion sets of the trigger series a, b, y, c, x, z, z+1, z+2.
  std::uint64_t aLossMask = 0;
  std::uint64_t bLossMask = 0;
  std::uint64_t yLossMask = 0;
  std::uint64_t cAltMask = 0;
  std::uint64_t xAltMask = 0;
  std::uint64_t zAltMask = 0;
  std::uint64_t z1AltMask = 0;
  std::uint64_t z2AltMask = 0;
  // Immonium, internal, d, v and w series: explained whenever a series is.
  std::uint64_t specialMask = 0;

  std::int32_t column(int seriesId) const {
    return positionOfCode[static_cast<std::size_t>(seriesId)];
  }
  std::uint64_t bit(int seriesId) const { return std::uint64_t{1} << column(seriesId); }
};

// The integer masses of the thread's modification group for the search's
// mass type, each rounded on its own from its double value.
struct FragmentMasses {
  std::int32_t hydrogen = 0;
  std::int32_t carbon = 0;
  std::int32_t nitrogen = 0;
  std::int32_t oxygen = 0;
  std::int32_t carbonMonoxide = 0;
  std::int32_t ammonia = 0;
  std::int32_t water = 0;
  std::int32_t electron = 0;
  // Residue masses with fixed modifications, indexed by the residue letter.
  std::array<std::int32_t, 256> residueMasses{};

  std::int32_t residue(char letter) const {
    return residueMasses[static_cast<unsigned char>(letter)];
  }
};

class CMassComponent;

// The fragment masses of a component for a mass type (0 monoisotopic, 1
// average): the one reading of its integer element and residue masses.
FragmentMasses fragmentMassesOf(const CMassComponent& component, int massType);

struct TagInstrumentSeries;

// Everything of the search a scoring thread reads; shared, read-only.
struct IonScoreContext {
  const IonScoreTables* tables = nullptr;
  const InstrumentRuleFlags* instrumentRules = nullptr;  // per instrument
  const IonSeriesColumns* ionSeries = nullptr;           // per instrument
  std::int32_t minPeakIteration = 1;                     // Options key MinPeakIteration
  std::int32_t job = -1;                                 // for numbered messages
  // The tag scoring's series families, per instrument.
  const TagInstrumentSeries* tagSeries = nullptr;
  std::size_t tagSeriesCount = 0;

  const InstrumentRuleFlags& rules(const IonScoreQuery& q) const {
    return instrumentRules[q.instrument];
  }
  const IonSeriesColumns& series(const IonScoreQuery& q) const { return ionSeries[q.instrument]; }
};

}  // namespace korvex
