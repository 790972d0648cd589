/*
 * Matches the secondary fragments of one peptide against one query's peak windows: immonium,
 * internal and side-chain ions, the modification-loss forms and the water and ammonia companions.
 * The four entry points at the end differ in the flags and tables they put into a SecondaryRun,
 * whose run() then goes through the kinds in a fixed order. Masses come from the N- and C-terminal
 * ladders and cumulative loss arrays of the thread's work area, which must be filled for this
 * peptide beforehand. Matches are written back into that same work area, and all of them go
 * through the uncounted path.
 */
#include "nph_korvex/scoring/secondary_series.h"

#include <algorithm>
#include <string_view>

#include "nph_korvex/mods/mod_alternatives.h"
#include "nph_korvex/scoring/fragment_ion_masses.h"

namespace korvex {

namespace {

// The b and y series values serve as side masks for all fragments matched here, whatever their own
// series; internal fragments go under the C side, immonium ions under the N side.
constexpr auto kNSide = static_cast<std::uint32_t>(kSeriesB);
constexpr auto kCSide = static_cast<std::uint32_t>(kSeriesY);

// The main combination's loss of an N-terminal fragment through residue k
// and of a C-terminal fragment from ladder index k.
std::uint32_t lossN(const CIonScoreWorkArea& area, std::int32_t k) {
  // nLoss is cumulative from the N terminus, so below the first loss position nothing has been
  // lost and the array is not read. With lossFirstPos 3, k = 2 gives 0 and k = 3 gives nLoss[3].
  return k >= area.lossFirstPos
             ? static_cast<std::uint32_t>(area.nLoss[static_cast<std::size_t>(k)])
             : 0u;
}
std::uint32_t lossC(const CIonScoreWorkArea& area, std::int32_t k) {
  // Ladder index k counts the residues in front of the fragment, so the fragment begins at residue
  // k + 1. It still holds the last loss site while k + 1 <= lossLastPos, hence the strict
  // comparison.
  return k < area.lossLastPos ? static_cast<std::uint32_t>(area.cLoss[static_cast<std::size_t>(k)])
                              : 0u;
}
// The cumulative loss before residue i, as the per-residue differences use it.
std::uint32_t lossBefore(const CIonScoreWorkArea& area, std::int32_t i) {
  // Equals lossN at i - 1: the strict comparison keeps the index i - 1 from falling below
  // lossFirstPos. With lossFirstPos 3, i = 3 gives 0 and i = 4 gives nLoss[3].
  return i > area.lossFirstPos
             ? static_cast<std::uint32_t>(area.nLoss[static_cast<std::size_t>(i - 1)])
             : 0u;
}

// The modification-loss forms: id, main series, singly and doubly offsets.
struct LossForm {
  int id;
  int mainId;
  bool nSide;
  bool innerOnly;  // c and x stop one short of the whole peptide
  bool fromOne;    // x stops at ladder index 1
};

// Each row has its doubly charged counterpart at the same place in the next table, with an id one
// higher, for example 34 and 35. The order of the rows is the order in which the forms are
// matched.
constexpr LossForm kSinglyLossForms[] = {
    {34, series::kA, true, false, false},   {36, series::kB, true, false, false},
    {40, series::kC, true, true, false},    {42, series::kX, false, false, true},
    {38, series::kY, false, false, false},  {44, series::kZ, false, false, false},
    {46, series::kZ1, false, false, false}, {50, series::kZ2p, false, false, false},
};
constexpr LossForm kDoublyLossForms[] = {
    {35, series::kA2, true, false, false},   {37, series::kB2, true, false, false},
    {41, series::kC2, true, true, false},    {43, series::kX2, false, false, true},
    {39, series::kY2, false, false, false},  {45, series::kZ2, false, false, false},
    {47, series::kZ12, false, false, false}, {51, series::kZ2p2, false, false, false},
};

// The arguments of one call, held by reference or plain pointer, so a run must not outlive the
// call that builds it. Null lossFlags let every companion position through, null positionMaps give
// the loss forms their ranges from the loss positions, and null alternatives skip the loss forms.
struct SecondaryRun {
  const IonScoreContext& context;
  const FragmentMasses& component;
  CThreadLocalTemps& temps;
  const char* residues;
  const IonScoreQuery& query;
  std::int32_t length;
  bool withLosses;
  bool mapped;
  const LadderLossFlags* lossFlags;
  const LadderPositionMaps* positionMaps;
  CModAlternatives* alternatives;

