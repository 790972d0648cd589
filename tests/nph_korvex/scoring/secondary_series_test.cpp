/*
 * Checks which secondary ions are matched, marked on peaks and recorded once a peptide's ladders
 * are built. A test first computes the ladders with a dummy query, derives an ion's mass from
 * them, places a peak exactly there and prepares again with that query. It then runs the plain,
 * mapped or loss-aware matcher and reads two results: the series mask of the peak and the fragment
 * records. The fixtures share one search and one scorer, whose work area is set up afresh by each
 * prepare.
 */
#include "nph_korvex/scoring/secondary_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/mods/mod_alternatives.h"
#include "nph_korvex/mods/modification.h"
#include "scoring_fixtures.h"

namespace korvex {
namespace {

using test::SyntheticPeak;
using test::SyntheticQuery;
using test::SyntheticSearch;
using test::toDa;
using test::toUnits;

// About 328 mass units to each side, so a peak put at one ion's mass is not hit by another ion
// that differs by a whole atom.
constexpr double kTolerance = 0.005;

class SecondaryLadder : public ::testing::Test {
 public:
  // Rules 5, 8 and 13 enable the main series 0, 3 and 6. Neither 2 nor 3 is on, so no doubly
  // charged series is enabled by default.
  explicit SecondaryLadder(InstrumentRuleFlags rules = test::rulesOn({4, 5, 6, 7, 8, 9, 10, 13, 14,
                                                                      15, 17, 18, 22, 23, 24}))
      : search(rules), scorer(search) {}

  CIonScoreWorkArea& area() { return *scorer.temps.ionWorkArea; }
  std::int32_t column(int id) const { return search.columns.column(id); }

  // Ladders of peptide on a query of peaks; the ladders do not depend on
  // the peaks, so ladders() may be called first to compute them.
  void prepare(const SyntheticQuery& q, const std::string& peptide) {
    CIonScoreWorkArea& a = area();
    a.init(search.tables.view.maxIons, q.view);
    a.resetCounts(q.view, q.view.windowCount);
    scorer.temps.clearFragments();
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(a.buildLadders(q.view, 0, static_cast<std::int32_t>(peptide.size()),
                               search.masses.hydrogen, search.masses.water - search.masses.hydrogen,
                               nullptr, scorer.deltas.data(), peptide.c_str(), nullptr, nullptr,
                               nullptr, nullptr));
    // Opens the gate for every companion series. A test that wants some closed must set
    // companionSeries after prepare, or this line overwrites it.
    a.companionSeries = ~std::uint64_t{0};
    // Copies, so that a test can go on using the values while the work area is prepared again.
    // nLadder[i] covers the first i residues; cLadder[j] covers the residues from zero-based index
    // j to the end, so its ion number is the length less j.
    nLadder.assign(a.nTermLadder.begin(), a.nTermLadder.end());
    cLadder.assign(a.cTermLadder.begin(), a.cTermLadder.end());
  }
  void ladders(const std::string& peptide) {
    // One peak at 5000 is enough, because only the ladders are wanted.
    SyntheticQuery dummy({{5000.0, 1.0, 0}}, kTolerance, 1000.0, 1);
    prepare(dummy, peptide);
  }
  SyntheticQuery queryAt(const std::vector<std::uint32_t>& masses) {
    std::vector<SyntheticPeak> peaks;
    for (std::uint32_t m : masses) peaks.push_back({toDa(m), 10.0, 0});
    return SyntheticQuery(peaks, kTolerance, 1000.0, 1);
  }
  // Whether the peak at mass carries the series' column.
  bool marked(const SyntheticQuery& q, std::uint32_t mass, int id) {
    for (std::int32_t w = 0; w < q.view.windowCount; ++w) {
      const SelectedPeak& window = q.windows[static_cast<std::size_t>(w)];
      // Both edges are exclusive. The mask is looked up by the window's peak number, not by its
      // place in the sorted windows, and a mass without a window fails the test instead of passing
      // for "not marked".
      if (windowLower(window) < mass && mass < windowUpper(window)) {
        const std::uint64_t mask = area().peakSeriesMask[windowPeak(window)];
        return (mask & (std::uint64_t{1} << column(id))) != 0;
      }
    }
    ADD_FAILURE() << "no peak at " << toDa(mass);
    return false;
  }
  // Lists ion number and loss in the order recorded. Positions are recorded when they are tried,
  // with or without a peak: several tests below expect full lists from a query with a single peak.
  // Only the first fragmentCount entries of the list are current.
  std::vector<std::pair<int, int>> records(int id) const {
    std::vector<std::pair<int, int>> out;
    for (std::int32_t i = 0; i < scorer.temps.fragmentCount; ++i) {
      const FragmentRecord& r = scorer.temps.fragmentList[static_cast<std::size_t>(i)];
      if (r.seriesId == id) out.emplace_back(r.ionNumber, r.loss);
    }
    return out;
  }
  std::uint32_t u(std::int64_t v) const { return static_cast<std::uint32_t>(v); }

