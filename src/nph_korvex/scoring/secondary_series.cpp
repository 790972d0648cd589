#include "nph_korvex/scoring/secondary_series.h"

#include <algorithm>
#include <string_view>

#include "nph_korvex/mods/mod_alternatives.h"

namespace korvex {

namespace {

constexpr auto kNSide = static_cast<std::uint32_t>(kSeriesB);
constexpr auto kCSide = static_cast<std::uint32_t>(kSeriesY);

// The side-chain compositions, as 32-bit sums of the group's integer masses.
struct SideChainOffsets {
  std::uint32_t c3h5no, c4h7no, c5h9no, c3h5no2, c2hno, c3h2o, c4h4o, c5h6o, c3h2o2;

  explicit SideChainOffsets(const FragmentMasses& m) {
    const auto u = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
    const std::int64_t h = m.hydrogen, c = m.carbon, n = m.nitrogen, o = m.oxygen;
    const std::int64_t base = 3 * c + 5 * h + n + o;
    c3h5no = u(base);
    c4h7no = u(base + c + 2 * h);
    c5h9no = u(base + 2 * c + 4 * h);
    c3h5no2 = u(base + o);
    c2hno = u(std::int64_t{m.carbonMonoxide} - 2 * h + c + m.ammonia);
    c3h2o = u(std::int64_t{m.water} + 3 * c);
    c4h4o = u(o + 4 * h + 4 * c);
    c5h6o = u(c + o + 4 * c + 6 * h);
    c3h2o2 = u(3 * c + 2 * o + 2 * h);
  }
};

// Residues by the side-chain ions they give (a letter outside a class
// gives none of that kind).
bool inClass(std::string_view letters, char r) { return letters.find(r) != std::string_view::npos; }
bool oneBranchClass(char r) { return inClass("CDEKLMNPQRS", r); }
bool betaBranchClass(char r) { return inClass("ITV", r); }
bool vCapable(char r) { return inClass("ACDEFHIKLMNPQRSTVWY", r); }

// The main combination's loss of an N-terminal fragment through residue k
// and of a C-terminal fragment from ladder index k.
std::uint32_t lossN(const CIonScoreWorkArea& area, std::int32_t k) {
  return k >= area.lossFirstPos
             ? static_cast<std::uint32_t>(area.nLoss[static_cast<std::size_t>(k)])
             : 0u;
}
std::uint32_t lossC(const CIonScoreWorkArea& area, std::int32_t k) {
  return k < area.lossLastPos ? static_cast<std::uint32_t>(area.cLoss[static_cast<std::size_t>(k)])
                              : 0u;
}
// The cumulative loss before residue i, as the per-residue differences use it.
std::uint32_t lossBefore(const CIonScoreWorkArea& area, std::int32_t i) {
  return i > area.lossFirstPos
             ? static_cast<std::uint32_t>(area.nLoss[static_cast<std::size_t>(i - 1)])
             : 0u;
}

// One companion series.
struct Companion {
  int id;
  int rule;
  bool water;  // loses water (else ammonia)
  bool nSide;
  // Doubly charged: the offset added before halving (singly: below).
  std::uint32_t IonOffsets::*offset;
};

constexpr Companion kSinglyCompanions[] = {
    {series::kA0, 7, true, true, nullptr},   {series::kAStar, 6, false, true, nullptr},
    {series::kB0, 10, true, true, nullptr},  {series::kBStar, 9, false, true, nullptr},
    {series::kY0, 15, true, false, nullptr}, {series::kYStar, 14, false, false, nullptr},
};
constexpr Companion kDoublyCompanions[] = {
    {series::kA02, 7, true, true, &IonOffsets::hMinusH2oMinusCo},
    {series::kAStar2, 6, false, true, &IonOffsets::hMinusNh3MinusCo},
    {series::kB02, 10, true, true, &IonOffsets::hMinusH2o},
    {series::kBStar2, 9, false, true, &IonOffsets::hMinusNh3},
    {series::kYStar2, 14, false, false, &IonOffsets::threeHMinusNh3},
    {series::kY02, 15, true, false, &IonOffsets::threeHMinusH2o},
};

std::uint32_t singlyCompanionOffset(int id, const IonOffsets& o) {
  switch (id) {
    case series::kA0:
      return 0u - o.h2oPlusCo;
    case series::kAStar:
      return 0u - o.nh3PlusCo;
    case series::kB0:
      return 0u - o.h2o;
    case series::kBStar:
      return 0u - o.nh3;
    case series::kY0:
      return o.twoHMinusH2o;
    default:
      return o.twoHMinusNh3;  // y*
  }
}

// The modification-loss forms: id, main series, singly and doubly offsets.
struct LossForm {
  int id;
  int mainId;
  bool nSide;
  bool innerOnly;  // c and x stop one short of the whole peptide
  bool fromOne;    // x stops at ladder index 1
};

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