  CIonScoreWorkArea& area() const { return *temps.ionWorkArea; }

  // Fills the part of the step that companions and loss forms share. The side selects ladder, loss
  // array and mask together, so they cannot disagree; the offset is the same kind for both
  // charges, and singly tells the matcher which charge to form.
  LadderFragmentStep step(int id, bool nSide, bool singly, std::uint32_t offset) const {
    LadderFragmentStep s;
    s.area = temps.ionWorkArea.get();
    s.temps = &temps;
    s.query = &query;
    s.withLosses = withLosses;
    s.positionMaps = mapped ? positionMaps : nullptr;
    s.nSide = nSide;
    s.lossArray = nSide ? area().nLoss.data() : area().cLoss.data();
    s.singly = singly;
    s.addOffset = true;
    s.ladder = nSide ? area().nTermLadder.data() : area().cTermLadder.data();
    s.offset = offset;
    s.length = length;
    s.seriesId = id;
    s.column = context.series(query).column(id);
    s.sideMask = nSide ? kNSide : kCSide;
    s.counted = false;
    return s;
  }

  // Tests the series' bit for this query in the work area's companionSeries, which must therefore
  // be set before the run; the loss forms are gated by the same word as the companions.
  bool enabled(int id) const {
    return (area().companionSeries & context.series(query).bit(id)) != 0;
  }

  void companions(bool doubly) const {
    const InstrumentRuleFlags& rules = context.rules(query);
    const IonOffsets offsets = IonOffsets::from(component);
    CIonScoreWorkArea& a = area();
    // A local copy, because the order may be changed below while the tables are shared constants.
    // The loop visits all six places, so each table has to fill them.
    CompanionSeries order[6];
    if (doubly) {
      std::copy(std::begin(kDoublyChargedCompanions), std::end(kDoublyChargedCompanions), order);
      // With losses the doubly charged y companions run y0++ first.
      if (withLosses) std::swap(order[4], order[5]);
    } else {
      std::copy(std::begin(kSinglyChargedCompanions), std::end(kSinglyChargedCompanions), order);
    }
    for (const CompanionSeries& c : order) {
      // A companion needs both its instrument rule and its series bit; either one missing skips it
      // before a step is built.
      if (!rules.on(c.rule) || !enabled(c.id)) continue;
      LadderFragmentStep s = step(c.id, c.nSide, !doubly, companionOffset(c.id, offsets));
      // With mapped ladders a start position alone does not decide, so the flags are asked per
      // position: column 0 for water, 1 for ammonia. For a water loss of an N-terminal fragment at
      // p = 4 that is nSide[4][0]. Without flags every position in the range passes.
      const auto allowed = [&](std::int32_t p) {
        if (!mapped || lossFlags == nullptr) return true;
        const auto& half = c.nSide ? lossFlags->nSide : lossFlags->cSide;
        return half[static_cast<std::size_t>(p)][c.water ? 0 : 1] != 0;
      };
      // N-terminal fragments grow with i, so once the residue that can lose water or ammonia is
      // inside, all longer ones qualify too. C-terminal fragments grow as the index falls, so that
      // loop runs downwards. The clamps keep both loops within 0 to length.
      if (c.nSide) {
        const std::int32_t from = c.water ? a.waterLossFromN : a.ammoniaLossFromN;
        for (std::int32_t i = std::max(from, 0); i <= length; ++i) {
          if (allowed(i)) matchLadderFragment(s, i);
        }
      } else {
        const std::int32_t from = c.water ? a.waterLossFromC : a.ammoniaLossFromC;
        for (std::int32_t j = std::min(from, length); j >= 0; --j) {
          if (allowed(j)) matchLadderFragment(s, j);
        }
      }
    }
  }

