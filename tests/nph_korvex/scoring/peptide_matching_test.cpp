#include "nph_korvex/scoring/peptide_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "digestion_fixtures.h"
#include "nph_korvex/input/query_mass_index.h"
#include "nph_korvex/mods/modded_peptide.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_base.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/crosslink_candidate_screen.h"
#include "nph_korvex/util/crosslink_candidates.h"
#include "nph_korvex/util/seq_iterator_array.h"

namespace korvex {
namespace {

using test::units;

std::int32_t delta(double da) { return static_cast<std::int32_t>(units(da)); }

constexpr std::size_t kBins = 20000;  // up to 10 000 Da

// The current results of a search context: one work record and the
// per-query counts.
class WorkRecordResults : public CResultsBase {
 public:
  explicit WorkRecordResults(int queries) {
    context.queries = queries;
    record = std::make_unique<CProteinWorkRecord>(context, WorkRecordShape{});
    counts.assign(static_cast<std::size_t>(queries), 0);
  }
  CProteinWorkRecord* getWorkRecord() override { return record.get(); }
  void reset() override { record->reset(); }
  void incrementCount(int query) override { ++counts[static_cast<std::size_t>(query)]; }
  std::int64_t getCount(int query) const override {
    return counts[static_cast<std::size_t>(query)];
  }
  bool scoreReachesTop(int, double) const override { return true; }
  void recordScore(int, double) override {}

  test::FakeContext context;
  std::unique_ptr<CProteinWorkRecord> record;
  std::vector<std::int64_t> counts;
};

// What a query's seq() patterns ask, tested by the double below.
struct Patterns {
  std::string nTerm, cTerm, anywhere;
};

bool testPattern(void*, const void* patterns, std::int32_t group, const char* peptide,
                 std::int32_t length) {
  const auto& p = *static_cast<const Patterns*>(patterns);
  const std::string text(peptide, static_cast<std::size_t>(length));
  if (group == kMatchNTermPattern) return text.rfind(p.nTerm, 0) == 0;
  if (group == kMatchCTermPattern) {
    return text.size() >= p.cTerm.size() &&
           text.compare(text.size() - p.cTerm.size(), p.cTerm.size(), p.cTerm) == 0;
  }
  if (group == kMatchAnywherePattern) return text.find(p.anywhere) != std::string::npos;
  return false;
}

// The ion score stand-in: the number of b and y fragment masses of the
// peptide (singly charged, no modifications) found among the query's
// peaks, or a fixed score; every call is noted with its state.
struct Scorer {
  struct Call {
    std::string peptide;
    std::vector<std::int32_t> counts;
    std::int32_t group;
    std::uint32_t mass;
  };
  double fixedScore = -1.0;  // >= 0: always this
  double tagScoreValue = 0.0;
  std::vector<std::vector<std::uint32_t>> peaks;  // per query
  std::vector<Call> calls;
  std::size_t mods = 0;
  std::int32_t toleranceUnits = 0;

  static double ion(void* self, const MatchState& state, std::int32_t query,
                    IonSummaryValues& summary) {
    auto* s = static_cast<Scorer*>(self);
    s->calls.push_back({state.peptide,
                        std::vector<std::int32_t>(state.counts, state.counts + s->mods),
                        state.terminalGroup, state.mass});
    if (s->fixedScore >= 0.0) return s->fixedScore;
    const auto& masses = test::residueMasses();
    const std::string text = state.peptide;
    const std::uint32_t proton = units(1.007276);
    const std::uint32_t water = units(test::kWaterDa);
    int matched = 0;
    std::uint32_t b = proton;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      b += masses[text[i]];
      const std::uint32_t y = state.mass - (b - proton) + proton + 1;
      for (std::uint32_t ion : {b, y}) {
        for (std::uint32_t peak : s->peaks[static_cast<std::size_t>(query)]) {
          if (peak + units(0.01) >= ion && peak <= ion + units(0.01)) {
            ++matched;
            break;
          }
        }
      }
    }
    (void)water;
    summary.ionsMatched = matched;
    return matched;
  }
  static double tag(void* self, const MatchState&, std::int32_t) {
    return static_cast<Scorer*>(self)->tagScoreValue;
  }
  static bool tagMatches(void*, const MatchState&, std::int32_t, bool) { return true; }
  static std::int32_t tolerance(void* self, std::uint32_t) {
    return static_cast<Scorer*>(self)->toleranceUnits;
  }
};

// An entry, its queries and one mass set, with the bin table built from
// the query windows.
class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override { test::makeTrypsin(trypsin); }

  void entry(const std::string& sequence,
             std::vector<std::vector<const std::uint8_t*>> sites = {}) {
    text = sequence;
    EntryDescriptionSetup setup = test::entrySetup(&trypsin, 1);
    setup.tables.siteTables = std::move(sites);
    if (setup.tables.siteTables.empty()) setup.tables.siteTables = {{}};
    info.init(setup);
    ASSERT_TRUE(info.describe(text.c_str(), static_cast<int>(text.size())));
  }

  PeptideSpan span(int start, int end) { return test::spanOf(info, start, end); }

  // The peptide mass of start..end with water.
  std::uint32_t massOf(int start, int end) const {
    return info.residueSum(start, end) - 1 + units(test::kWaterDa);
  }

  int addQuery(std::int32_t flags, std::uint32_t low, std::uint32_t high,
               std::uint32_t precursor = 0) {
    MatchQuery q;
    q.flags = flags;
    q.low = low;
    q.high = high;
    q.precursor = precursor != 0 ? precursor : low + (high - low) / 2;
    q.slot = static_cast<std::int32_t>(queries.size());
    queries.push_back(q);
    scorer.peaks.emplace_back();
    return q.slot;
  }

  // Binds everything; call after the queries are added.
  void bind() {
    firstQuery.assign(kBins, -1);
    lastQuery.assign(kBins, -1);
    const std::uint32_t widen = limits.isotopeErrors * test::units(1.00335);
    for (std::size_t q = 0; q < queries.size(); ++q) {
      const std::uint32_t low = queries[q].low > widen ? queries[q].low - widen : 0;
      for (std::uint32_t bin = low >> 15; bin <= queries[q].high >> 15 && bin < kBins; ++bin) {
        if (firstQuery[bin] < 0) firstQuery[bin] = static_cast<std::int32_t>(q);
        lastQuery[bin] = static_cast<std::int32_t>(q);
      }
    }
    set.bins.binRangeLow = 0;
    set.bins.binRangeHigh = units(9999.0);
    set.bins.firstQuery = firstQuery;
    set.bins.lastQuery = lastQuery;
    nextOccupied = nextOccupiedBuckets(firstQuery, lastQuery);
    set.bins.nextOccupied = nextOccupied;
    set.isotopeSpacing = test::units(1.00335);
    if (terminals.empty()) terminals.push_back({units(test::kWaterDa)});
    set.terminals = terminals;
    set.mods = mods;
    set.classSiteTables = classTables;
    scorer.mods = mods.size();
    results = std::make_unique<WorkRecordResults>(static_cast<int>(queries.size()));
    scratch.reserve(mods.size(), classTables.size(), queries.size());
    sets = {set};
    inputs.entry = &info;
    inputs.queries = queries;
    inputs.massSets = sets;
    inputs.results = results.get();
    inputs.limits = limits;
    inputs.services.self = &scorer;
    inputs.services.ionScore = &Scorer::ion;
    inputs.services.tagScore = &Scorer::tag;
    inputs.services.findTagMatches = &Scorer::tagMatches;
    inputs.services.testPattern = &testPattern;
    inputs.services.tolerance = &Scorer::tolerance;
  }

  bool match(int start, int end, int missed = 0) {
    return matchPeptideToQueries(inputs, scratch, span(start, end), missed, 0);
  }
  QueryMatch& result(int query) {
    return results->record->queries[static_cast<std::size_t>(query)];
  }

  CCleaveRules trypsin;
  CSequenceInfo info;
  std::string text;
  std::vector<MatchQuery> queries;
  std::vector<std::int32_t> firstQuery, lastQuery, nextOccupied;
  std::vector<TerminalGroup> terminals;
  std::vector<VariableMod> mods;
  std::vector<std::int32_t> classTables;
  MatchMassSet set;
  std::vector<MatchMassSet> sets;
  MatchLimits limits;
  Scorer scorer;
  std::unique_ptr<WorkRecordResults> results;
  MatchScratch scratch;
  MatchInputs inputs;
};

TEST_F(MatcherTest, AMassOnAWindowBoundIsInside) {
  entry("GGKAAAGR");
  const std::uint32_t m = massOf(3, 7);
  const int atLow = addQuery(kMatchHasWindow, m, m + 100);
  const int atHigh = addQuery(kMatchHasWindow, m - 100, m);
  const int below = addQuery(kMatchHasWindow, m - 100, m - 1);
  const int above = addQuery(kMatchHasWindow, m + 1, m + 100);
  bind();
  EXPECT_TRUE(match(3, 7));
  EXPECT_EQ(result(atLow).matched, 2);
  EXPECT_EQ(result(atHigh).matched, 2);
  EXPECT_EQ(result(below).matched, 0);
  EXPECT_EQ(result(above).matched, 0);
  EXPECT_EQ(result(atLow).matchFlags, 1);  // candidates in the window
  EXPECT_EQ(result(below).matchFlags, 0);
}

