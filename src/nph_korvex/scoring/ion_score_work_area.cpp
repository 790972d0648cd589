/*
 * Matches the fragment masses of one arrangement against a query's peak windows, and keeps match
 * counts, matched intensity, series masks per peak and one owner per window. Counted matches feed
 * the significance test; owners are then moved to better-ranked windows and turned into series
 * masks per position. init prepares the buffers and settings for a query, while resetCounts undoes
 * one arrangement. Clearing walks only noted indices, so code that writes an owner or a peak mask
 * must note the index as well, or stale data reaches the next arrangement.
 */
#include "nph_korvex/scoring/ion_score_work_area.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "nph_korvex/scoring/fragment_series.h"

namespace korvex {

CIonScoreWorkArea::CIonScoreWorkArea(const IonScoreContext& context,
                                     const FragmentMasses& component)
    : m_context(&context), m_component(&component) {}

// Buffers grow but never shrink: a table dimension of 100 with 300 windows needs max(100, 301,
// 256) = 301. Owners left by an earlier query are not freed here unless the arrays grow, so
// resetCounts must still follow.
void CIonScoreWorkArea::init(std::int32_t tableDimension, const IonScoreQuery& query) {
  // The position lists hold up to one entry per peptide bond, the peak
  // arrays one per window: size them for both whatever the tables say.
  const std::int32_t needed =
      std::max({tableDimension, query.windowCount + 1, static_cast<std::int32_t>(kLadderSize)});
  if (needed > m_dimension) {
    m_dimension = needed;
    m_listSize = static_cast<std::size_t>(needed);
    peakSeriesMask.assign(m_listSize, 0);
    // The scan for a free record in matchCountedFragment has no bound check; it relies on a free
    // record past the last window.
    peakOwner.assign(m_listSize + 1, PeakOwner{});
    positionLists = std::make_unique_for_overwrite<std::uint64_t[]>(m_listSize * kSeriesColumns);
    // Sizing also forgets the noted indices, which is right only because the arrays were refilled
    // just above.
    m_taken.size(m_listSize + 1);
    m_marked.size(m_listSize);
    m_excluded.size(m_listSize + 1);
  }
  m_windowCount = query.windowCount;

  terminalOffset = -m_component->electron;
  if (query.charge < 0) terminalOffset -= 2 * m_component->hydrogen;

  const IonSeriesColumns& series = m_context->series(query);
  m_nAmmoniaLoss = series.hasAmmoniaLossSeries;
  m_nWaterLoss = series.hasWaterLossSeries;
  m_cAmmoniaLoss = series.hasYAmmoniaLoss;
  m_cWaterLoss = series.hasYWaterLoss;

  const InstrumentRuleFlags& rules = m_context->rules(query);
  // A charge of 2 needs rule 2, while a charge of 3 or more is satisfied by either rule; negative
  // charges give 0.
  doublyCharged = (rules.on(2) && query.charge >= 2) || (rules.on(3) && query.charge >= 3) ? 1 : 0;

  for (int m = 0; m < kRankCount; ++m) usablePeaksThroughRank[m] = query.rankCounts[m].all;
  exclusionsApplied = 0;
  // Exclusions last for a whole query, so they are lifted here and not in resetCounts, which runs
  // between arrangements.
  m_excluded.clear([&](std::size_t i) { peakOwner[i].usable = 1; },
                   [&] {
                     for (PeakOwner& owner : peakOwner) owner.usable = 1;
                   });
}

void CIonScoreWorkArea::resetCounts(const IonScoreQuery& query, std::int32_t windowCount) {
  companionSeries = ~std::uint64_t{0};
  matchedIntensityByRank.fill(0.0);
  // Only the ranks counted into since the last reset hold counts.
  const std::int32_t scored =
      std::clamp(std::max(m_context->series(query).primaryCount, m_countedColumns), 0,
                 kSeriesColumns);
  // Cleared four counts to a store: a fill of a few dozen bytes compiles to a
  // string instruction whose start-up costs more than the stores, and this
  // runs for every arrangement scored. The counts past `scored` are zero
  // already, so a last store reaching past it changes nothing.
  static_assert(kSeriesColumns % 4 == 0);
  // Each pass takes the lowest set bit and then drops it, so 0b1100 clears rows 2 and 3 only.
  for (std::uint32_t rows = m_countedRows; rows != 0; rows &= rows - 1) {
    std::int32_t* row = matchCounts[static_cast<std::size_t>(std::countr_zero(rows))].data();
    for (std::int32_t column = 0; column < scored; column += 4) {
      std::memset(row + column, 0, 4 * sizeof(std::int32_t));
    }
  }
  m_countedRows = 0;
  m_countedColumns = 0;
  const auto count = static_cast<std::size_t>(std::min(windowCount, m_dimension));
  m_marked.clear([&](std::size_t peak) { peakSeriesMask[peak] = 0; },
                 [&] { std::fill(peakSeriesMask.begin(), peakSeriesMask.end(), 0); });
  // Resetting the mass alone frees a record; its old position and column stay behind and must not
  // be read before isFree is checked.
  m_taken.clear([&](std::size_t window) { peakOwner[window].mass = kNoFragmentMass; },
                [&] {
                  for (PeakOwner& owner : peakOwner) owner.mass = kNoFragmentMass;
                });
  m_windowCount = static_cast<std::int32_t>(count);
}

// The mass may fall inside several overlapping windows. Each adds to the peak masks, only the
// first can be owned, and the fragment is counted once, at the lowest level seen: windows of
// levels 3 and 1 give one count in row 1. Positions outside 1 to length - 1 are matched but not
// counted.
void CIonScoreWorkArea::matchCountedFragment(const SelectedPeak* windows, std::int32_t& cursor,
                                             std::uint32_t mass, std::int32_t column,
                                             std::uint32_t sideMask, std::int32_t position,
                                             std::int32_t length) {
  int minRank = kRankCount;
  bool first = true;
  for (; windowLower(windows[cursor]) < mass; ++cursor) {
    const SelectedPeak& window = windows[cursor];
    // A zero lower bound ends the list; it is below any nonzero mass, so the loop condition alone
    // would run on.
    if (windowLower(window) == 0) break;
    PeakOwner& here = peakOwner[static_cast<std::size_t>(cursor)];
    if ((windowSides(window) & sideMask) == 0 || mass >= windowUpper(window) || here.usable == 0) {
      continue;
    }
    if (first) {
      first = false;
      // The lighter fragment keeps a contested window, and one that meets a lighter or equal owner
      // takes no window at all. Free records pass this test because kNoFragmentMass compares above
      // real masses.
      if (here.mass > mass) {
        if (!here.isFree()) {
          // Push the occupants up one window each, as far as the first free
          // record, keeping only those that still fall inside their new
          // window.
          auto free = static_cast<std::size_t>(cursor);
          while (!peakOwner[free].isFree()) ++free;
          // With no free window left, the shift starts at the last window, whose occupant can be
          // overwritten by a lighter one.
          if (free >= static_cast<std::size_t>(m_windowCount)) free = m_windowCount - 1;
          // Going down from the free record copies each occupant before its own record is reused.
          // With windows 4 and 5 taken and 6 free, 5 moves to 6, then 4 to 5, and the new fragment
          // gets 4. An occupant that does not fit its new window is dropped.
          for (std::size_t k = free; k > static_cast<std::size_t>(cursor); --k) {
            const PeakOwner& below = peakOwner[k - 1];
            PeakOwner& target = peakOwner[k];
            if (below.mass > windowLower(windows[k]) && below.mass < windowUpper(windows[k]) &&
                below.mass < target.mass && target.usable != 0) {
              target.mass = below.mass;
              target.position = below.position;
              target.column = below.column;
              takeWindow(k);
            }
            peakOwner[k - 1].mass = kNoFragmentMass;
          }
        }
        here.mass = mass;
        here.position = static_cast<std::int16_t>(position);
        here.column = column;
        takeWindow(static_cast<std::size_t>(cursor));
      }
    }
    if (position > 0 && position < length) minRank = std::min<int>(minRank, window.level);
    std::uint64_t& peakMask = peakSeriesMask[windowPeak(window)];
    // The mask doubles as the flag that this peak's intensity is already summed, so it must be
    // tested before the column's bit is set.
    if (peakMask == 0) {
      matchedIntensityByRank[window.level] += window.intensity;
      markPeak(windowPeak(window));
    }
    peakMask |= std::uint64_t{1} << column;
  }
  if (minRank < kRankCount) {
    ++matchCounts[minRank][column];
    m_countedRows |= 1u << minRank;
    m_countedColumns = std::max(m_countedColumns, column + 1);
  }
}

// Uses the same window tests as the counted form but leaves counts and owners alone, so the second
// phase cannot change which series were found significant. It adds intensity only for peaks that
// no earlier fragment matched.
void CIonScoreWorkArea::matchUncountedFragment(const SelectedPeak* windows, std::int32_t& cursor,
                                               std::uint32_t mass, std::int32_t column,
                                               std::uint32_t sideMask) {
  for (; windowLower(windows[cursor]) < mass; ++cursor) {
    const SelectedPeak& window = windows[cursor];
    if (windowLower(window) == 0) break;
    if ((windowSides(window) & sideMask) == 0 || mass >= windowUpper(window) ||
        peakOwner[static_cast<std::size_t>(cursor)].usable == 0) {
      continue;
    }
    std::uint64_t& peakMask = peakSeriesMask[windowPeak(window)];
    if (peakMask == 0) {
      matchedIntensityByRank[window.level] += window.intensity;
      markPeak(windowPeak(window));
    }
    peakMask |= std::uint64_t{1} << column;
  }
}

// The counts made cumulative over the ranks, and the columns that reach a
// rank's threshold.
std::uint64_t CIonScoreWorkArea::cumulateCounts(std::int32_t columns) {
  // The ranks before the first one counted into hold no counts: their sums
  // are 0, whether 0 reaches one of their thresholds is the same for every
  // column, and the walk starts after them.
  const int first = m_countedRows == 0 ? kRankCount : std::countr_zero(m_countedRows);
  bool zeroReaches = false;
  for (int m = 0; m < first; ++m) {
    zeroReaches = zeroReaches || m_rankThreshold[static_cast<std::size_t>(m)] <= 0;
  }
  if (first < kRankCount) {
    // A count carries into every rank after its own.
    m_countedRows = ~((1u << first) - 1) & ((1u << kRankCount) - 1);
    m_countedColumns = std::max(m_countedColumns, columns);
  }
  std::uint64_t significant = 0;
  // Counts of 1, 0, 2 over three ranks become 1, 1, 3; against thresholds 2, 2, 3 the column is
  // significant through the last rank. The sums replace the counts, so a second call without a
  // reset would add them up again.
  for (std::int32_t j = 0; j < columns; ++j) {
    std::int32_t sum = 0;
    bool reaches = zeroReaches;
    for (int m = first; m < kRankCount; ++m) {
      sum += matchCounts[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)];
      matchCounts[static_cast<std::size_t>(m)][static_cast<std::size_t>(j)] = sum;
      reaches |= sum >= m_rankThreshold[static_cast<std::size_t>(m)];
    }
    if (reaches) significant |= std::uint64_t{1} << j;
  }
  return significant;
}