  // One round of the loss forms for the current further combination;
  // whether some form a..z+1 had a non-empty range, and whether a fragment
  // used the further losses.
  void lossFormRound(bool doubly, bool& anyRange, bool& furtherUsed) const {
    const IonOffsets offsets = IonOffsets::from(component);
    CIonScoreWorkArea& a = area();
    const bool viaMaps = mapped && positionMaps != nullptr;
    for (const LossForm& f : doubly ? kDoublyLossForms : kSinglyLossForms) {
      if (!enabled(f.id)) continue;
      LadderFragmentStep s = step(f.id, f.nSide, !doubly, primaryOffset(f.mainId, offsets));
      s.furtherLossArray = f.nSide ? a.nAltLoss.data() : a.cAltLoss.data();
      // Must be set on each form's fresh step, along with the further loss array for its side,
      // since step() fills in neither.
      s.recordNever = true;
      std::int32_t from = 0;
      std::int32_t to = 0;
      if (f.nSide) {
        // Unmapped, fragments without a further loss are left out. With length 10, altLossFirstPos
        // 4 and altLossLastPos 7, N-terminal forms run from 4 to 10 (c to 9) and C-terminal ones
        // from 6 down to 0 (x to 1). Through the maps the ladder index does not tell which losses
        // a fragment holds, so the full range is tried.
        from = viaMaps ? 1 : std::max(1, a.altLossFirstPos);
        to = f.innerOnly ? length - 1 : length;
        for (std::int32_t i = from; i <= to; ++i) matchLadderFragment(s, i);
      } else {
        from = viaMaps ? length - 1 : std::min(length, a.altLossLastPos) - 1;
        to = f.fromOne ? 1 : 0;
        for (std::int32_t j = from; j >= to; --j) matchLadderFragment(s, j);
      }
      const bool nonEmpty = f.nSide ? from <= to : from >= to;
      // The forms with ids 50 and 51 do not count towards anyRange; lossForms asks about them
      // separately.
      if (nonEmpty && f.mainId != series::kZ2p && f.mainId != series::kZ2p2) anyRange = true;
      furtherUsed = furtherUsed || s.furtherLossUsed;
    }
  }

  void lossForms(bool doubly) const {
    if (alternatives == nullptr) return;
    const int z2 = doubly ? 51 : 50;
    // The singly and doubly charged passes share one CModAlternatives, so each pass has to start
    // again from the first further combination.
    alternatives->resetCounters();
    while (alternatives->furtherRemains()) {
      CIonScoreWorkArea& a = area();
      // Puts the current combination's losses and their positions into the work area, where
      // lossFormRound reads them; it must come before the round, and each round overwrites the
      // previous one's arrays.
      alternatives->applyCurrent(false, a.nAltLoss.data(), a.cAltLoss.data(), a.altLossFirstPos,
                                 a.altLossLastPos);
      bool anyRange = false;
      bool furtherUsed = false;
      lossFormRound(doubly, anyRange, furtherUsed);
      // Two early ends. Through the maps, a round in which no fragment used the further losses
      // stops the walk. Otherwise it stops when no form from a to z+1 had a position to try,
      // unless form 50 (or 51 when doubly charged) is enabled, which keeps the rounds going.
      if (mapped && positionMaps != nullptr && !furtherUsed) break;
      if (!anyRange && !enabled(z2)) break;
      alternatives->increment(false);
    }
  }