// A precursor picked one isotope peak high: the window one spacing above
// the peptide's mass.
TEST_F(MatcherTest, OneIsotopeSpacingIsAdmittedOnlyWithAnIsotopeError) {
  for (int isotopeErrors : {0, 1}) {
    queries.clear();
    entry("GGKAAAGR");
    const std::uint32_t m = massOf(3, 7) + test::units(1.00335);
    addQuery(kMatchHasWindow, m - 50, m + 50);
    limits.isotopeErrors = isotopeErrors;
    bind();
    EXPECT_EQ(match(3, 7), isotopeErrors == 1);
    EXPECT_EQ(result(0).matched, isotopeErrors == 1 ? 2 : 0);
  }
}

TEST_F(MatcherTest, AnMsmsQueryKeepsTheFirstOfEqualScores) {
  entry("GGKAAAGRAAGAR");  // AAAGR and AAGAR have the same mass
  const std::uint32_t m = massOf(3, 7);
  ASSERT_EQ(m, massOf(8, 12));
  addQuery(kMatchHasWindow | kMatchHasIons, m - 100, m + 100);
  bind();
  scorer.fixedScore = 10.0;
  match(3, 7);
  scorer.fixedScore = 10.000001;  // ties at 0.00001
  match(8, 12);
  EXPECT_EQ(result(0).start, 3);
  scorer.fixedScore = 10.1;
  match(8, 12);
  EXPECT_EQ(result(0).start, 8);
  EXPECT_EQ(results->counts[0], 3);
}

TEST_F(MatcherTest, AnErrorTolerantTagQueryKeepsTheSmallerMassError) {
  entry("GGKAAAGRAAGAKAAAAAK");
  const std::uint32_t precursor = massOf(3, 7) + units(50.0);
  addQuery(kMatchHasEtag, 0, 0, precursor);
  limits.firstEtagQuery = 0;
  limits.tagQueries = true;
  limits.minEtagDelta = -static_cast<std::int32_t>(units(130.0));
  limits.maxEtagDelta = static_cast<std::int32_t>(units(1770.0));
  bind();
  scorer.tagScoreValue = 5.0;
  ASSERT_TRUE(match(3, 7));    // error 50 Da
  ASSERT_TRUE(match(13, 18));  // AAAAAK: closer to the precursor
  EXPECT_EQ(result(0).start, 13);
  match(8, 12);  // same mass as the first: farther, same score
  EXPECT_EQ(result(0).start, 13);
}

TEST_F(MatcherTest, AMassOnlyQueryKeepsTheClosestPeptide) {
  entry("GGKAAAGRAAGAR");
  const std::uint32_t m = massOf(3, 7);
  addQuery(kMatchHasWindow, m - units(2.0), m + units(2.0), m + 300);
  bind();
  match(3, 7);  // error 300
  EXPECT_EQ(result(0).massError, 300);
  queries[0].precursor = m + 200;
  match(8, 12);  // error 200: closer, replaces
  EXPECT_EQ(result(0).start, 8);
  queries[0].precursor = m - 250;
  match(3, 7);  // error 250: farther, stays
  EXPECT_EQ(result(0).start, 8);
  EXPECT_EQ(result(0).massError, 200);
}

TEST_F(MatcherTest, ACandidateWithXNeverMatchesAMassOnlyQueryWithoutPatterns) {
  entry("GGKAXAGR");
  const std::uint32_t m = massOf(3, 7);
  const int massOnly = addQuery(kMatchHasWindow, m - 100, m + 100);
  const int withPattern =
      addQuery(kMatchHasWindow | kMatchHasPatterns | kMatchAnywherePattern, m - 100, m + 100);
  const int msms = addQuery(kMatchHasWindow | kMatchHasIons, m - 100, m + 100);
  Patterns anywhereA{"", "", "A"};
  queries[static_cast<std::size_t>(withPattern)].patterns = &anywhereA;
  bind();
  scorer.fixedScore = 3.0;
  match(3, 7);
  EXPECT_EQ(result(massOnly).matched, 0);
  EXPECT_EQ(result(withPattern).matched, 2);
  EXPECT_EQ(result(msms).matched, 2);
}