  // Declared before scorer, which is constructed from it and keeps a reference.
  SyntheticSearch search;
  test::PeptideScorer scorer;
  std::vector<std::uint32_t> nLadder;
  std::vector<std::uint32_t> cLadder;
};

// Immonium, internal and side-chain ions: one case per row; the m/z is
// computed from the peptide's ladders.
struct SpecialIonCase {
  const char* what;
  const char* peptide;
  int id;
  // Called after the ladders have been computed, since the formulas read them.
  std::function<std::uint32_t(const SecondaryLadder&, const FragmentMasses&)> mass;
  bool matched;
};

// An empty TestBody makes the fixture concrete, so that a plain TEST can create one and reuse it
// for every row of the table.
class SpecialIons : public SecondaryLadder {
 public:
  void TestBody() override {}
};

// Mass of an elemental composition in units. C3H5NO, for example, is about 71.037 Da, the residue
// mass of A, and C2H3NO is 57.021 Da, that of G.
std::uint32_t composition(const FragmentMasses& m, int c, int h, int n, int o) {
  return static_cast<std::uint32_t>(c * m.carbon + h * m.hydrogen + n * m.nitrogen + o * m.oxygen);
}

TEST(SecondaryIons, TableOfImmoniumInternalAndSideChainIons) {
  using L = SecondaryLadder;
  const auto N = [](const L& l, std::size_t i) { return l.nLadder[i]; };
  const auto C = [](const L& l, std::size_t j) { return l.cLadder[j]; };
  // i counts residues from 1. The mass is the ladder before residue i, less CO, plus what remains
  // of the residue: for GLK and C3H5NO at i = 2 it is 58.0293 - 27.9949 + 71.0371 = 101.0715.
  const auto d = [&](std::size_t i, int c, int h, int n, int o) {
    return [=](const L& l, const FragmentMasses& m) {
      return N(l, i - 1) - static_cast<std::uint32_t>(m.carbonMonoxide) +
             composition(m, c, h, n, o);
    };
  };
  // j is the residue's zero-based index, so C(l, j + 1) holds just the residues behind it. At the
  // last residue that is the bare C-terminal group. Two hydrogens are added to the composition
  // given.
  const auto w = [&](std::size_t j, int c, int h, int o) {
    return [=](const L& l, const FragmentMasses& m) {
      return C(l, j + 1) + composition(m, c, h + 2, 0, o);
    };
  };
  // Same ladder position as w, but the residue is always reduced to C2H3NO, whatever its side
  // chain was.
  const auto v = [&](std::size_t j) {
    return [=](const L& l, const FragmentMasses& m) {
      return C(l, j + 1) + composition(m, 2, 1 + 2, 1, 1);
    };
  };
  // Subtracting two ladder values cancels the N-terminal group and leaves residues i to j, to
  // which a hydrogen is added. For GAK with i = j = 2 that is 71.0371 + 1.0078 = 72.0449.
  const auto internalYb = [&](std::size_t i, std::size_t j) {
    return [=](const L& l, const FragmentMasses& m) {
      return N(l, j) - N(l, i - 1) + static_cast<std::uint32_t>(m.hydrogen);
    };
  };
  const SpecialIonCase kCases[] = {
      {"L = 2 has no internal fragment", "GA", series::kInternalYb,
       [](const L&, const FragmentMasses& m) {
         return static_cast<std::uint32_t>(m.residue('A') + m.hydrogen);
       },
       false},
      {"L = 3 has the one of residue 2", "GAK", series::kInternalYb, internalYb(2, 2), true},
      {"G gives no d", "KGAK", series::kD, d(2, 3, 5, 1, 1), false},
      {"G gives no v", "KGAK", series::kV, v(1), false},
      {"G gives no w", "KGAK", series::kW, w(1, 3, 2, 1), false},
      {"A gives v", "KGAK", series::kV, v(2), true},
      {"A gives no d", "KGAK", series::kD, d(3, 3, 5, 1, 1), false},
      {"I gives d", "GIK", series::kD, d(2, 4, 7, 1, 1), true},
      {"I gives d'", "GIK", series::kDPrime, d(2, 5, 9, 1, 1), true},
      {"V gives d of its class", "GVK", series::kD, d(2, 4, 7, 1, 1), true},
      {"V gives no d'", "GVK", series::kDPrime, d(2, 5, 9, 1, 1), false},
      {"L gives d of the first class", "GLK", series::kD, d(2, 3, 5, 1, 1), true},
      {"L gives no beta-branched d", "GLK", series::kD, d(2, 4, 7, 1, 1), false},
      {"d at i = 1 on the N-terminal group", "KGG", series::kD, d(1, 3, 5, 1, 1), true},
      {"v at j = L - 1 on the C-terminal group", "GGK", series::kV, v(2), true},
      {"w at j = L - 1 on the C-terminal group", "GGK", series::kW, w(2, 3, 2, 1), true},
      {"T gives w'", "GTG", series::kWPrime, w(1, 3, 2, 2), true},
  };
  SpecialIons t;
  for (const SpecialIonCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string peptide = c.peptide;
    t.ladders(peptide);
    const std::uint32_t mass = c.mass(t, t.search.masses);
    // The only peak lies exactly on the ion's mass, so in the rows that expect no match the ion
    // was not tried at all, rather than missed for want of a peak.
    SyntheticQuery q = t.queryAt({mass});
    t.prepare(q, peptide);
    // No companion series: what runs is not gated by them.
    t.area().companionSeries = 0;
    matchSecondarySeries(t.search.context, t.search.masses, t.scorer.temps, peptide.c_str(), q.view,
                         static_cast<std::int32_t>(peptide.size()));
    EXPECT_EQ(t.marked(q, mass, c.id), c.matched);
    // None of these is recorded or counted.
    EXPECT_EQ(t.scorer.temps.fragmentCount, 0);
    for (const auto& row : t.area().matchCounts) {
      EXPECT_TRUE(std::all_of(row.begin(), row.end(), [](std::int32_t n) { return n == 0; }));
    }
  }
}

TEST_F(SecondaryLadder, InternalBoundsAreInclusiveAndAHeavierFragmentEndsTheWalk) {
  const std::string peptide = "GAAAK";
  ladders(peptide);
  // The fragments A, AA and AAA from residue 2 on, about 72.04, 143.08 and 214.12 Da.
  const std::uint32_t a1 = nLadder[2] - nLadder[1] + u(search.masses.hydrogen);
  const std::uint32_t a2 = nLadder[3] - nLadder[1] + u(search.masses.hydrogen);
  const std::uint32_t a3 = nLadder[4] - nLadder[1] + u(search.masses.hydrogen);
  // The limits are set to exactly the first and second mass, so a strict comparison at either end
  // would lose a mark. The matcher sees them because the context points at these rules.
  search.rules.minInternalMass = static_cast<std::int32_t>(a1);
  search.rules.maxInternalMass = static_cast<std::int32_t>(a2);
  SyntheticQuery q = queryAt({a1, a2, a3});
  prepare(q, peptide);
  matchSecondarySeries(search.context, search.masses, scorer.temps, peptide.c_str(), q.view, 5);
  EXPECT_TRUE(marked(q, a1, series::kInternalYb));
  EXPECT_TRUE(marked(q, a2, series::kInternalYb));
  EXPECT_FALSE(marked(q, a3, series::kInternalYb));
}

TEST_F(SecondaryLadder, ImmoniumIonLacksTheResiduesModificationDelta) {
  const std::string peptide = "GMK";
  // Index 1 is the M. The shift must be in place before the ladders are built.
  scorer.deltas[1] = toUnits(15.994915);
  ladders(peptide);
  // Residue plus hydrogen less CO, about 104.053; with the shift it would be 120.048. Both have a
  // peak, so the marks tell which one was tried.
  const std::uint32_t plain =
      u(search.masses.residue('M') + search.masses.hydrogen - search.masses.carbonMonoxide);
  const std::uint32_t oxidised = plain + u(scorer.deltas[1]);
  SyntheticQuery q = queryAt({plain, oxidised});
  prepare(q, peptide);
  matchSecondarySeries(search.context, search.masses, scorer.temps, peptide.c_str(), q.view, 3);
  EXPECT_TRUE(marked(q, plain, series::kImmonium));
  EXPECT_FALSE(marked(q, oxidised, series::kImmonium));
}

TEST_F(SecondaryLadder, CompanionsOfANonSignificantASeriesDoNotRun) {
  const std::string peptide = "GASTKDEL";
  ladders(peptide);
  SyntheticQuery q = queryAt({nLadder[4] - u(search.masses.water)});
  prepare(q, peptide);
  // Only the b series counts as significant, so a's four companions must stay without records
  // while b0 is still tried.
  area().companionSeries = companionsOfTriggers(search.columns, search.columns.bit(series::kB));
  matchSecondarySeries(search.context, search.masses, scorer.temps, peptide.c_str(), q.view, 8);
  for (int id : {series::kA0, series::kAStar, series::kA02, series::kAStar2}) {
    EXPECT_TRUE(records(id).empty()) << id;
  }
  EXPECT_FALSE(records(series::kB0).empty());
}

TEST_F(SecondaryLadder, WaterLossRangesStartAtTheFirstResidueThatLosesWater) {
  const std::string peptide = "GATGAGLK";  // T at residue 3 of 8
  ladders(peptide);
  const std::uint32_t b0AtWhole = nLadder[8] - u(search.masses.water);
  SyntheticQuery q = queryAt({b0AtWhole});
  prepare(q, peptide);
  // The two limits count differently: from the N side it is the number of residues up to and
  // including T, from the C side the zero-based index of T. Index 2 of 8 means that the first y
  // fragment holding T has 8 - 2 = 6 residues.
  EXPECT_EQ(area().waterLossFromN, 3);
  EXPECT_EQ(area().waterLossFromC, 2);
  matchSecondarySeries(search.context, search.masses, scorer.temps, peptide.c_str(), q.view, 8);
  const std::vector<std::pair<int, int>> nSide = {{3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}};
  EXPECT_EQ(records(series::kA0), nSide);
  EXPECT_EQ(records(series::kB0), nSide);
  // y0 runs for j = 2, 1, 0 and is recorded for j = 2 and 1.
  EXPECT_EQ(records(series::kY0), (std::vector<std::pair<int, int>>{{6, 0}, {7, 0}}));
  // i = 8 (the whole peptide) is matched, though not recorded.
  EXPECT_TRUE(marked(q, b0AtWhole, series::kB0));
}

class DoublyChargedLadder : public SecondaryLadder {
 public:
  // Adding rule 2 puts the doubly charged partners 2, 5 and 8 among the enabled series, behind 0,
  // 3 and 6.
  DoublyChargedLadder() : SecondaryLadder(test::rulesOn({2, 5, 6, 7, 8, 9, 10, 13, 14, 15})) {}
};

TEST_F(DoublyChargedLadder, DoublyChargedCompanionsOnlyForAQueryThatAllowsThem) {
  const std::string peptide = "GASTKDEL";
  const int doubles[] = {series::kA02,    series::kAStar2, series::kB02,
                         series::kBStar2, series::kY02,    series::kYStar2};
  for (const std::int32_t charge : {1, 2}) {
    // The rules are the same in both rounds; only the query's charge differs, so it alone decides
    // whether the doubly charged companions run. The peak is arbitrary, as the check reads the
    // records.
    SyntheticQuery q({{500.0, 1.0, 0}}, kTolerance, 1000.0, charge);
    prepare(q, peptide);
    matchSecondarySeries(search.context, search.masses, scorer.temps, peptide.c_str(), q.view, 8);
    for (int id : doubles) EXPECT_EQ(records(id).empty(), charge == 1) << id << " " << charge;
  }
}

TEST_F(SecondaryLadder, MappedCompanionsSkipPositionsTheirLossFlagsRefuse) {
  const std::string peptide = "GATGAGLK";
  SyntheticQuery q({{500.0, 1.0, 0}}, kTolerance, 1000.0, 1);
  prepare(q, peptide);
  LadderLossFlags flags;
  // Flags of 1 everywhere do not widen the range: b0 still begins at position 3, the T. A 0 then
  // removes just its own position, leaving 3, 5, 6 and 7.
  for (auto& pair : flags.nSide) pair = {1, 1};
  for (auto& pair : flags.cSide) pair = {1, 1};
  flags.nSide[4] = {0, 1};  // no water loss at N-side position 4
  matchSecondarySeriesMapped(search.context, search.masses, scorer.temps, peptide.c_str(), q.view,
                             8, &flags);
  EXPECT_EQ(records(series::kB0),
            (std::vector<std::pair<int, int>>{{3, 0}, {5, 0}, {6, 0}, {7, 0}}));
  // Without this the second run's records would be added to those of the first. With no flags
  // passed, all five positions 3 to 7 are back.
  scorer.temps.clearFragments();
  matchSecondarySeriesMapped(search.context, search.masses, scorer.temps, peptide.c_str(), q.view,
                             8, nullptr);
  EXPECT_EQ(records(series::kB0).size(), 5u);
}

// One residue modification on S with two master losses (0 and 98 Da).
class WithAlternatives : public SecondaryLadder {
 protected:
  WithAlternatives() : modification(nullptr) {
    modification.isMono = true;
    modification.kind = CModification::kResidueKind;
    modification.residues = "S";
    modification.residueFlags[static_cast<unsigned char>('S')] = 1;
    modification.delta = modification.deltaLessLoss = toUnits(80.0);
    // The two lists run in parallel, and both losses are marked as master, which gives each S two
    // alternatives to choose from.
    modification.residueLossIntMono = {0, toUnits(98.0)};
    modification.residueLossMaster = {1, 1};
    // row takes the address of this member, which lives as long as the fixture, while row itself
    // ends with the constructor.
    counted = &modification;
    CModRowLists row;
    row.counted = &counted;
    row.countedCount = 1;
    alternatives.build(row, nullptr, 0);
  }
  void startAlternatives(const std::string& peptide) {
    // One code per residue: -1 for unmodified, 0 for the first counted modification, given here to
    // every S. The scorer's deltas stay zero, so the ladders in these tests do not contain the 80
    // Da.
    codes.assign(peptide.size(), -1);
    for (std::size_t i = 0; i < peptide.size(); ++i) {
      if (peptide[i] == 'S') codes[i] = 0;
    }
    lossCodes.assign(peptide.size() + 3, '0');
    alternatives.start(peptide.c_str(), static_cast<std::int32_t>(peptide.size()), codes.data(), -1,
                       false, false, 0, lossCodes.data(), &chosen);
  }
  // Writes the losses of the current combination into the work area. It runs after prepare and
  // startAlternatives, and after an increment if one is wanted, because the matcher reads what is
  // stored here.
  void applyMain() {
    alternatives.applyCurrent(true, area().nLoss.data(), area().cLoss.data(), area().lossFirstPos,
                              area().lossLastPos);
  }

