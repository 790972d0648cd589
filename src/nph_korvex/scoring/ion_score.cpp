// computeIonScore: the probability-based ion score from the per-rank match
// counts of a work area, rank by rank from the start rank.
#include <algorithm>
#include <cmath>

#include "nph_korvex/results/score_key.h"
#include "nph_korvex/scoring/fragment_series.h"
#include "nph_korvex/scoring/ion_score_work_area.h"
#include "nph_korvex/scoring/thread_local_temps.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kArrayBoundMessage = 2;
// A series scoring no more than this is dropped; the score table holds 0 wherever the matches do
// not exceed the expected count.
constexpr double kMinSeriesScore = 0.01;
constexpr double kResiduesPerDalton = 111.0;

// The binomial term of the rank: -10 log10 of the probability of exactly k
// of n fragments matching by chance at the expected fraction F.
class RankBinomial {
 public:
  // Splits -10 log10(F^k (1-F)^(n-k)) into a part fixed for the rank and a part per match. The
  // fraction must lie strictly between 0 and 1 for the logarithms to be finite; computeIonScore
  // returns before building one otherwise.
  RankBinomial(const IonScoreTables& tables, std::int32_t n, double fraction)
      : m_tables(tables),
        m_n(n),
        m_bound(std::ceil(n * fraction)),
        m_constant(-10.0 * std::log10(1.0 - fraction) * n),
        m_perMatch(-10.0 * std::log10(fraction) + 10.0 * std::log10(1.0 - fraction)) {}

  std::int32_t n() const { return m_n; }
  // Counts up to ceil(n * F) score 0, as no better than chance. With n = 10 and F = 0.1 the bound
  // is 1, and k = 3 gives about 30 + 3.2 - 20.8 = 12.4, the last part being the table's value for
  // the coefficient 120.
  double operator()(std::int32_t k) const {
    k = std::clamp(k, 0, m_n);
    if (k <= m_bound) return 0.0;
    return k * m_perMatch + m_constant + m_tables.binomial(m_n, k);
  }

 private:
  const IonScoreTables& m_tables;
  std::int32_t m_n;
  double m_bound;
  double m_constant;
  double m_perMatch;
};

struct SelectedSeries {
  std::int32_t column;
  std::int32_t count;
  double probabilityScore;
};

// One rank's evaluation state shared by the single-series and the
// combination paths.
struct RankEvaluation {
  const RankBinomial& binomial;
  double intensityTerm;
  bool mayReport;
  const RankCounts& rankCounts;
  std::uint64_t significant;
  double matchedIntensity;
};

// Keeps the highest score offered, with the rank and series set that gave it. Construction clears
// the caller's summary, so a search that finds nothing leaves it empty.
class BestScore {
 public:
  explicit BestScore(ionMatchSummary& summary) : m_summary(summary) { m_summary = {}; }

  void offer(double score, const RankEvaluation& rank, std::int32_t count, std::uint64_t chosen) {
    // Requires a strict rise in score key: on a tie the earlier rank or set stays, and a score
    // whose key does not exceed that of 0 is not recorded.
    if (!rank.mayReport || scoreKey(score) <= scoreKey(m_best)) return;
    m_best = score;
    m_summary.matchedCount = count;
    m_summary.rankCounts = rank.rankCounts;
    m_summary.chosenSeries = chosen;
    m_summary.significantSeries = rank.significant;
    m_summary.matchedIntensity = rank.matchedIntensity;
  }
  double value() const { return m_best; }

 private:
  ionMatchSummary& m_summary;
  double m_best = 0.0;
};