// Only an X within the candidate turns a mass-only query away: one just
// before or after it, in the same entry, does not.
TEST_F(MatcherTest, OnlyAnXWithinTheCandidateTurnsAMassOnlyQueryAway) {
  const struct {
    const char* entry;  // the candidate is positions 3..7
    bool matched;
  } cases[] = {
      {"GGXAAAGRG", true}, {"GGKAAAGRX", true}, {"GGKXAAGRG", false},
      {"GGKAAAGXG", false}, {"XXKAAAGRXX", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    queries.clear();
    scorer.peaks.clear();
    entry(c.entry);
    const std::uint32_t m = massOf(3, 7);
    const int massOnly = addQuery(kMatchHasWindow, m - 100, m + 100);
    bind();
    match(3, 7);
    EXPECT_EQ(result(massOnly).matched != 0, c.matched);
  }
}

TEST_F(MatcherTest, AnUnsuspectedModificationLighterThanTheTolerancesIsNeverTried) {
  entry("GGKAAAGR");
  const std::uint32_t m = massOf(3, 7);
  addQuery(kMatchHasWindow, m - 100, m + 100);
  bind();
  CModdedPeptide work;
  work.frameKind = 1;
  work.massCorrection = units(0.4);
  sets[0].workRecord = &work;
  scorer.toleranceUnits = static_cast<std::int32_t>(units(0.5));
  EXPECT_FALSE(match(3, 7));
  EXPECT_EQ(result(0).matched, 0);
  work.massCorrection = -static_cast<std::int32_t>(units(0.6));
  EXPECT_TRUE(match(3, 7));
  work.frameKind = 3;  // no unsuspected modification: no test
  work.massCorrection = 0;
  EXPECT_TRUE(match(3, 7));
}

// Placements of an unsuspected modification offered in turn: one too light
// to tell from none, one that fits the query, then none left.
struct Placements {
  std::vector<std::int32_t> deltas;
  std::size_t next = 0;
  static bool place(void* self, const MatchState&, std::int32_t, std::int64_t, std::int64_t,
                    std::int32_t& delta) {
    auto* p = static_cast<Placements*>(self);
    if (p->next >= p->deltas.size()) return false;
    delta = p->deltas[p->next++];
    return true;
  }
};

TEST_F(MatcherTest, PlacementsOfAnUnsuspectedModificationAreScanned) {
  entry("GGKAAAGR");
  const std::uint32_t m = massOf(3, 7);
  addQuery(kMatchHasWindow, m + units(79.9663) - 100, m + units(79.9663) + 100);
  addQuery(kMatchHasWindow, m + units(0.2) - 100, m + units(0.2) + 100);
  limits.manualErrorTolerant = true;
  bind();
  CModdedPeptide work;  // marker -2, kind 3: nothing placed yet
  sets[0].workRecord = &work;
  Placements placements{{delta(0.2), delta(79.9663)}};
  inputs.services.placeNext = &Placements::place;
  scorer.toleranceUnits = delta(0.5);
  // The tolerance hook and the placement share the services' self: route
  // both through one object.
  struct Both {
    Scorer* scorer;
    Placements* placements;
  } both{&scorer, &placements};
  inputs.services.self = &both;
  inputs.services.tolerance = [](void* self, std::uint32_t) {
    return static_cast<Both*>(self)->scorer->toleranceUnits;
  };
  inputs.services.placeNext = [](void* self, const MatchState& state, std::int32_t tolerance,
                                 std::int64_t low, std::int64_t high, std::int32_t& d) {
    return Placements::place(static_cast<Both*>(self)->placements, state, tolerance, low, high, d);
  };
  EXPECT_TRUE(match(3, 7));
  EXPECT_EQ(result(0).matched, 2);
  EXPECT_EQ(static_cast<std::uint32_t>(result(0).matchCode), m + units(79.9663));
  EXPECT_EQ(result(1).matched, 0);  // 0.2 Da is within the tolerance: never tried
  EXPECT_EQ(placements.next, 2u);
}

TEST_F(MatcherTest, AShortCandidateIsNeverScored) {
  entry("GGKAR");
  const std::uint32_t m = massOf(3, 4);
  const int msms = addQuery(kMatchHasWindow | kMatchHasIons, m - 100, m + 100);
  const int massOnly = addQuery(kMatchHasWindow, m - 100, m + 100);
  limits.minPepLenInSearch = 3;
  bind();
  scorer.fixedScore = 5.0;
  EXPECT_FALSE(match(3, 4));
  EXPECT_TRUE(scorer.calls.empty());
  EXPECT_EQ(result(massOnly).matched, 0);
  inputs.limits.recordShortPeptides = true;
  EXPECT_TRUE(match(3, 4));
  EXPECT_TRUE(scorer.calls.empty());
  EXPECT_EQ(result(massOnly).matched, 2);
  EXPECT_EQ(result(msms).matchScore, 0.0);
}

struct ConstraintCase {
  const char* name;
  std::int32_t flags;
  Patterns patterns;
  std::vector<CompositionTerm> composition;
  bool matches;  // for the peptide AKSTGR
};

class ConstraintTest : public MatcherTest, public ::testing::WithParamInterface<ConstraintCase> {};

TEST_P(ConstraintTest, PatternsAndCompositionFilter) {
  const ConstraintCase& c = GetParam();
  entry("GGKAKSTGRK");
  const std::uint32_t m = massOf(3, 8);  // AKSTGR
  addQuery(kMatchHasWindow | c.flags, m - 100, m + 100);
  queries[0].patterns = &c.patterns;
  queries[0].composition = c.composition;
  bind();
  EXPECT_EQ(match(3, 8), c.matches);
  // The peptide counts as compared (the query's qmatch) once it passes the
  // query's terms, matched or not.
  EXPECT_EQ(results->getCount(0), c.matches ? 1 : 0);
}

// A constrained mass-only query counts every peptide that fits its window
// and terms, also those it does not keep because a closer one came first.
TEST_F(MatcherTest, AConstrainedMassOnlyQueryCountsEveryPeptideItCompares) {
  entry("GGKAAAGRAAGAR");
  const std::uint32_t m = massOf(3, 7);
  Patterns anywhereA{"", "", "A"};
  const int constrained = addQuery(kMatchHasWindow | kMatchHasPatterns | kMatchAnywherePattern,
                                   m - units(2.0), m + units(2.0), m + 200);
  const int bare = addQuery(kMatchHasWindow, m - units(2.0), m + units(2.0), m + 200);
  queries[static_cast<std::size_t>(constrained)].patterns = &anywhereA;
  bind();
  match(8, 12);  // error 200
  queries[static_cast<std::size_t>(constrained)].precursor = m - 250;
  match(3, 7);  // error 250, farther than the kept one: compared, not kept
  EXPECT_EQ(result(constrained).start, 8);
  EXPECT_EQ(results->getCount(constrained), 2);
  // A bare mass is a fingerprint's: no peptide is compared with it.
  EXPECT_EQ(results->getCount(bare), 0);
}

INSTANTIATE_TEST_SUITE_P(
    SeqAndComp, ConstraintTest,
    ::testing::Values(
        ConstraintCase{
            "NTermYes", kMatchHasPatterns | kMatchNTermPattern, {"AK", "", ""}, {}, true},
        ConstraintCase{
            "NTermNo", kMatchHasPatterns | kMatchNTermPattern, {"KS", "", ""}, {}, false},
        ConstraintCase{
            "CTermYes", kMatchHasPatterns | kMatchCTermPattern, {"", "GR", ""}, {}, true},
        ConstraintCase{
            "CTermNo", kMatchHasPatterns | kMatchCTermPattern, {"", "ST", ""}, {}, false},
        ConstraintCase{
            "AnywhereYes", kMatchHasPatterns | kMatchAnywherePattern, {"", "", "KST"}, {}, true},
        ConstraintCase{
            "AnywhereNo", kMatchHasPatterns | kMatchAnywherePattern, {"", "", "TS"}, {}, false},
        ConstraintCase{
            "AllThree",
            kMatchHasPatterns | kMatchNTermPattern | kMatchCTermPattern | kMatchAnywherePattern,
            {"A", "R", "ST"},
            {},
            true},
        ConstraintCase{"CompExact", kMatchHasComposition, {}, {{"ST", 2}, {"K", 1}}, true},
        ConstraintCase{"CompWrongCount", kMatchHasComposition, {}, {{"ST", 1}}, false},
        ConstraintCase{"CompAnyPositive", kMatchHasComposition, {}, {{"G", -99}}, true},
        ConstraintCase{"CompAnyPositiveNone", kMatchHasComposition, {}, {{"W", -99}}, false},
        ConstraintCase{"CompZero", kMatchHasComposition, {}, {{"W", 0}}, true}),
    [](const ::testing::TestParamInfo<ConstraintCase>& info) { return info.param.name; });

std::uint8_t* residueTable(const char* residues) {
  auto* table = new std::uint8_t[256]();  // kept for the test program's life
  for (const char* r = residues; *r != 0; ++r) table[static_cast<unsigned char>(*r)] = 1;
  return table;
}

// Every state is scored against one MS/MS query open to every mass.
class ModificationStateTest : public MatcherTest {
 protected:
  void open() {
    addQuery(kMatchHasWindow | kMatchHasIons, 0, units(9000.0));
    scorer.fixedScore = 1.0;
    bind();
  }
  std::set<std::vector<std::int32_t>> countsSeen(std::int32_t group = 0) const {
    std::set<std::vector<std::int32_t>> seen;
    for (const auto& call : scorer.calls) {
      if (call.group == group) seen.insert(call.counts);
    }
    return seen;
  }
};

TEST_F(ModificationStateTest, OneKindOfModificationWhenMaxPepNumVarModsIsOne) {
  static const std::uint8_t* oxidation = residueTable("M");
  static const std::uint8_t* phospho = residueTable("ST");
  entry("GGKMSMSTMR", {{oxidation, phospho}});
  mods = {{delta(15.9949), 0, 0}, {delta(79.9663), 1, 1}};
  classTables = {0, 1};
  limits.maxPepNumVarMods = 1;
  limits.maxPepNumModifiedSites = 2;
  open();
  match(3, 9);  // MSMSTMR: 3 M, 3 S/T
  const std::set<std::vector<std::int32_t>> expected = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {0, 2}};
  EXPECT_EQ(countsSeen(), expected);
}

TEST_F(ModificationStateTest, ModificationsSharingAResidueShareItsSites) {
  static const std::uint8_t* serine = residueTable("S");
  entry("GGKASASGR", {{serine, serine}});
  mods = {{delta(79.9663), 0, 0}, {delta(42.0106), 1, 0}};
  classTables = {0};
  limits.maxPepNumVarMods = 2;
  limits.maxPepNumModifiedSites = 5;
  open();
  match(3, 8);  // ASASGR: two S
  const std::set<std::vector<std::int32_t>> expected = {{0, 0}, {1, 0}, {2, 0},
                                                        {0, 1}, {1, 1}, {0, 2}};
  EXPECT_EQ(countsSeen(), expected);
}

TEST_F(ModificationStateTest, TerminalGroupsApplyOnlyWhereTheirKindsAllow) {
  static const std::uint8_t* glutamine = residueTable("Q");
  entry("MAGKQAGKAAR");
  terminals = {{units(test::kWaterDa)},
               {units(test::kWaterDa + 42.0106), TerminalKind::kProtein, TerminalKind::kAny,
                nullptr, nullptr, 1, 1},
               {units(test::kWaterDa - 17.0265), TerminalKind::kResidue, TerminalKind::kAny,
                glutamine, nullptr, 1, 2}};
  open();
  auto groupsFor = [&](int start, int end) {
    scorer.calls.clear();
    match(start, end);
    std::set<std::int32_t> groups;
    for (const auto& call : scorer.calls) groups.insert(call.group);
    return groups;
  };
  EXPECT_EQ(groupsFor(0, 3), (std::set<std::int32_t>{0, 1}));  // protein N-terminus
  EXPECT_EQ(groupsFor(1, 3), (std::set<std::int32_t>{0, 1}));  // after the initiator M
  EXPECT_EQ(groupsFor(4, 7), (std::set<std::int32_t>{0, 2}));  // Q first
  EXPECT_EQ(groupsFor(8, 10), (std::set<std::int32_t>{0}));
}

TEST_F(ModificationStateTest, TheDeltaSumNeverOverflows) {
  static const std::uint8_t* serine = residueTable("S");
  entry("GGKSSSR", {{serine}});
  mods = {{std::numeric_limits<std::int32_t>::max() / 2 + 1, 0, 0}};
  classTables = {0};
  limits.maxPepNumModifiedSites = 5;
  open();
  inputs.limits.firstEtagQuery = -1;
  match(3, 6);
  // One copy fits in 32 bits; a second would not.
  std::set<std::int32_t> seen;
  for (const auto& call : scorer.calls) seen.insert(call.counts[0]);
  EXPECT_TRUE(seen.count(0));
  EXPECT_FALSE(seen.count(2));
}