  bool enabled(int id) const {
    return (area().companionSeries & context.series(query).bit(id)) != 0;
  }

  void companions(bool doubly) const {
    const InstrumentRuleFlags& rules = context.rules(query);
    const IonOffsets offsets = IonOffsets::from(component);
    CIonScoreWorkArea& a = area();
    Companion order[6];
    if (doubly) {
      std::copy(std::begin(kDoublyCompanions), std::end(kDoublyCompanions), order);
      // With losses the doubly charged y companions run y0++ first.
      if (withLosses) std::swap(order[4], order[5]);
    } else {
      std::copy(std::begin(kSinglyCompanions), std::end(kSinglyCompanions), order);
    }
    for (const Companion& c : order) {
      if (!rules.on(c.rule) || !enabled(c.id)) continue;
      const std::uint32_t offset =
          doubly ? offsets.*(c.offset) : singlyCompanionOffset(c.id, offsets);
      LadderFragmentStep s = step(c.id, c.nSide, !doubly, offset);
      const auto allowed = [&](std::int32_t p) {
        if (!mapped || lossFlags == nullptr) return true;
        const auto& half = c.nSide ? lossFlags->nSide : lossFlags->cSide;
        return half[static_cast<std::size_t>(p)][c.water ? 0 : 1] != 0;
      };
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
      s.recordNever = true;
      std::int32_t from = 0;
      std::int32_t to = 0;
      if (f.nSide) {
        from = viaMaps ? 1 : std::max(1, a.altLossFirstPos);
        to = f.innerOnly ? length - 1 : length;
        for (std::int32_t i = from; i <= to; ++i) matchLadderFragment(s, i);
      } else {
        from = viaMaps ? length - 1 : std::min(length, a.altLossLastPos) - 1;
        to = f.fromOne ? 1 : 0;
        for (std::int32_t j = from; j >= to; --j) matchLadderFragment(s, j);
      }
      const bool nonEmpty = f.nSide ? from <= to : from >= to;
      if (nonEmpty && f.mainId != series::kZ2p && f.mainId != series::kZ2p2) anyRange = true;
      furtherUsed = furtherUsed || s.furtherLossUsed;
    }
  }

  void lossForms(bool doubly) const {
    if (alternatives == nullptr) return;
    const int z2 = doubly ? 51 : 50;
    alternatives->resetCounters();
    while (alternatives->furtherRemains()) {
      CIonScoreWorkArea& a = area();
      alternatives->applyCurrent(false, a.nAltLoss.data(), a.cAltLoss.data(), a.altLossFirstPos,
                                 a.altLossLastPos);
      bool anyRange = false;
      bool furtherUsed = false;
      lossFormRound(doubly, anyRange, furtherUsed);
      if (mapped && positionMaps != nullptr && !furtherUsed) break;
      if (!anyRange && !enabled(z2)) break;
      alternatives->increment(false);
    }
  }

