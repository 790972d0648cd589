/*
 * Turns the two mass ladders in the thread's work area into fragment masses, series by series, and
 * offers each mass to the counted matcher. The public entry points differ only in the flags and
 * map pointer they give runPrimaryLadder, which takes the switched-on series from a plan cached in
 * the work area. A series then runs either in a loop specialised at compile time or, when losses
 * must be read through position maps, through the shared matchLadderFragment step. The ladders,
 * loss arrays, loss onsets and terminal offset are only read here, so they must be filled for the
 * peptide beforehand.
 */
#include "nph_korvex/scoring/primary_series.h"

#include <iterator>

namespace korvex {

namespace {

// The plain variants: a straight loop per series with everything in
// registers, the same fragments, records and matches as the fragment step.
// The side and the charge are compile-time, and the work area's and the
// query's fields the loop reads are taken once: the counted matcher writes
// neither the ladders, the loss onsets nor the query.
// Whether the fragments are kept is compile-time too: a search keeps none,
// and the test per fragment was a fifth of the loop's work.
template <bool kWithLosses, bool kNSide, bool kSingly, bool kRecord>
void runStraightSeries(const PrimarySeries& s, CIonScoreWorkArea& area, CThreadLocalTemps& temps,
                       const IonScoreQuery& query, std::int32_t length, std::uint32_t offset,
                       std::int32_t column) {
  const std::uint32_t* ladder = kNSide ? area.nTermLadder.data() : area.cTermLadder.data();
  const std::int32_t* losses = kNSide ? area.nLoss.data() : area.cLoss.data();
  // The mask tells the matcher the side, not the series: every N-side series passes kSeriesB and
  // every C-side series kSeriesY.
  constexpr auto side = static_cast<std::uint32_t>(kNSide ? kSeriesB : kSeriesY);
  const WindowLookup lookup(query);
  // A query without a bin index matches no fragment.
  if (lookup.empty() && !kRecord) return;
  const std::int32_t lossFirst = area.lossFirstPos;
  const std::int32_t lossLast = area.lossLastPos;
  const std::int32_t terminalOffset = area.terminalOffset;
  const auto one = [&](std::int32_t p) __attribute__((always_inline)) {
    std::uint32_t loss = 0;
    if constexpr (kWithLosses) {
      // An N-side fragment holds residues 1..p, so it carries a loss from lossFirst onwards; a
      // C-side one holds p+1..length, so only while p is below lossLast. With both at 4, N-side p
      // = 4 has the loss, C-side p = 3 has it and p = 4 does not. Elsewhere the loss stays 0 and
      // the array is not read.
      if (kNSide ? p >= lossFirst : p < lossLast) loss = static_cast<std::uint32_t>(losses[p]);
    }
    const std::uint32_t mz = ladderIonMass(ladder[p], offset, loss, kSingly, terminalOffset);
    // The whole-peptide position is matched but not recorded unless the series is recordAlways.
    // The last argument is the residue count: at length 10, C-side index 7 is recorded as 3.
    // Recording comes before the lookup, so fragments that find no window are kept too.
    if (kRecord && (s.recordAlways || (kNSide ? p < length : p > 0))) {
      temps.addFragment(s.id, mz, static_cast<std::int32_t>(loss), kNSide ? p : length - p);
    }
    std::int32_t cursor = lookup.first(mz);
    if (cursor < 0) return;
    area.matchCountedFragment(lookup.windows(), cursor, mz, column, side, p, length);
  };
  if constexpr (kNSide) {
    // At length 10 this runs 1..9 for an innerOnly series and 1..10 otherwise.
    const std::int32_t last = s.innerOnly ? length - 1 : length;
    for (std::int32_t i = 1; i <= last; ++i) one(i);
  } else {
    // C-side index 0 is the whole peptide, which innerOnly leaves out. Counting down from length -
    // 1 starts with the one-residue fragment, so fragments grow in length as they do on the N
    // side.
    const std::int32_t last = s.innerOnly ? 1 : 0;
    for (std::int32_t j = length - 1; j >= last; --j) one(j);
  }
}

// The series switched on for the query, made again only when its rules,
// columns, mass group or fragment charge differ from the plan's.
const PrimaryLadderPlan& primaryPlanFor(CIonScoreWorkArea& area, const InstrumentRuleFlags& rules,
                                        const IonSeriesColumns& columns,
                                        const FragmentMasses& component) {
  PrimaryLadderPlan& plan = area.primaryPlan;
  // Rules, columns and masses are compared by address and only the charge setting by value. An
  // object changed in place at the same address does not cause a rebuild, so its contents must
  // stay fixed while the plan is in use.
  if (plan.rules == &rules && plan.columns == &columns && plan.component == &component &&
      plan.doublyCharged == area.doublyCharged) {
    return plan;
  }
  static_assert(std::size(kPrimarySeries) <= PrimaryLadderPlan::kMostSeries);
  const IonOffsets offsets = IonOffsets::from(component);
  plan.count = 0;
  for (std::size_t k = 0; k < std::size(kPrimarySeries); ++k) {
    const PrimarySeries& s = kPrimarySeries[k];
    // Doubly charged series are left out when the work area allows none, which is why
    // doublyCharged is part of the plan's key.
    if (!rules.on(s.rule) || (!s.singly && area.doublyCharged == 0)) continue;
    const auto at = static_cast<std::size_t>(plan.count++);
    // Accepted series are packed without gaps but keep the table's order, on which the choice
    // between competing fragments depends. The stored value is the index into kPrimarySeries, not
    // the series id.
    plan.series[at] = static_cast<std::uint8_t>(k);
    plan.offset[at] = primaryOffset(s.id, offsets);
    plan.column[at] = columns.column(s.id);
  }
  plan.rules = &rules;
  plan.columns = &columns;
  plan.component = &component;
  plan.doublyCharged = area.doublyCharged;
  return plan;
}

// Turns the series' side and charge, known only at run time, into template arguments. With the
// loss and recording choices this gives sixteen separate loops.
template <bool kWithLosses, bool kRecord>
void runStraightSeries(const PrimarySeries& s, CIonScoreWorkArea& area, CThreadLocalTemps& temps,
                       const IonScoreQuery& query, std::int32_t length, std::uint32_t offset,
                       std::int32_t column) {
  constexpr bool L = kWithLosses;
  constexpr bool R = kRecord;
  if (s.nSide) {
    if (s.singly) {
      runStraightSeries<L, true, true, R>(s, area, temps, query, length, offset, column);
    } else {
      runStraightSeries<L, true, false, R>(s, area, temps, query, length, offset, column);
    }
  } else if (s.singly) {
    runStraightSeries<L, false, true, R>(s, area, temps, query, length, offset, column);
  } else {
    runStraightSeries<L, false, false, R>(s, area, temps, query, length, offset, column);
  }
}

template <bool kWithLosses>
void runStraightSeries(const PrimarySeries& s, CIonScoreWorkArea& area, CThreadLocalTemps& temps,
                       const IonScoreQuery& query, std::int32_t length, std::uint32_t offset,
                       std::int32_t column) {
  // Read once per series, so the recording switch must not change while a series is running.
  if (temps.keepFragments) {
    runStraightSeries<kWithLosses, true>(s, area, temps, query, length, offset, column);
  } else {
    runStraightSeries<kWithLosses, false>(s, area, temps, query, length, offset, column);
  }
}

// Runs the planned series in order. The mapped flag alone changes nothing; only together with
// non-null positionMaps does it select the general step.
void runPrimaryLadder(const IonScoreContext& context, const FragmentMasses& component,
                      CThreadLocalTemps& temps, const IonScoreQuery& query, std::int32_t length,
                      bool withLosses, bool mapped, const LadderPositionMaps* positionMaps) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  const PrimaryLadderPlan& plan =
      primaryPlanFor(area, context.rules(query), context.series(query), component);