// The walk passes over the runs of states whose deltas cannot reach the
// buckets of the chunk's queries: with the buckets narrowed to one query's
// window, the states scored and their order are those of a walk over every
// bucket. Modifications of both signs, shared sites and two terminal
// groups, as a pair's states would have.
TEST_F(ModificationStateTest, NarrowBucketsScoreTheStatesOfTheOpenWalkInItsOrder) {
  static const std::uint8_t* oxidation = residueTable("M");
  static const std::uint8_t* hydroxyl = residueTable("STY");
  entry("GGKMSMSTYMR", {{oxidation, hydroxyl}});
  mods = {{delta(15.9949), 0, 0},
          {delta(79.9663), 1, 1},
          {-static_cast<std::int32_t>(delta(18.0106)), 1, 1}};
  classTables = {0, 1};
  terminals = {{units(test::kWaterDa)},
               {units(test::kWaterDa + 42.0106), TerminalKind::kAny, TerminalKind::kAny, nullptr,
                nullptr, 1, 1}};
  limits.maxPepNumVarMods = 3;
  limits.maxPepNumModifiedSites = 6;
  const auto statesScored = [&](std::uint32_t target, bool narrow) {
    queries.clear();
    scorer = Scorer{};
    addQuery(kMatchHasWindow | kMatchHasIons, target - units(0.02), target + units(0.02));
    scorer.fixedScore = 1.0;
    bind();
    if (narrow) {
      sets[0].bins.binRangeLow = (queries[0].low >> 15) << 15;
      sets[0].bins.binRangeHigh = (((queries[0].high >> 15) + 1) << 15) - 1;
    }
    match(3, 10);  // MSMSTYMR: 3 M, 4 S/T/Y
    std::vector<std::pair<std::vector<std::int32_t>, std::int32_t>> states;
    for (const auto& call : scorer.calls) states.emplace_back(call.counts, call.group);
    return states;
  };
  const std::uint32_t bare = massOf(3, 10);
  for (const double added : {2 * 15.9949 + 79.9663 - 18.0106, 3 * 15.9949 + 42.0106,
                             -2 * 18.0106 + 79.9663, 2 * 79.9663 + 15.9949}) {
    const auto target = static_cast<std::uint32_t>(bare + std::llround(added * 65536.0));
    const auto open = statesScored(target, false);
    EXPECT_FALSE(open.empty()) << added;
    EXPECT_EQ(statesScored(target, true), open) << added;
  }
}

// Fragments of a tryptic peptide planted in an entry make the query; the
// digestion of the entry, matched against it, leaves the planted peptide
// as the query's best match in the work record.
class PlantedPeptideTest : public MatcherTest {
 protected:
  static bool sink(void* self, const PeptideSpan& candidate, std::int32_t missed,
                   std::int32_t set) {
    auto* test = static_cast<PlantedPeptideTest*>(self);
    return matchPeptideToQueries(test->inputs, test->scratch, candidate, missed, set);
  }

  void plant(const std::string& before, const std::string& peptide, const std::string& after,
             const std::string& entryForm, bool ambiguity) {
    // The query from the true peptide's fragments.
    const std::string truth = before + peptide + after;
    entry(truth);
    const int start = static_cast<int>(before.size());
    const int end = start + static_cast<int>(peptide.size()) - 1;
    const std::uint32_t m = massOf(start, end);
    addQuery(kMatchHasWindow | kMatchHasIons, m - units(0.05), m + units(0.05), m);
    std::uint32_t b = units(1.007276);
    for (std::size_t i = 0; i + 1 < peptide.size(); ++i) {
      b += test::residueMasses()[peptide[i]];
      scorer.peaks[0].push_back(b);
      scorer.peaks[0].push_back(m - (b - units(1.007276)) + units(1.007276) + 1);
    }
    // The entry as the database holds it.
    entry(before + entryForm + after);
    bind();
    info.buildFragments(nullptr, false, false);
    test::OpenMassSet open;
    const MassSetFilter filters[] = {open.filter};
    DigestionSettings settings;
    settings.minLength = 5;
    settings.maxLength = 40;
    settings.allowAmbiguity = ambiguity;
    std::int64_t progress = 0;
    EntryDigester digester(info, settings, filters, {this, &PlantedPeptideTest::sink, nullptr},
                           &progress);
    EXPECT_TRUE(digester.digestSpecific());
    expectedStart = start;
    expectedEnd = end;
    expectedMass = m;
  }

  int expectedStart = 0;
  int expectedEnd = 0;
  std::uint32_t expectedMass = 0;
};

TEST_F(PlantedPeptideTest, TheWorkRecordHoldsThePlantedPeptide) {
  plant("MAGSVDEAR", "LVNELTEFAK", "TCVADESHAGCEK", "LVNELTEFAK", false);
  const QueryMatch& best = result(0);
  EXPECT_TRUE(results->record->hasMatches);
  EXPECT_EQ(best.start, expectedStart);
  EXPECT_EQ(best.end, expectedEnd + 1);
  EXPECT_EQ(static_cast<std::uint32_t>(best.matchCode), expectedMass);
  EXPECT_EQ(best.modificationCount, 0);
  EXPECT_EQ(best.matched, 2);
  EXPECT_EQ(best.matchScore, 18.0);
  EXPECT_STREQ(best.peptide.data(), "LVNELTEFAK");
  EXPECT_EQ(best.bytes[0], 'R');
  EXPECT_EQ(best.bytes[1], 'T');
  EXPECT_EQ(best.substitutions.count, 0);
  EXPECT_EQ(best.ionSummary.ionsMatched, 18);
}

TEST_F(PlantedPeptideTest, AtTheProteinEndsTheFlankingResiduesAreDashes) {
  plant("", "LVNELTEFAK", "", "LVNELTEFAK", false);
  EXPECT_EQ(result(0).bytes[0], '-');
  EXPECT_EQ(result(0).bytes[1], '-');
}

TEST_F(PlantedPeptideTest, AnAmbiguousResidueIsRecordedAsASubstitution) {
  plant("MAGSVDEAR", "LVNELTEFAK", "TCVADESHAGCEK", "LVBELTEFAK", true);
  const QueryMatch& best = result(0);
  EXPECT_EQ(best.start, expectedStart);
  EXPECT_EQ(best.matchScore, 18.0);
  ASSERT_EQ(best.substitutions.count, 1);
  EXPECT_EQ(best.substitutions.positions[0], 2);
  EXPECT_EQ(best.substitutions.entryResidues[0], 'B');
  EXPECT_EQ(best.substitutions.replacementResidues[0], 'N');
  // The entry is back as the database holds it.
  EXPECT_EQ(std::string(info.residues, static_cast<std::size_t>(info.length)),
            "MAGSVDEARLVBELTEFAKTCVADESHAGCEK");
}

// ---- crosslinking: loop links and crosslinked pairs ----

// A loop-link modification on K: each loop needs a second K to close on.
struct LoopLinkCase {
  const char* name;
  int start, end;
  bool loopLinks;
  int maxSites;
  std::set<std::vector<std::int32_t>> scanned;
};

class LoopLinkTest : public ModificationStateTest,
                     public ::testing::WithParamInterface<LoopLinkCase> {};

TEST_P(LoopLinkTest, AStateIsScannedOnlyWhenItsLoopsCanClose) {
  static const std::uint8_t* lysine = residueTable("K");
  const LoopLinkCase& c = GetParam();
  entry("GGKSKAKGRSKAR", {{lysine}});
  VariableMod linker{delta(138.0681), 0, 0};
  linker.loopLink = true;
  mods = {linker};
  classTables = {0};
  limits.loopLinks = c.loopLinks;
  limits.maxPepNumModifiedSites = c.maxSites;
  open();
  match(c.start, c.end);
  EXPECT_EQ(countsSeen(), c.scanned);
}

INSTANTIATE_TEST_SUITE_P(Loops, LoopLinkTest,
                         ::testing::Values(
                             // SKAKGR: one loop over its two K; two loops would need four.
                             LoopLinkCase{"TwoSitesOneLoop", 3, 8, true, 5, {{0}, {1}}},
                             // SKAR: a single K cannot close a loop.
                             LoopLinkCase{"OneSiteNoLoop", 9, 12, true, 5, {{0}}},
                             // The closing site counts against MaxPepNumModifiedSites.
                             LoopLinkCase{"ClosingSiteOverTheLimit", 3, 8, true, 1, {{0}}},
                             // Without the method's LoopLink every count is an ordinary state.
                             LoopLinkCase{"LoopLinksOff", 3, 8, false, 5, {{0}, {1}, {2}}}),
                         [](const ::testing::TestParamInfo<LoopLinkCase>& info) {
                           return info.param.name;
                         });