// Call once per arrangement, after all counted fragments. A false result leaves companionSeries at
// 0.
bool CIonScoreWorkArea::findSignificantSeries(const IonScoreQuery& query) {
  companionSeries = 0;
  const IonSeriesColumns& series = m_context->series(query);
  const IonScoreTables& tables = *m_context->tables;
  // The ranks' thresholds change only with the usable peaks (per query and
  // its exclusions), not per arrangement.
  if (tables.minSignificantMatches != m_thresholdTable || tables.maxIons != m_thresholdMaxIons ||
      usablePeaksThroughRank != m_thresholdsFor) {
    for (int m = 0; m < kRankCount; ++m) {
      // Peak counts above maxIons share the last entry: with maxIons 100, 140 usable peaks read
      // index 100.
      m_rankThreshold[m] = tables.minSignificantMatches[std::clamp(usablePeaksThroughRank[m], 0,
                                                                   tables.maxIons)];
    }
    // The table is recognised by its address, so its contents must not be rewritten in place while
    // this area is in use.
    m_thresholdTable = tables.minSignificantMatches;
    m_thresholdMaxIons = tables.maxIons;
    m_thresholdsFor = usablePeaksThroughRank;
  }
  const std::uint64_t significant = cumulateCounts(series.primaryCount);
  if (significant == 0) return false;
  companionSeries = companionsOfTriggers(series, significant);
  return true;
}