  // Fields common to all series are set once. Those left at their defaults mean no further loss
  // array, an added offset and counted matching.
  LadderFragmentStep step;
  step.area = &area;
  step.temps = &temps;
  step.query = &query;
  step.withLosses = withLosses;
  step.positionMaps = positionMaps;
  step.length = length;
  for (std::int32_t k = 0; k < plan.count; ++k) {
    const PrimarySeries& s = kPrimarySeries[plan.series[static_cast<std::size_t>(k)]];
    const std::uint32_t offset = plan.offset[static_cast<std::size_t>(k)];
    const std::int32_t column = plan.column[static_cast<std::size_t>(k)];
    // Without position maps a reordered ladder reads its losses by sorted
    // index, exactly as a plain one does: the straight loop serves both.
    if (!mapped || positionMaps == nullptr) {
      if (withLosses) {
        runStraightSeries<true>(s, area, temps, query, length, offset, column);
      } else {
        runStraightSeries<false>(s, area, temps, query, length, offset, column);
      }
      continue;
    }
    // The step is reused from series to series, so every field that depends on the series must be
    // set again here; one left out would carry over the previous series' value.
    step.nSide = s.nSide;
    step.singly = s.singly;
    step.ladder = s.nSide ? area.nTermLadder.data() : area.cTermLadder.data();
    step.lossArray = s.nSide ? area.nLoss.data() : area.cLoss.data();
    step.offset = offset;
    step.recordAlways = s.recordAlways;
    step.seriesId = s.id;
    step.column = column;
    step.sideMask = static_cast<std::uint32_t>(s.nSide ? kSeriesB : kSeriesY);
    if (s.nSide) {
      const std::int32_t last = s.innerOnly ? length - 1 : length;
      for (std::int32_t i = 1; i <= last; ++i) matchLadderFragment(step, i);
    } else {
      const std::int32_t last = s.innerOnly ? 1 : 0;
      for (std::int32_t j = length - 1; j >= last; --j) matchLadderFragment(step, j);
    }
  }
}

}  // namespace