// A loop opened at one terminus closes on a residue of a loop-link
// modification, which adds no copy (the terminus carries the linker); a
// loop from terminus to terminus needs no residue.
TEST_F(ModificationStateTest, ALoopAtOneTerminusClosesOnAResidue) {
  static const std::uint8_t* lysine = residueTable("K");
  entry("GGKSKAKGRSKARGGR", {{lysine}});
  VariableMod linker{delta(138.0681), 0, 0};
  linker.loopLink = true;
  mods = {linker};
  classTables = {0};
  TerminalGroup nTerminusLoop{units(test::kWaterDa + 138.0681)};
  nTerminusLoop.modCount = 1;
  nTerminusLoop.code = 1;
  nTerminusLoop.loopAtN = true;
  TerminalGroup bothTermini = nTerminusLoop;
  bothTermini.code = 2;
  bothTermini.loopAtC = true;
  terminals = {{units(test::kWaterDa)}, nTerminusLoop, bothTermini};
  limits.loopLinks = true;
  open();
  using Counts = std::set<std::vector<std::int32_t>>;
  match(9, 12);  // SKAR: its one K closes the N-terminal loop
  EXPECT_EQ(countsSeen(0), (Counts{{0}}));
  EXPECT_EQ(countsSeen(1), (Counts{{0}}));
  EXPECT_EQ(countsSeen(2), (Counts{{0}}));
  scorer.calls.clear();
  match(13, 15);  // GGR: nothing to close on
  EXPECT_EQ(countsSeen(1), Counts{});
  EXPECT_EQ(countsSeen(2), (Counts{{0}}));
  scorer.calls.clear();
  inputs.limits.maxPepNumModifiedSites = 0;  // the closing site is a modified site
  match(9, 12);
  EXPECT_EQ(countsSeen(1), Counts{});
}

// A candidate whose every state lies in buckets no query reaches is passed
// over before its states are walked; one that reaches a query only through
// a positive or a negative delta, or through a heavier terminal group, is
// still scored in that state.
TEST_F(MatcherTest, OnlyCandidatesThatCanReachNoQueryArePassedOver) {
  static const std::uint8_t* oxidation = residueTable("M");
  static const std::uint8_t* glutamine = residueTable("Q");
  entry("GGKQAWGKAMMRGGKWWWR", {{oxidation, glutamine}});
  // A made-up loss on Q, to have a negative delta.
  mods = {{delta(15.9949), 0, 0}, {-delta(0.9840), 1, 1}};
  classTables = {0, 1};
  terminals = {{units(test::kWaterDa)},
               {units(test::kWaterDa + 42.0106), TerminalKind::kProtein, TerminalKind::kAny,
                nullptr, nullptr, 1, 1}};
  limits.maxPepNumModifiedSites = 3;
  const auto around = [this](std::uint32_t mass) {
    return addQuery(kMatchHasWindow | kMatchHasIons, mass - 20, mass + 20);
  };
  const int oxidised = around(massOf(8, 11) + 2 * units(15.9949));  // AMMR
  const int lighter = around(massOf(3, 7) - units(0.9840));         // QAWGK: no M
  const int acetylated = around(massOf(0, 2) + units(42.0106));     // GGK
  scorer.fixedScore = 5.0;
  bind();

  const auto statesScored = [&](int start, int end) {
    scorer.calls.clear();
    match(start, end);
    std::set<std::vector<std::int32_t>> seen;  // terminal group, then the counts
    for (const auto& call : scorer.calls) {
      std::vector<std::int32_t> state{call.group};
      state.insert(state.end(), call.counts.begin(), call.counts.end());
      seen.insert(state);
    }
    return seen;
  };
  using States = std::set<std::vector<std::int32_t>>;
  EXPECT_EQ(statesScored(8, 11), (States{{0, 2, 0}}));
  EXPECT_EQ(statesScored(3, 7), (States{{0, 0, 1}}));
  EXPECT_EQ(statesScored(0, 2), (States{{1, 0, 0}}));
  EXPECT_EQ(statesScored(12, 18), States{});  // GGKWWWR: no state near any query
  EXPECT_STREQ(result(oxidised).peptide.data(), "AMMR");
  EXPECT_STREQ(result(lighter).peptide.data(), "QAWGK");
  EXPECT_STREQ(result(acetylated).peptide.data(), "GGK");
}

// The digestion hands over only candidates in the mass set's reach: a
// candidate out of reach must be one the matcher counts nowhere, and one
// that gets in through an isotope error or a modification delta must be in
// reach. QAMMR with Oxidation (M) and a made-up loss on Q, at most two
// modified sites; the query window sits offsetDa from its plain mass.
struct ReachCase {
  const char* name;
  double offsetDa;
  int isotopeErrors;
  bool reached;
  int counted;  // candidates that fell in the query's window
};

class ResidueReachTest : public MatcherTest, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(ResidueReachTest, ACandidateOutOfReachIsOneTheMatcherCountsNowhere) {
  const ReachCase& c = GetParam();
  static const std::uint8_t* oxidation = residueTable("M");
  static const std::uint8_t* glutamine = residueTable("Q");
  entry("GGKQAMMRGGK", {{oxidation, glutamine}});
  mods = {{delta(15.9949), 0, 0}, {-delta(0.9840), 1, 1}};
  classTables = {0, 1};
  limits.maxPepNumModifiedSites = 2;
  limits.isotopeErrors = c.isotopeErrors;
  const auto centre =
      static_cast<std::uint32_t>(std::int64_t{massOf(3, 7)} + std::llround(c.offsetDa * 65536.0));
  const int query = addQuery(kMatchHasWindow | kMatchHasIons, centre - 20, centre + 20);
  scorer.fixedScore = 1.0;
  bind();
  EXPECT_EQ(residueReach(set, limits, false).reaches(info.residueSum(3, 7) - 1), c.reached);
  match(3, 7);
  EXPECT_EQ(result(query).matchFlags, c.counted);
}

INSTANTIATE_TEST_SUITE_P(
    WindowAroundQammr, ResidueReachTest,
    ::testing::Values(ReachCase{"Plain", 0.0, 0, true, 1},
                      ReachCase{"OneIsotopeAbove", 1.00335, 1, true, 1},
                      ReachCase{"TwoOxidations", 2 * 15.9949, 0, true, 1},
                      ReachCase{"TwoOxidationsAndAnIsotope", 2 * 15.9949 + 1.00335, 1, true, 1},
                      ReachCase{"OneLossOnQ", -0.9840, 0, true, 1},
                      ReachCase{"PastTheOxidations", 2 * 15.9949 + 1.5, 0, false, 0},
                      ReachCase{"PastTheOxidationsAndTheIsotope", 2 * 15.9949 + 2.5, 1, false, 0},
                      ReachCase{"BelowTheLosses", -2 * 0.9840 - 1.5, 0, false, 0},
                      ReachCase{"BelowTheLossesWithAnIsotopeError", -2 * 0.9840 - 1.5, 1, false,
                                0}),
    [](const ::testing::TestParamInfo<ReachCase>& info) { return info.param.name; });

// A candidate whose states span a few buckets is passed over when no
// window of the queries those buckets hold meets the states' range: the
// range's ends must count as inside, as must isotope steps, queries without
// a window and every mass set's own queries. QAWGK with a made-up loss on
// Q: its plain state and the one a loss lighter; one query, its window
// placed against one of them.
struct WindowEdgeCase {
  const char* name;
  bool fromLighter;  // the window's bounds from the lighter state, else the plain
  std::int64_t low;  // units from that state
  std::int64_t high;
  int isotopeSteps;  // added to both bounds
  int isotopeErrors;
  std::int32_t flags;
  std::int32_t queryMassSet;
  std::int32_t matchedMassSet;
  std::size_t scored;  // states scored
};

class WindowEdgeTest : public MatcherTest, public ::testing::WithParamInterface<WindowEdgeCase> {};

TEST_P(WindowEdgeTest, OnlyACandidateNoWindowCanHoldIsPassedOver) {
  const WindowEdgeCase& c = GetParam();
  static const std::uint8_t* oxidation = residueTable("M");
  static const std::uint8_t* glutamine = residueTable("Q");
  entry("GGKQAWGKGGK", {{oxidation, glutamine}});
  mods = {{delta(15.9949), 0, 0}, {-delta(0.9840), 1, 1}};
  classTables = {0, 1};
  limits.maxPepNumModifiedSites = 2;
  limits.isotopeErrors = c.isotopeErrors;
  const std::int64_t plain = massOf(3, 7);
  const std::int64_t anchor = (c.fromLighter ? plain - delta(0.9840) : plain) +
                              std::int64_t{c.isotopeSteps} * test::units(1.00335);
  const int query = addQuery(c.flags, static_cast<std::uint32_t>(anchor + c.low),
                             static_cast<std::uint32_t>(anchor + c.high));
  queries[static_cast<std::size_t>(query)].massSet = c.queryMassSet;
  scorer.fixedScore = 1.0;
  bind();
  sets = {set, set};
  inputs.massSets = sets;
  matchPeptideToQueries(inputs, scratch, span(3, 7), 0, c.matchedMassSet);
  EXPECT_EQ(scorer.calls.size(), c.scored);
}

constexpr std::int32_t kWindowed = kMatchHasWindow | kMatchHasIons;