// Adds series in order of decreasing probability score, each only after
// those before it, scoring the fragment positions the chosen set covers.
void searchCombinations(CIonScoreWorkArea& area, SelectedSeries* selected, std::int32_t count,
                        std::int32_t rank, std::int32_t length, const RankEvaluation& eval,
                        BestScore& best) {
  std::uint64_t selectedMask = 0;
  for (std::int32_t i = 0; i < count; ++i) selectedMask |= std::uint64_t{1} << selected[i].column;
  // List 0 holds the series masks of the positions that at least one selected series matches; list
  // v holds those still uncovered once v series are chosen. Deeper levels leave it untouched, so
  // going back needs no recount.
  std::uint64_t* universe = area.positionList(0);
  std::int32_t universeSize = 0;
  const auto& atPosition = area.seriesAtPosition[static_cast<std::size_t>(rank)];
  for (std::int32_t q = 1; q < length; ++q) {
    if ((atPosition[static_cast<std::size_t>(q)] & selectedMask) != 0) {
      universe[universeSize++] = atPosition[static_cast<std::size_t>(q)];
    }
  }
  area.positionListCounts[0] = universeSize;

  // Stable exchange sort by decreasing probability score.
  for (std::int32_t i = 1; i < count; ++i) {
    for (std::int32_t k = i;
         k > 0 && selected[k].probabilityScore > selected[k - 1].probabilityScore; --k) {
      std::swap(selected[k], selected[k - 1]);
    }
  }

  const RankBinomial& S = eval.binomial;
  const double I = eval.intensityTerm;
  auto& cursor = area.combinationCursor;
  std::int32_t v = 0;
  cursor[0] = -1;
  std::uint64_t chosen = 0;
  double sumP = 0.0;
  std::int32_t sumCount = 0;
  double R = 0.0;
  double cur = I;
  std::int32_t covered = 0;
  do {
    ++cursor[static_cast<std::size_t>(v)];
    bool taken = false;
    if (cursor[static_cast<std::size_t>(v)] < count && v + 1 < kSeriesColumns) {
      const SelectedSeries& x = selected[cursor[static_cast<std::size_t>(v)]];
      // The estimate supposes that the new series overlaps no covered position, and the test asks
      // whether the average would then rise. With one series of 20 and R = 18 the average is 19; a
      // candidate of 15 with estimate 25 passes, as 15 > 18 - 25 + 19 = 12, and (25 + 20 + 15) / 3
      // = 20.
      const double estimate = S(std::min(covered + x.count, universeSize));
      if (x.probabilityScore > R - estimate + cur - I) {
        taken = true;
        chosen |= std::uint64_t{1} << x.column;
        sumP += x.probabilityScore;
        sumCount += x.count;
        const std::uint64_t* from = area.positionList(v);
        std::uint64_t* to = area.positionList(v + 1);
        std::int32_t copied = 0;
        for (std::int32_t e = 0; e < area.positionListCounts[static_cast<std::size_t>(v)]; ++e) {
          if ((from[e] & chosen) == 0) to[copied++] = from[e];
        }
        area.positionListCounts[static_cast<std::size_t>(v + 1)] = copied;
        covered = universeSize - copied;
        // The first series counts its own matches; from the second on, a position matched by
        // several chosen series counts once.
        R = S(v == 0 ? x.count : covered);
        // The coverage score is averaged with the scores of the v + 1 chosen series, hence the
        // divisor v + 2; the intensity term stays outside the average.
        cur = (R + sumP) / (v + 2) + I;
        best.offer(cur, eval, sumCount, chosen);
        // The next level starts after this series, so the same set is not tried again in another
        // order.
        cursor[static_cast<std::size_t>(v + 1)] = cursor[static_cast<std::size_t>(v)];
        ++v;
      }
    }
    if (!taken) {
      // With two series only the path from the better one is followed: that series alone, then the
      // pair if it passes the test.
      if (cursor[0] >= count - 1 || count <= 2 || v == 0) break;
      const SelectedSeries& dropped = selected[cursor[static_cast<std::size_t>(v - 1)]];
      chosen &= ~(std::uint64_t{1} << dropped.column);
      sumP -= dropped.probabilityScore;
      sumCount -= dropped.count;
      covered = universeSize - area.positionListCounts[static_cast<std::size_t>(v - 1)];
      // At v == 2 one series remains, and R returns to its own count as on the way down. The
      // divisor is v because v - 1 series are left; the next pass moves that level's cursor to the
      // following series.
      R = S(v == 2 ? selected[cursor[0]].count : covered);
      cur = (R + sumP) / v + I;
      --v;
    }
  } while (cursor[0] < count - 1);
}

}  // namespace