  void run() const {
    const IonSeriesColumns& columns = context.series(query);
    const InstrumentRuleFlags& rules = context.rules(query);
    const IonOffsets offsets = IonOffsets::from(component);
    matchImmoniumIons(withLosses, columns, length, temps, component, offsets, query, residues);
    if (rules.on(17)) {
      matchInternalFragments(withLosses, columns.column(series::kInternalYb), length, temps,
                             offsets.h, rules, query);
    }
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
  if (!area.context().rules(query).on(4)) return;
  const std::int32_t column = columns.column(series::kImmonium);
  const std::uint32_t add = offsets.hMinusCo;
  for (std::int32_t i = 1; i <= length; ++i) {
    std::uint32_t loss = 0;
    if (withLosses && i >= area.lossFirstPos && i <= area.lossLastPos) {
      loss =
          static_cast<std::uint32_t>(area.nLoss[static_cast<std::size_t>(i)]) - lossBefore(area, i);
    }
    // The residue's letter mass: a variable modification's delta is not in it.
    const std::uint32_t mz =
        static_cast<std::uint32_t>(component.residue(residues[i - 1])) + add - loss;
    lookupUncounted(area, query, mz, column, kNSide);
  }
}

void matchInternalFragments(bool withLosses, std::int32_t column, std::int32_t length,
                            CThreadLocalTemps& temps, std::uint32_t offset,
                            const InstrumentRuleFlags& rules, const IonScoreQuery& query) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  const auto low = static_cast<std::uint32_t>(rules.minInternalMass);
  const auto high = static_cast<std::uint32_t>(rules.maxInternalMass);
  for (std::int32_t i = 2; i <= length - 1; ++i) {
    const std::uint32_t before = area.nTermLadder[static_cast<std::size_t>(i - 1)];
    const std::uint32_t lossBeforeI = withLosses ? lossBefore(area, i) : 0u;
    for (std::int32_t j = i; j <= length - 1; ++j) {
      std::uint32_t loss = 0;
      if (withLosses) loss = lossN(area, j) - lossBeforeI;
      const std::uint32_t mz =
          area.nTermLadder[static_cast<std::size_t>(j)] - before + offset - loss;
      if (mz < low) continue;
      if (mz > high) break;
      lookupUncounted(area, query, mz, column, kCSide);
    }
  }
}

void matchSideChainIons(bool withLosses, bool nSide, const IonSeriesColumns& columns,
                        std::int32_t length, const char* residues, const FragmentMasses& component,
                        CThreadLocalTemps& temps, const IonScoreQuery& query) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  const SideChainOffsets side(component);
  const IonOffsets offsets = IonOffsets::from(component);
  if (nSide) {
    const std::int32_t dColumn = columns.column(series::kD);
    const std::int32_t dPrimeColumn = columns.column(series::kDPrime);
    for (std::int32_t i = 1; i <= length; ++i) {
      const char r = residues[i - 1];
      if (!oneBranchClass(r) && !betaBranchClass(r)) continue;
      const std::uint32_t base = area.nTermLadder[static_cast<std::size_t>(i - 1)] - offsets.co -
                                 (withLosses ? lossN(area, i) : 0u);
      lookupUncounted(area, query, base + (oneBranchClass(r) ? side.c3h5no : side.c4h7no), dColumn,
                      kNSide);
      if (r == 'I') lookupUncounted(area, query, base + side.c5h9no, dPrimeColumn, kNSide);
      if (r == 'T') lookupUncounted(area, query, base + side.c3h5no2, dPrimeColumn, kNSide);
    }
    return;
  }
  const std::int32_t wColumn = columns.column(series::kW);
  const std::int32_t wPrimeColumn = columns.column(series::kWPrime);
  for (std::int32_t j = length - 1; j >= 0; --j) {
    const char r = residues[j];
    if (!oneBranchClass(r) && !betaBranchClass(r)) continue;
    const std::uint32_t base = area.cTermLadder[static_cast<std::size_t>(j + 1)] + offsets.twoH -
                               (withLosses ? lossC(area, j) : 0u);
    lookupUncounted(area, query, base + (oneBranchClass(r) ? side.c3h2o : side.c4h4o), wColumn,
                    kCSide);
    if (r == 'I') lookupUncounted(area, query, base + side.c5h6o, wPrimeColumn, kCSide);
    if (r == 'T') lookupUncounted(area, query, base + side.c3h2o2, wPrimeColumn, kCSide);
  }
}

void matchVIons(bool withLosses, const IonSeriesColumns& columns, std::int32_t length,
                const char* residues, CThreadLocalTemps& temps, const IonScoreQuery& query,
                const FragmentMasses& component) {
  CIonScoreWorkArea& area = *temps.ionWorkArea;
  const std::uint32_t add = SideChainOffsets(component).c2hno + IonOffsets::from(component).twoH;
  const std::int32_t column = columns.column(series::kV);
  for (std::int32_t j = length - 1; j >= 0; --j) {
    if (!vCapable(residues[j])) continue;
    const std::uint32_t mz = area.cTermLadder[static_cast<std::size_t>(j + 1)] + add -
                             (withLosses ? lossC(area, j) : 0u);
    lookupUncounted(area, query, mz, column, kCSide);
  }
}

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
  SecondaryRun{context, component, temps,     residues, query,  length,
               false,   true,      lossFlags, nullptr,  nullptr}
      .run();
}

void matchSecondarySeriesWithLosses(const IonScoreContext& context, const FragmentMasses& component,
                                    CThreadLocalTemps& temps, const char* residues,
                                    const IonScoreQuery& query, std::int32_t length,
                                    CModAlternatives* alternatives) {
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