INSTANTIATE_TEST_SUITE_P(
    QawgkAndItsLoss, WindowEdgeTest,
    ::testing::Values(
        WindowEdgeCase{"PlainOnTheLowBound", false, 0, 40, 0, 0, kWindowed, 0, 0, 1},
        WindowEdgeCase{"OneUnitPastThePlain", false, 1, 41, 0, 0, kWindowed, 0, 0, 0},
        WindowEdgeCase{"LighterOnTheHighBound", true, -40, 0, 0, 0, kWindowed, 0, 0, 1},
        WindowEdgeCase{"OneUnitBelowTheLighter", true, -41, -1, 0, 0, kWindowed, 0, 0, 0},
        WindowEdgeCase{"PlainOneIsotopeStepBelow", false, 0, 40, 1, 1, kWindowed, 0, 0, 1},
        WindowEdgeCase{"PlainOneStepBelowWithoutIsotopeErrors", false, 0, 40, 1, 0, kWindowed, 0,
                       0, 0},
        WindowEdgeCase{"LighterTwoIsotopeStepsBelow", true, -40, 0, 2, 2, kWindowed, 0, 0, 1},
        WindowEdgeCase{"LighterPastTwoIsotopeSteps", true, -40, 0, 3, 2, kWindowed, 0, 0, 0},
        WindowEdgeCase{"NoWindowOverBothStates", true, 0, 64487, 0, 0, kMatchHasIons, 0, 0, 2},
        WindowEdgeCase{"AnotherMassSetsQuery", false, -20, 20, 0, 0, kWindowed, 1, 0, 0},
        WindowEdgeCase{"ItsOwnMassSetsQuery", false, -20, 20, 0, 0, kWindowed, 1, 1, 1}),
    [](const ::testing::TestParamInfo<WindowEdgeCase>& info) { return info.param.name; });

// Where a state that reaches no query still does something, every
// candidate is in reach, however far from the queries.
TEST_F(MatcherTest, EveryCandidateIsInReachWhereTheMatcherWalksThemAll) {
  entry("GGKAAAGR");
  addQuery(kMatchHasWindow | kMatchHasIons, units(1000.0), units(1000.1));
  bind();
  const std::uint32_t far = info.residueSum(0, 2) - 1;
  EXPECT_FALSE(residueReach(set, limits, false).reaches(far));
  EXPECT_TRUE(residueReach(set, limits, true).reaches(far));
  const auto changed = [this](auto change) {
    MatchLimits changedLimits = limits;
    change(changedLimits);
    return changedLimits;
  };
  for (const MatchLimits& walking : {changed([](MatchLimits& l) { l.errorTolerantPass = true; }),
                                     changed([](MatchLimits& l) { l.manualErrorTolerant = true; }),
                                     changed([](MatchLimits& l) { l.firstEtagQuery = 0; })}) {
    EXPECT_TRUE(residueReach(set, walking, false).reaches(far));
  }
  // A state past 32 bits would wrap: walked whatever the buckets say.
  EXPECT_TRUE(residueReach(set, limits, false).reaches(std::numeric_limits<std::uint32_t>::max()));
}

TEST_F(MatcherTest, ALoopLinkedPeptideMatchesTheQueryOfItsMass) {
  static const std::uint8_t* lysine = residueTable("K");
  entry("GGKSKAKGRSKAR", {{lysine}});
  VariableMod linker{delta(138.0681), 0, 0};
  linker.loopLink = true;
  mods = {linker};
  classTables = {0};
  limits.loopLinks = true;
  const std::uint32_t looped = massOf(3, 8) + units(138.0681);
  const std::uint32_t open = massOf(9, 12) + units(138.0681);
  const int twoSites = addQuery(kMatchHasWindow | kMatchHasIons, looped - 50, looped + 50);
  const int oneSite = addQuery(kMatchHasWindow | kMatchHasIons, open - 50, open + 50);
  scorer.fixedScore = 20.0;
  bind();
  EXPECT_TRUE(match(3, 8));
  EXPECT_FALSE(match(9, 12));
  EXPECT_EQ(result(twoSites).matched, 2);
  EXPECT_STREQ(result(twoSites).peptide.data(), "SKAKGR");
  ASSERT_FALSE(scorer.calls.empty());
  EXPECT_EQ(scorer.calls.back().counts, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(result(oneSite).matched, 0);
}

// A protein of three tryptic peptides, two of them with a K that can carry
// the linker. The standard pass collects them; the pairs of the crosslink
// pass hold exactly one acceptable pair; scored as one string with its
// partner, that pair matches a query made from the two peptides' masses
// and one linker, with a link site on each peptide.
class CrosslinkedPairTest : public MatcherTest {
 protected:
  static constexpr double kLinkDa = 138.06808;  // the linker joining the two

  void collect(const std::string& protein) {
    SearchContextSettings settings;
    array = std::make_unique<CSeqIteratorArray>(&settings, 1);
    array->createArray(1, false, false, true, CrosslinkIteratorFunctor(0, false, 0));
    array->collectionRules().sites.add(LinkerSites::kResidues, "K");
    array->collectionRules().minLength = 3;
    entry(protein);
    CrosslinkSlot& slot = *array->slot(0, 0);
    facts.accession = "P1";
    facts.residues = info.residues;
    facts.length = info.length;
    beginCrosslinkEntry(slot, facts);
    info.buildFragments(nullptr, false, false);
    test::OpenMassSet open;
    const MassSetFilter filters[] = {open.filter};
    DigestionSettings settings2;
    settings2.minLength = 3;
    std::int64_t progress = 0;
    EntryDigester digester(info, settings2, filters, CandidateSink{this, &ignore, &take},
                           &progress);
    digester.digestSpecific();
    std::int64_t total = 0;
    ASSERT_TRUE(array->gatherCrossLinkPeptides(100, total));
    const auto n = static_cast<std::int64_t>(array->crosslinkCandidates().size());
    array->setPairCount(n * n);
  }

  static bool ignore(void*, const PeptideSpan&, std::int32_t, std::int32_t) { return false; }
  static void take(void* self, const PeptideSpan& c, std::int32_t missed) {
    auto* test = static_cast<CrosslinkedPairTest*>(self);
    CrosslinkSpan span{c.start,           c.end,  c.startsAtSite != 0,
                       c.endsAtSite != 0, missed, test->info.residueSum(c.start, c.end) - 1};
    collectCrosslinkCandidate(*test->array->slot(0, 0), test->facts, span);
  }

  std::vector<std::pair<std::string, std::string>> acceptedPairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    CrosslinkPair pair;
    for (std::int64_t a = 0; array->crosslinkPair(a, pair); ++a) {
      if (pair.first < 0) continue;
      const auto& candidates = array->crosslinkCandidates();
      pairs.emplace_back(candidates[static_cast<std::size_t>(pair.first)].peptide,
                         candidates[static_cast<std::size_t>(pair.second)].peptide);
    }
    return pairs;
  }

  // The joined residues of a pair as the entry, a linker on lysines, and
  // one query of charge 3 at the pair's mass with one linker.
  void linkedPairAndItsQuery(const std::string& pair) {
    static const std::uint8_t* lysine = residueTable("K");
    entry(pair, {{lysine}});
    VariableMod link{delta(kLinkDa), 0, 0};
    link.crosslinker = true;
    mods = {link};
    classTables = {0};
    const std::uint32_t pairMass =
        info.residueSum(0, info.length - 1) - 1 + 2 * units(test::kWaterDa) + units(kLinkDa);
    addQuery(kMatchHasWindow | kMatchHasIons, pairMass - 50, pairMass + 50);
    queries[0].precursorDa = pairMass / 65536.0;
    queries[0].charge = 3;
    scorer.fixedScore = 30.0;
  }

  std::unique_ptr<CSeqIteratorArray> array;
  CrosslinkEntryFacts facts;
};