  void run() const {
    const IonSeriesColumns& columns = context.series(query);
    const InstrumentRuleFlags& rules = context.rules(query);
    const IonOffsets offsets = IonOffsets::from(component);
    // Each kind is gated by its instrument rule; the immonium rule is tested inside the function
    // itself. The kinds write to the same work area one after another, so their order is part of
    // the result.
    matchImmoniumIons(withLosses, columns, length, temps, component, offsets, query, residues);
    if (rules.on(17)) {
      matchInternalFragments(withLosses, columns.column(series::kInternalYb), length, temps,
                             offsets.h, rules, query);
    }
    // Same position pairs as the yb fragments, with the offset lowered by CO and a column of its
    // own.
    if (rules.on(18)) {
      matchInternalFragments(withLosses, columns.column(series::kInternalYa), length, temps,
                             offsets.hMinusCo, rules, query);
    }
    if (rules.on(22)) {
      matchSideChainIons(withLosses, true, columns, length, residues, component, temps, query);
    }
    if (rules.on(23)) matchVIons(withLosses, columns, length, residues, temps, query, component);
    if (rules.on(24)) {
      matchSideChainIons(withLosses, false, columns, length, residues, component, temps, query);
    }
    if (withLosses) lossForms(false);
    companions(false);
    // Only loss forms and companions have a doubly charged round; the immonium, internal and
    // side-chain ions above are matched once.
    if (area().doublyCharged != 0) {
      if (withLosses) lossForms(true);
      companions(true);
    }
  }
};

}  // namespace

void matchImmoniumIons(bool withLosses, const IonSeriesColumns& columns, std::int32_t length,
                       CThreadLocalTemps& temps, const FragmentMasses& component,
                       const IonOffsets& offsets, const IonScoreQuery& query,
                       const char* residues) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  // The rules come from the context attached to the work area, not from an argument, so that
  // context must already be set.
  if (!area.context().rules(query).on(4)) return;
  const std::int32_t column = columns.column(series::kImmonium);
  for (std::int32_t i = 1; i <= length; ++i) {
    std::uint32_t loss = 0;
    if (withLosses && i >= area.lossFirstPos && i <= area.lossLastPos) {
      // The difference of two cumulative values is this residue's own loss. With lossFirstPos 3
      // and nLoss 80, 80, 178 at positions 3, 4 and 5, the residues lose 80, 0 and 98.
      loss =
          static_cast<std::uint32_t>(area.nLoss[static_cast<std::size_t>(i)]) - lossBefore(area, i);
    }
    // The residue's letter mass: a variable modification's delta is not in it.
    const std::uint32_t mz = immoniumIonMass(component.residue(residues[i - 1]), offsets, loss);
    lookupUncounted(area, query, mz, column, kNSide);
  }
}

namespace {

// Every pair of positions: with or without losses made at compile time, and
// the ladder and the query's bin index read once, since the matches write
// the work area and the compiler would read them again after each.
template <bool kWithLosses>
void runInternalFragments(std::int32_t column, std::int32_t length, CIonScoreWorkArea& area,
                          std::uint32_t offset, const InstrumentRuleFlags& rules,
                          const IonScoreQuery& query) {
  const auto low = static_cast<std::uint32_t>(rules.minInternalMass);
  const auto high = static_cast<std::uint32_t>(rules.maxInternalMass);
  const std::uint32_t* ladder = area.nTermLadder.data();
  const WindowLookup lookup(query);
  // Positions 1 and length are left out, since a fragment touching either end is not internal.
  // Length 5 gives six pairs, from (2,2) to (4,4); a length below 3 gives none.
  for (std::int32_t i = 2; i <= length - 1; ++i) {
    const std::uint32_t lossBeforeI = kWithLosses ? lossBefore(area, i) : 0u;
    for (std::int32_t j = i; j <= length - 1; ++j) {
      std::uint32_t loss = 0;
      // Loss through j minus loss before i leaves what residues i to j lose.
      if constexpr (kWithLosses) loss = lossN(area, j) - lossBeforeI;
      const std::uint32_t mz = internalIonMass(ladder, i, j, offset, loss);
      // The mass grows with j, so a fragment that is too light may be followed by a fitting one,
      // while one that is too heavy ends the row for this i.
      if (mz < low) continue;
      if (mz > high) break;
      std::int32_t cursor = lookup.first(mz);
      // A negative cursor means that no peak window of the query can take this mass.
      if (cursor < 0) continue;
      area.matchUncountedFragment(lookup.windows(), cursor, mz, column, kCSide);
    }
  }
}

}  // namespace

void matchInternalFragments(bool withLosses, std::int32_t column, std::int32_t length,
                            CThreadLocalTemps& temps, std::uint32_t offset,
                            const InstrumentRuleFlags& rules, const IonScoreQuery& query) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  // The choice is made once here, so the loop over all pairs carries no test for losses.
  if (withLosses) {
    runInternalFragments<true>(column, length, area, offset, rules, query);
  } else {
    runInternalFragments<false>(column, length, area, offset, rules, query);
  }
}