  CModification modification;
  CModification* counted = nullptr;
  CModAlternatives alternatives;
  std::vector<std::int8_t> codes;
  std::vector<char> lossCodes;
  std::int32_t chosen = 0;
};

TEST_F(WithAlternatives, CompanionRecordsCarryTheMainCombinationsLoss) {
  const std::string peptide = "GASKGEGK";  // S at residue 3
  ladders(peptide);
  SyntheticQuery q = queryAt({nLadder[5]});
  prepare(q, peptide);
  startAlternatives(peptide);
  // Steps from the first alternative, no loss, to the second; applyMain must follow for the step
  // to take effect in the work area.
  alternatives.increment(true);  // the 98-Da loss
  applyMain();
  matchSecondarySeriesWithLosses(search.context, search.masses, scorer.temps, peptide.c_str(),
                                 q.view, 8, &alternatives);
  const std::int32_t loss = toUnits(98.0);
  // b0 from the first residue that loses water (S, residue 3).
  EXPECT_EQ(records(series::kB0), (std::vector<std::pair<int, int>>{
                                      {3, loss}, {4, loss}, {5, loss}, {6, loss}, {7, loss}}));
  // y0 from ladder index 5 (E at residue 6): fragments after the S.
  for (const auto& [ion, recordedLoss] : records(series::kY0)) {
    // S is residue 3 of 8, so a y fragment holds it from 8 - 3 + 1 = 6 residues on. y0 starts at
    // ion number 8 - 5 = 3, so numbers 3 to 5 carry no loss and 6 and 7 carry 98 Da.
    EXPECT_EQ(recordedLoss, ion >= 6 ? loss : 0) << ion;
  }
}

TEST_F(WithAlternatives, OneFurtherCombinationPerMainCombinationNeverRecorded) {
  const std::string peptide = "GASKGEGK";
  ladders(peptide);
  // b4 covers GASK and so includes the S: about 344.193 Da, or 246.193 after the loss. With a peak
  // at each, the marks show which form the further combination used.
  const std::uint32_t b4 = nLadder[4];
  const std::uint32_t b4Less98 = b4 - u(toUnits(98.0));
  SyntheticQuery q = queryAt({b4, b4Less98});
  prepare(q, peptide);
  startAlternatives(peptide);
  applyMain();  // main combination: no loss
  matchSecondarySeriesWithLosses(search.context, search.masses, scorer.temps, peptide.c_str(),
                                 q.view, 8, &alternatives);
  // The further combination is the alternative the main one does not use.
  EXPECT_TRUE(marked(q, b4Less98, 36));
  // Series 36 holds only the form that differs from the main combination, so the peak of the form
  // without loss stays clear of it.
  EXPECT_FALSE(marked(q, b4, 36));
  // Peaks are marked for these series but no fragment is listed for any of them.
  for (int id = 34; id <= 51; ++id) EXPECT_TRUE(records(id).empty()) << id;
}

TEST_F(WithAlternatives, NoModificationLossFormOfANonSignificantSeries) {
  const std::string peptide = "GASKGEGK";
  ladders(peptide);
  // The a ion is the b ladder value less CO, here less the 98 Da as well: about 218.198 Da.
  const std::uint32_t a4Less98 = nLadder[4] - u(search.masses.carbonMonoxide) - u(toUnits(98.0));
  SyntheticQuery q = queryAt({a4Less98});
  prepare(q, peptide);
  // Set after prepare, which opens every companion series. With b alone significant, series 34, a
  // loss form of a, must not run even though a peak lies exactly on its mass.
  area().companionSeries = companionsOfTriggers(search.columns, search.columns.bit(series::kB));
  startAlternatives(peptide);
  applyMain();
  matchSecondarySeriesWithLosses(search.context, search.masses, scorer.temps, peptide.c_str(),
                                 q.view, 8, &alternatives);
  EXPECT_FALSE(marked(q, a4Less98, 34));
}

}  // namespace
}  // namespace korvex