TEST_F(CrosslinkedPairTest, ThePlantedPairIsFoundByTheQueryOfItsMasses) {
  collect("AGKLVDRSAKPEFGKR");  // AGK | LVDR | SAKPEFGK | R, one missed cleavage
  std::vector<std::string> peptides;
  for (const auto& c : array->crosslinkCandidates()) peptides.push_back(c.peptide);
  // LVDR has no K; R is too short.
  EXPECT_EQ(peptides,
            (std::vector<std::string>{"AGK", "AGKLVDR", "LVDRSAKPEFGK", "SAKPEFGK", "SAKPEFGKR"}));
  const auto pairs = acceptedPairs();
  // Pairs overlap nowhere in the protein and come longer first.
  const std::pair<std::string, std::string> planted{"SAKPEFGK", "AGK"};
  EXPECT_NE(std::find(pairs.begin(), pairs.end(), planted), pairs.end());
  EXPECT_EQ(
      std::find(pairs.begin(), pairs.end(), std::pair<std::string, std::string>{"AGK", "SAKPEFGK"}),
      pairs.end());

  // The query: both peptides with their termini and a link site on each.
  const auto& masses = test::residueMasses();
  std::uint32_t residues = 0;
  for (char r : planted.first + planted.second) residues += masses[r];
  const std::uint32_t pairMass = residues + 2 * units(test::kWaterDa) + units(kLinkDa);
  queries.clear();
  const int linked = addQuery(kMatchHasWindow | kMatchHasIons, pairMass - 50, pairMass + 50);
  const int singlyCharged = addQuery(kMatchHasWindow | kMatchHasIons, pairMass - 50, pairMass + 50);
  const int massOnly = addQuery(kMatchHasWindow, pairMass - 50, pairMass + 50);
  const std::uint32_t threeLinks = pairMass + units(kLinkDa);
  const int overLinked =
      addQuery(kMatchHasWindow | kMatchHasIons, threeLinks - 50, threeLinks + 50);
  for (MatchQuery& q : queries) {
    q.precursorDa = pairMass / 65536.0;
    q.charge = 3;
  }
  queries[static_cast<std::size_t>(singlyCharged)].charge = 1;
  scorer.fixedScore = 30.0;
  static const std::uint8_t* lysine = residueTable("K");
  VariableMod link{delta(kLinkDa), 0, 0};
  link.crosslinker = true;
  mods = {link};
  classTables = {0};
  CrosslinkPartner partner;
  partner.defaultTerminalMass = units(test::kWaterDa);
  partner.minPrecursorMr = 1000.0;

  // Each pair is an entry of the crosslink pass: the first peptide followed
  // by its partner.
  std::vector<std::string> found;
  for (const auto& [first, second] : pairs) {
    entry(first + second, {{lysine}});
    scorer.calls.clear();
    bind();
    inputs.partner = &partner;
    if (!match(0, info.length - 1)) continue;
    found.push_back(first + "+" + second);
    EXPECT_EQ(result(linked).matched, 2);
    EXPECT_EQ(result(singlyCharged).matched, 0);  // below MinCharge
    EXPECT_EQ(result(massOnly).matched, 0);       // a pair needs fragments
    // Three K, but one linker joins two of them: a second linker's mass
    // is never reached, and only states linking both peptides are scored.
    EXPECT_EQ(result(overLinked).matched, 0);
    std::set<std::int32_t> linkCounts;
    for (const auto& call : scorer.calls) linkCounts.insert(call.counts[0]);
    EXPECT_EQ(linkCounts, (std::set<std::int32_t>{2}));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"SAKPEFGK+AGK"}));
}

// A query scores a pair only when it keeps one of the pair's candidates;
// either way it counts every state of the pair it compares, so its
// candidate count stays that of the full pairing.
TEST_F(CrosslinkedPairTest, AQueryThatKeepsNeitherPeptideCountsThePairUnscored) {
  std::vector<CrosslinkCandidateTuple> candidates(3);
  candidates[0].peptide = "SAKPEFGK";
  candidates[1].peptide = "AGK";
  candidates[2].peptide = "LVDRSAKPEFGK";
  linkedPairAndItsQuery(candidates[0].peptide + candidates[1].peptide);
  CrosslinkPartner partner;
  partner.defaultTerminalMass = units(test::kWaterDa);
  partner.minPrecursorMr = 1000.0;
  partner.first = &candidates[0];
  partner.partner = &candidates[1];
  struct Case {
    std::optional<std::vector<std::uint32_t>> kept;
    bool scored;
  };
  const Case cases[] = {{std::nullopt, true}, {{{1}}, true}, {{{0, 2}}, true}, {{{2}}, false}};
  std::int64_t statesCompared = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept ? c.kept->size() : 0);
    const CrosslinkCandidateScreen screen(candidates, {c.kept});
    partner.screen = &screen;
    scorer.calls.clear();
    bind();
    inputs.partner = &partner;
    EXPECT_EQ(match(0, info.length - 1), c.scored);
    EXPECT_EQ(scorer.calls.empty(), !c.scored);
    EXPECT_EQ(result(0).matched, c.scored ? 2 : 0);
    EXPECT_GT(results->counts[0], 0);
    if (statesCompared < 0) statesCompared = results->counts[0];
    EXPECT_EQ(results->counts[0], statesCompared);
  }
}

TEST_F(CrosslinkedPairTest, TooLightAPairIsNeverTried) {
  linkedPairAndItsQuery("SAKPEFGKAGK");
  bind();
  CrosslinkPartner partner;
  partner.defaultTerminalMass = units(test::kWaterDa);
  inputs.partner = &partner;  // MinPrecursorMr 1300 by default
  EXPECT_FALSE(match(0, info.length - 1));
  EXPECT_TRUE(scorer.calls.empty());
}

// A pair that no query scores is compared from its class's listed states
// instead of walked: each query's count must be the walk's.
struct ListedStatesCase {
  const char* name;
  std::string first, second;
  bool firstAtProteinN;
  bool loopLinks;
  bool terminusLink;  // a linker site group at the protein's N-terminus
  std::int32_t isotopeErrors;
  bool linkable;  // some state links the two peptides
};

class ListedStatesTest : public CrosslinkedPairTest,
                         public ::testing::WithParamInterface<ListedStatesCase> {};

TEST_P(ListedStatesTest, CountsTheStatesTheWalkCompares) {
  const ListedStatesCase& c = GetParam();
  static const std::uint8_t* lysine = residueTable("K");
  static const std::uint8_t* oxidation = residueTable("M");
  static const std::uint8_t* amide = residueTable("NQ");
  static const std::uint8_t* hydroxyl = residueTable("STY");
  entry(c.first + c.second, {{lysine, oxidation, amide, hydroxyl}});
  VariableMod link{delta(kLinkDa), 0, 0};
  link.crosslinker = true;
  link.loopLink = c.loopLinks;
  mods = {link,
          {delta(15.9949), 1, 1},
          {delta(0.9840), 2, 2},
          {delta(79.9663), 3, 3},
          {-delta(18.0106), 3, 3}};
  classTables = {0, 1, 2, 3};
  terminals = {{units(test::kWaterDa)},
               {units(test::kWaterDa + 42.0106), TerminalKind::kProtein, TerminalKind::kAny,
                nullptr, nullptr, 1, 1}};
  limits.maxPepNumVarMods = 3;
  limits.maxPepNumModifiedSites = 3;
  limits.loopLinks = c.loopLinks;
  limits.isotopeErrors = c.isotopeErrors;
  // Windows of 0.4 Da half a dalton apart, from below the bare pair to far
  // above it: most states fall in one, some in none.
  const std::uint32_t bare = info.residueSum(0, info.length - 1) - 1 + units(test::kWaterDa);
  for (int k = 0; k < 1000; ++k) {
    const std::uint32_t centre = bare - units(40.0) + units(k * 0.5);
    addQuery(kMatchHasWindow | kMatchHasIons, centre - units(0.2), centre + units(0.2));
    queries.back().precursorDa = centre / 65536.0;
    queries.back().charge = 3;
  }
  bind();
  std::vector<CrosslinkCandidateTuple> candidates(2);
  candidates[0].peptide = c.first;
  candidates[0].atProteinN = c.firstAtProteinN;
  candidates[1].peptide = c.second;
  const CrosslinkCandidateScreen screen(candidates,
                                        std::vector<std::optional<std::vector<std::uint32_t>>>(
                                            queries.size(), std::vector<std::uint32_t>{}));
  TerminalGroup atProteinN{units(test::kWaterDa)};
  atProteinN.linkTerminus = kLinkFirstN;
  atProteinN.linkAtProteinOnly = true;
  atProteinN.modCount = 1;
  const std::vector<TerminalGroup> linkerGroups = {atProteinN};
  CrosslinkPartner partner;
  partner.defaultTerminalMass = units(test::kWaterDa);
  partner.fixedTerminalMass = units(0.5);
  partner.minPrecursorMr = 1000.0;
  partner.atProteinN = c.firstAtProteinN;
  if (c.terminusLink) partner.linkerSiteGroups = linkerGroups;
  partner.screen = &screen;
  partner.first = &candidates[0];
  partner.partner = &candidates[1];
  inputs.partner = &partner;

  EXPECT_FALSE(match(0, info.length - 1));
  const std::uint32_t residueMass = info.residueSum(0, info.length - 1) - 1;
  std::vector<ComparedQuery> compared;
  std::vector<std::int64_t> offsets;
  ASSERT_TRUE(listPairStates(inputs, scratch, span(0, info.length - 1), 0, 1 << 16, offsets));
  const PairStateMasses masses = PairStateMasses::of(offsets);
  ASSERT_TRUE(comparePairStates(inputs, 0, masses, residueMass, compared));
  std::vector<std::int64_t> counted(queries.size(), 0);
  for (const ComparedQuery& q : compared) counted[static_cast<std::size_t>(q.query)] += q.states;
  EXPECT_EQ(counted, results->counts);
  EXPECT_EQ(compared.empty(), !c.linkable);

  // A query that keeps a peptide scores the pair: it must be walked.
  const CrosslinkCandidateScreen keeping(candidates,
                                         std::vector<std::optional<std::vector<std::uint32_t>>>(
                                             queries.size(), std::vector<std::uint32_t>{1}));
  partner.screen = &keeping;
  std::vector<ComparedQuery> byMass;
  ASSERT_TRUE(comparePairStatesByMass(inputs, 0, masses, residueMass, byMass));
  compared.clear();
  EXPECT_EQ(c.linkable, !comparePairStates(inputs, 0, masses, residueMass, compared));
  // Left to the caller, the screen changes nothing of what is compared.
  std::vector<std::int64_t> countedByMass(queries.size(), 0);
  for (const ComparedQuery& q : byMass)
    countedByMass[static_cast<std::size_t>(q.query)] += q.states;
  EXPECT_EQ(countedByMass, counted);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, ListedStatesTest,
    ::testing::Values(
        ListedStatesCase{"VariableModifications", "MSKPEMTR", "AGKNQSYR", false, false, false, 0,
                         true},
        ListedStatesCase{"IsotopeErrors", "MSKPEMTR", "AGKNQSYR", false, false, false, 2, true},
        ListedStatesCase{"LoopLinks", "KAKSMKR", "GKNMR", false, true, false, 1, true},
        ListedStatesCase{"ProteinTerminusLink", "MSAPEMTR", "AGKNQSYR", true, false, true, 0, true},
        ListedStatesCase{"TerminusLinkNotAtTheProtein", "MSAPEMTR", "AGKNQSYR", false, false, true,
                         0, false},
        ListedStatesCase{"ProteinNTerminusGroup", "MSKPEMTR", "AGKNQSYR", true, false, false, 1,
                         true}),
    [](const ::testing::TestParamInfo<ListedStatesCase>& info) { return info.param.name; });