// Moves owners up to free windows of strictly lower level, so that they enter the position table
// from an earlier rank. An owner at level 3 can hop to a level 2 window and on to a level 0 one,
// freeing both it leaves. Walking from the top down lets lower owners use windows freed above
// them.
void CIonScoreWorkArea::resolvePeakOwners(const IonScoreQuery& query) {
  const SelectedPeak* windows = query.peakWindows;
  const std::int32_t count = std::min(query.windowCount, m_windowCount);
  for (std::int32_t i = count - 2; i >= 0; --i) {
    if (peakOwner[static_cast<std::size_t>(i)].isFree()) continue;
    std::int32_t at = i;
    int rank = windows[i].level;
    // The mass is copied because the first hop marks this record free, while the loop still needs
    // the value.
    const std::uint32_t mass = peakOwner[static_cast<std::size_t>(i)].mass;
    for (std::int32_t k = i + 1; k < count && windowLower(windows[k]) < mass; ++k) {
      PeakOwner& target = peakOwner[static_cast<std::size_t>(k)];
      if (target.isFree() && target.usable != 0 && windows[k].level < rank) {
        PeakOwner& from = peakOwner[static_cast<std::size_t>(at)];
        target.mass = from.mass;
        target.position = from.position;
        target.column = from.column;
        from.mass = kNoFragmentMass;
        takeWindow(static_cast<std::size_t>(k));
        at = k;
        rank = windows[k].level;
      }
    }
  }
}

// An owner in a window of level 1, at position 7 and column 3, sets bit 3 at position 7 in row 1
// and every later row. Run it after resolvePeakOwners, since the window's level decides the first
// row.
void CIonScoreWorkArea::buildPositionTable(const IonScoreQuery& query, std::int32_t length) {
  const auto last = static_cast<std::size_t>(std::clamp(length, 0, kMaxLength));
  // Only positions 0 to length are cleared; entries beyond them may be left from a longer peptide.
  for (auto& row : seriesAtPosition) std::fill(row.begin(), row.begin() + last + 1, 0);
  const std::int32_t count = std::min(query.windowCount, m_windowCount);
  for (std::int32_t i = 0; i < count; ++i) {
    const PeakOwner& owner = peakOwner[static_cast<std::size_t>(i)];
    const int rank = query.peakWindows[i].level;
    if (owner.isFree() || rank >= kRankCount) continue;
    if (owner.position < 0 || owner.position >= kLadderSize) continue;
    const std::uint64_t bit = std::uint64_t{1} << owner.column;
    for (int m = rank; m < kRankCount; ++m) {
      seriesAtPosition[m][static_cast<std::size_t>(owner.position)] |= bit;
    }
  }
}

}  // namespace korvex