// The per-rank counts, intensities and peak masks must already be in area; its position lists and
// cursor serve as scratch space here.
double computeIonScore(const IonScoreContext& context, CIonScoreWorkArea& area,
                       const IonScoreQuery& query, std::int32_t length, ionMatchSummary& summary,
                       std::int32_t startRank, double totalIntensity) {
  BestScore best(summary);
  const IonScoreTables& tables = *context.tables;
  const IonSeriesColumns& series = context.series(query);
  const InstrumentRuleFlags& rules = context.rules(query);
  const std::int32_t scored = std::min(series.primaryCount, kSeriesColumns);
  const std::int32_t yColumn = series.column(series::kY);
  const std::int32_t y2Column = series.column(series::kY2);
  const std::uint64_t yBits = series.bit(series::kY) | series.bit(series::kY2);
  const auto peakLimit = static_cast<std::int32_t>(area.peakSeriesMask.size());

  double t = 0.0;
  std::uint64_t wPrev = 0;
  std::int32_t o = 0;
  std::int32_t bPrev = 0;
  std::int32_t nPrev = 0;
  SelectedSeries selected[kSeriesColumns];

  for (std::int32_t m = std::max(startRank, 0); m < kRankCount; ++m) {
    const std::int32_t nm = area.usablePeaksThroughRank[static_cast<std::size_t>(m)];
    // The count runs through rank m, so without an increase this rank adds no usable peak and the
    // evaluation ends.
    if (nm <= nPrev) break;
    nPrev = nm;
    t += area.matchedIntensityByRank[static_cast<std::size_t>(m)];

    const auto& counts = area.matchCounts[static_cast<std::size_t>(m)];
    const std::int32_t threshold = tables.minSignificantMatches[std::min(nm, tables.maxIons)];
    std::uint64_t sig = 0;
    std::int32_t most = 0;
    for (std::int32_t j = 0; j < scored; ++j) {
      if (counts[static_cast<std::size_t>(j)] >= threshold) {
        sig |= std::uint64_t{1} << j;
        most = std::max(most, counts[static_cast<std::size_t>(j)]);
      }
    }
    if (sig == 0) continue;
    // Under rule 19 a rank is scored only if the y or y2 series is significant; under rule 20 one
    // of the two must reach the highest significant count.
    if (rules.on(19) && (sig & yBits) == 0) continue;
    if (rules.on(20) && counts[static_cast<std::size_t>(yColumn)] < most &&
        counts[static_cast<std::size_t>(y2Column)] < most) {
      continue;
    }

    const std::uint64_t w = sig | series.specialMask | companionsOfTriggers(series, sig);
    const std::int32_t peaks = query.rankCounts[static_cast<std::size_t>(m)].all;
    std::int32_t k = 0;
    // With the same series as at the last evaluated rank, o carries on from where that one
    // stopped, which also takes in peaks of ranks skipped in between. Another set changes which
    // peaks count as matched, so counting restarts at peak 0.
    if (w == wPrev) {
      k = bPrev;
    } else {
      o = 0;
    }
    for (const std::int32_t end = std::min(peaks, peakLimit); k < end; ++k) {
      if ((area.peakSeriesMask[static_cast<std::size_t>(k)] & w) == 0) ++o;
    }
    wPrev = w;
    bPrev = peaks;

    // Usable peaks that the series in w leave unexplained: nm = 20, peaks = 22 and o = 14 give u =
    // 12, so 8 are explained.
    std::int32_t u = nm - peaks + o;
    if (u < 0) {
      tessolin::errorReporter().report(kArrayBoundMessage, context.job, __LINE__, __FILE__, u);
      u = 0;
    }

    std::int32_t selectedCount = 0;
    for (std::int32_t j = 0; j < scored; ++j) {
      if ((sig & (std::uint64_t{1} << j)) == 0) continue;
      const std::int32_t c = counts[static_cast<std::size_t>(j)];
      // The tables cover maxIons trials; more counted fragments than that
      // are read at the table's edge rather than past it.
      const std::int32_t trials = std::min(c + u, tables.maxIons);
      // Each series is tried against its own matches plus the unexplained peaks, leaving out peaks
      // that only other series explain.
      const double p = tables.ionScore(trials, std::min(c, trials));
      if (p > kMinSeriesScore) selected[selectedCount++] = {j, c, p};
    }
    if (selectedCount == 0) continue;

    const std::int32_t explained = nm - u;
    if (explained <= 0) return 0.0;
    // Raises the chance probability by the ratio of usable to explained peaks: 20 usable, 8
    // explained and a probability of 0.06 give 0.15.
    const double fraction = nm * tables.matchProbability / explained;
    if (fraction >= 1.0 || fraction <= 0.0) return 0.0;

    // A penalty while less than the total intensity is matched: half of it costs about 3 points.
    const double intensityTerm =
        t > 0.0 && totalIntensity > 0.0 ? 10.0 * std::log10(t / totalIntensity) : 0.0;
    // A mass of 1500 gives ceil(13.51) = 14, so a 12-residue peptide is scored with n = 14.
    const auto byMass = static_cast<std::int32_t>(std::ceil(query.mr / kResiduesPerDalton));
    const std::int32_t n = std::min(std::max(length, byMass), tables.maxIons);
    const RankBinomial binomial(tables, n, fraction);
    // A rank below the minimum may still report when the next one adds no usable peak, because the
    // loop ends there.
    const bool mayReport =
        m + 1 >= context.minPeakIteration ||
        (m < kRankCount - 1 && area.usablePeaksThroughRank[static_cast<std::size_t>(m + 1)] == nm);
    const RankEvaluation eval{
        binomial, intensityTerm, mayReport, query.rankCounts[static_cast<std::size_t>(m)], sig, t};

    if (selectedCount == 1) {
      const SelectedSeries& only = selected[0];
      // The same formula searchCombinations applies to a set of one series, without the position
      // lists.
      const double score = (binomial(only.count) + only.probabilityScore) * 0.5 + intensityTerm;
      best.offer(score, eval, only.count, std::uint64_t{1} << only.column);
    } else {
      searchCombinations(area, selected, selectedCount, m,
                         std::min(length, CIonScoreWorkArea::kMaxLength), eval, best);
    }
  }
  return best.value();
}

// Uses the thread's own work area, which must exist in temps before the call.
double computeIonScore(const IonScoreContext& context, CThreadLocalTemps& temps,
                       const IonScoreQuery& query, std::int32_t length, ionMatchSummary& summary,
                       std::int32_t startRank, double totalIntensity) {
  return computeIonScore(context, *temps.ionWorkArea, query, length, summary, startRank,
                         totalIntensity);
}

}  // namespace korvex