// A pair's states compared through the window runs: the same queries,
// counts and order as through the bins, whatever the windows' edges and
// isotope steps.
struct WindowRunsCase {
  const char* name;
  std::int32_t isotopeErrors;
  std::int32_t massSet;
  // Each state mass: Da, units added, how many states share it.
  std::vector<std::tuple<double, std::int32_t, std::uint32_t>> masses;
  std::vector<std::pair<std::int32_t, std::uint32_t>> expected;  // query, states
};

class WindowRunsTest : public MatcherTest, public ::testing::WithParamInterface<WindowRunsCase> {
 protected:
  // Queries 0-2 and 5 of mass set 0 admit pairs, 3 is of mass set 1 and 4
  // has charge 1. Query 1 crosses the bucket bound at 1500.5 Da; query 5 is
  // wider than an isotope step.
  void addPairQueries() {
    const std::vector<std::tuple<double, double, std::int32_t, std::int32_t>> windows = {
        {1499.90, 1500.10, 0, 3}, {1500.40, 1500.60, 0, 3}, {1501.00, 1501.05, 0, 3},
        {1500.00, 1500.20, 1, 3}, {1500.00, 1500.20, 0, 1}, {1502.00, 1504.00, 0, 2}};
    for (const auto& [low, high, massSet, charge] : windows) {
      addQuery(kMatchHasWindow | kMatchHasIons, units(low), units(high));
      queries.back().massSet = massSet;
      queries.back().charge = charge;
      queries.back().precursorDa = (low + high) / 2;
    }
  }

  void bindTwoSets() {
    bind();
    sets = {set, set};
    inputs.massSets = sets;
    partner.minPrecursorMr = 1000.0;
    inputs.partner = &partner;
    for (std::size_t s = 0; s < sets.size(); ++s) {
      tables[s] = queryWindowTable(queries, sets[s], static_cast<std::int32_t>(s),
                                   limits.isotopeErrors, partner);
    }
  }

  // What comparePairStatesByMass gives, through the runs or the bins.
  std::vector<std::pair<std::int32_t, std::uint32_t>> compare(const PairStateMasses& states,
                                                              std::int32_t massSet,
                                                              bool throughRuns,
                                                              bool* ok = nullptr) {
    for (std::size_t s = 0; s < sets.size(); ++s) {
      sets[s].windowRuns = throughRuns ? tables[s].runs() : QueryWindowRuns{};
    }
    std::vector<ComparedQuery> compared;
    const bool compares = comparePairStatesByMass(inputs, massSet, states, kResidueMass, compared);
    if (ok != nullptr) *ok = compares;
    std::vector<std::pair<std::int32_t, std::uint32_t>> out;
    for (const ComparedQuery& c : compared) out.emplace_back(c.query, c.states);
    return out;
  }

  static constexpr std::uint32_t kResidueMass = 1400u << 16;
  CrosslinkPartner partner;
  std::array<QueryWindowTable, 2> tables;
};

TEST_P(WindowRunsTest, ComparesAsTheBinsDo) {
  const WindowRunsCase& c = GetParam();
  limits.isotopeErrors = c.isotopeErrors;
  addPairQueries();
  bindTwoSets();
  PairStateMasses states;
  for (const auto& [da, nudge, sharing] : c.masses) {
    states.offsets.push_back(std::int64_t{units(da)} + nudge - kResidueMass);
    states.states.push_back(sharing);
  }
  ASSERT_FALSE(tables[static_cast<std::size_t>(c.massSet)].runStarts.empty());
  EXPECT_EQ(compare(states, c.massSet, false), c.expected);
  EXPECT_EQ(compare(states, c.massSet, true), c.expected);
}

constexpr double kOneStepBelowQuery0 = 1499.95 - 1.00335;
constexpr double kTwoStepsBelowQuery1 = 1500.5 - 2 * 1.00335;

INSTANTIATE_TEST_SUITE_P(
    States, WindowRunsTest,
    ::testing::Values(
        WindowRunsCase{"OnTheWindowEdges", 0, 0, {{1499.90, 0, 1}, {1500.10, 0, 2}}, {{0, 3}}},
        WindowRunsCase{
            "JustOutsideEveryWindow",
            1,
            0,
            {{1000.0, 0, 1}, {1499.90, -1, 1}, {1500.10, 1, 1}, {1500.60, 1, 1}, {1700.0, 0, 1}},
            {}},
        WindowRunsCase{"AcrossABucketBound", 0, 0, {{1500.45, 0, 1}, {1500.55, 0, 4}}, {{1, 5}}},
        WindowRunsCase{"IsotopeStepsBelowTheWindows",
                       2,
                       0,
                       {{kTwoStepsBelowQuery1, 0, 1}, {kOneStepBelowQuery0, 0, 3}},
                       {{1, 1}, {0, 3}}},
        WindowRunsCase{"NoIsotopeStepWithoutIsotopeErrors",
                       0,
                       0,
                       {{kTwoStepsBelowQuery1, 0, 1}, {kOneStepBelowQuery0, 0, 3}},
                       {}},
        WindowRunsCase{"AWindowAndItsStepHoldAMassOnce", 1, 0, {{1502.5, 0, 2}}, {{5, 2}}},
        WindowRunsCase{"QueriesMetAgainKeepTheirOrder",
                       1,
                       0,
                       {{1501.02, 0, 1}, {1501.03, 0, 2}},
                       {{2, 1}, {5, 1}, {2, 2}, {5, 2}}},
        WindowRunsCase{"OnlyTheSetsAdmittedQueries", 0, 0, {{1500.1, 0, 1}}, {{0, 1}}},
        WindowRunsCase{"AnotherMassSet", 0, 1, {{1500.1, 0, 1}, {1501.02, 0, 1}}, {{3, 1}}}),
    [](const ::testing::TestParamInfo<WindowRunsCase>& info) { return info.param.name; });

// A query that asks more than a mass stops the comparison where a state
// reaches its bucket, which only the bins tell: no runs are laid out, and a
// partner of other limits is compared through the bins as well.
TEST_F(WindowRunsTest, WhatTheRunsCannotTellIsLeftToTheBins) {
  addPairQueries();
  queries[2].flags |= kMatchHasPatterns;
  bindTwoSets();
  EXPECT_TRUE(tables[0].runStarts.empty());
  EXPECT_FALSE(tables[1].runStarts.empty());
  PairStateMasses states;
  states.offsets = {std::int64_t{units(1501.3)} - kResidueMass};
  states.states = {1};
  bool ok = true;
  compare(states, 0, true, &ok);
  EXPECT_FALSE(ok);

  states.offsets = {std::int64_t{units(1500.1)} - kResidueMass};
  partner.minCharge = 4;
  EXPECT_FALSE(tables[1].runs().servesPairsOf(inputs));
  const std::vector<std::pair<std::int32_t, std::uint32_t>> none;
  EXPECT_EQ(compare(states, 1, true), none);

  // Laid out for a partner that no query admits, the runs hold nothing.
  tables[1] = queryWindowTable(queries, sets[1], 1, limits.isotopeErrors, partner);
  EXPECT_TRUE(tables[1].runs().servesPairsOf(inputs));
  EXPECT_EQ(compare(states, 1, true, &ok), none);
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace korvex