// Offsets are unsigned and wrap modulo 2^32, so a negative one still works once added. With co =
// 28 the a offset is 4294967268, and adding it to a ladder entry of 100 gives 72.
std::uint32_t primaryOffset(int id, const IonOffsets& o) {
  switch (id) {
    case series::kA:
      return 0u - o.co;
    case series::kB:
      return 0;
    case series::kC:
      return o.nh3;
    case series::kX:
      return o.co;
    case series::kY:
      return o.twoH;
    case series::kZ:
      return o.twoHMinusNh3;
    case series::kZ1:
      return o.twoHMinusNh3 + o.h;
    case series::kZ2p:
      return o.twoHMinusNh3 + 2 * o.h;
    // From here on the offsets contain one more h than the singly charged form, for the second
    // proton: b goes from 0 to h, and y from twoH to threeH.
    case series::kA2:
      return o.hMinusCo;
    case series::kB2:
      return o.h;
    case series::kC2:
      return o.hPlusNh3;
    case series::kX2:
      return o.coPlusH;
    case series::kY2:
      return o.threeH;
    case series::kZ2:
      return o.threeHMinusNh3;
    case series::kZ12:
      return o.threeHMinusNh3 + o.h;
    case series::kZ2p2:
      return o.threeHMinusNh3 + 2 * o.h;
    // An unknown id gets the same offset as b, so the result cannot be used to detect a bad id.
    default:
      return 0;
  }
}

void matchPrimarySeries(const IonScoreContext& context, const FragmentMasses& component,
                        CThreadLocalTemps& temps, const IonScoreQuery& query, std::int32_t length) {
  runPrimaryLadder(context, component, temps, query, length, false, false, nullptr);
}

// Takes the same straight loop as matchPrimarySeries, because no maps are passed. Without losses,
// nothing has to be looked up by original position.
void matchPrimarySeriesMapped(const IonScoreContext& context, const FragmentMasses& component,
                              CThreadLocalTemps& temps, const IonScoreQuery& query,
                              std::int32_t length) {
  runPrimaryLadder(context, component, temps, query, length, false, true, nullptr);
}

void matchPrimarySeriesWithLosses(const IonScoreContext& context, const FragmentMasses& component,
                                  CThreadLocalTemps& temps, const IonScoreQuery& query,
                                  std::int32_t length) {
  runPrimaryLadder(context, component, temps, query, length, true, false, nullptr);
}

// The only entry point that can reach matchLadderFragment, and only with non-null maps, which
// translate each ladder position into the index of its loss.
void matchPrimarySeriesMappedWithLosses(const IonScoreContext& context,
                                        const FragmentMasses& component, CThreadLocalTemps& temps,
                                        const IonScoreQuery& query, std::int32_t length,
                                        const LadderPositionMaps* positionMaps) {
  runPrimaryLadder(context, component, temps, query, length, true, true, positionMaps);
}

}  // namespace korvex