void matchSideChainIons(bool withLosses, bool nSide, const IonSeriesColumns& columns,
                        std::int32_t length, const char* residues, const FragmentMasses& component,
                        CThreadLocalTemps& temps, const IonScoreQuery& query) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  const SideChainOffsets side(component);
  const IonOffsets offsets = IonOffsets::from(component);
  const auto lookUp = [&](const SideChainIon* ions, int count, std::uint32_t sideMask) {
    for (int k = 0; k < count; ++k) {
      lookupUncounted(area, query, ions[k].mass, columns.column(ions[k].seriesId), sideMask);
    }
  };
  // Room for two ions per residue, the most sideChainIons may write. It fills the array and
  // returns the count while the arguments are evaluated, before lookUp reads them.
  SideChainIon ions[2];
  if (nSide) {
    for (std::int32_t i = 1; i <= length; ++i) {
      // The ladder is read one residue short, because residue i contributes only part of its side
      // chain, which sideChainIons adds by letter. The loss is still taken through i, so a loss on
      // that residue is included.
      const std::uint32_t base = dIonBase(area.nTermLadder[static_cast<std::size_t>(i - 1)],
                                          offsets, withLosses ? lossN(area, i) : 0u);
      lookUp(ions, sideChainIons(true, residues[i - 1], base, side, ions), kNSide);
    }
    return;
  }
  for (std::int32_t j = length - 1; j >= 0; --j) {
    // Mirror of the N-terminal case: residues[j] is the fragment's first residue, so the ladder
    // starts behind it at j + 1 while the loss is taken from j. At j = length - 1 this reads
    // cTermLadder[length], which must exist.
    const std::uint32_t base = wIonBase(area.cTermLadder[static_cast<std::size_t>(j + 1)], offsets,
                                        withLosses ? lossC(area, j) : 0u);
    lookUp(ions, sideChainIons(false, residues[j], base, side, ions), kCSide);
  }
}

void matchVIons(bool withLosses, const IonSeriesColumns& columns, std::int32_t length,
                const char* residues, CThreadLocalTemps& temps, const IonScoreQuery& query,
                const FragmentMasses& component) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  const SideChainOffsets side(component);
  const IonOffsets offsets = IonOffsets::from(component);
  const std::int32_t column = columns.column(series::kV);
  for (std::int32_t j = length - 1; j >= 0; --j) {
    // Skipped residues leave no gap in the sums, as each mass is taken from the ladder afresh and
    // nothing is carried from one j to the next.
    if (!givesVIon(residues[j])) continue;
    const std::uint32_t mz = vIonMass(area.cTermLadder[static_cast<std::size_t>(j + 1)], offsets,
                                      side, withLosses ? lossC(area, j) : 0u);
    lookupUncounted(area, query, mz, column, kCSide);
  }
}

// Plain ladders without losses: every table stays null, so companions are limited by their start
// positions alone and no loss forms are tried.
void matchSecondarySeries(const IonScoreContext& context, const FragmentMasses& component,
                          CThreadLocalTemps& temps, const char* residues,
                          const IonScoreQuery& query, std::int32_t length) {
  SecondaryRun{context, component, temps,   residues, query,  length,
               false,   false,     nullptr, nullptr,  nullptr}
      .run();
}

void matchSecondarySeriesMapped(const IonScoreContext& context, const FragmentMasses& component,
                                CThreadLocalTemps& temps, const char* residues,
                                const IonScoreQuery& query, std::int32_t length,
                                const LadderLossFlags* lossFlags) {
  // No position maps are needed here: without losses the loss forms do not run, and companions are
  // filtered by lossFlags.
  SecondaryRun{context, component, temps,     residues, query,  length,
               false,   true,      lossFlags, nullptr,  nullptr}
      .run();
}

void matchSecondarySeriesWithLosses(const IonScoreContext& context, const FragmentMasses& component,
                                    CThreadLocalTemps& temps, const char* residues,
                                    const IonScoreQuery& query, std::int32_t length,
                                    CModAlternatives* alternatives) {
  // With null alternatives the main combination's losses are still subtracted; only the rounds
  // over further combinations are dropped.
  SecondaryRun{context, component, temps,   residues, query,       length,
               true,    false,     nullptr, nullptr,  alternatives}
      .run();
}

void matchSecondarySeriesMappedWithLosses(const IonScoreContext& context,
                                          const FragmentMasses& component, CThreadLocalTemps& temps,
                                          const char* residues, const IonScoreQuery& query,
                                          std::int32_t length, const LadderLossFlags* lossFlags,
                                          const LadderPositionMaps* positionMaps,
                                          CModAlternatives* alternatives) {
  SecondaryRun{context, component, temps,     residues,     query,       length,
               true,    true,      lossFlags, positionMaps, alternatives}
      .run();
}

}  // namespace korvex
