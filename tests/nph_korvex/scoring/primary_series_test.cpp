/*
 * Checks how the primary fragment series of a peptide are laid out and matched against a made-up
 * spectrum. A scorer is prepared with the query and runs the first matching phase; the tests then
 * read the fragment list, the match counts, the matched intensity and the peak owners from its
 * work area. Some tests clear these results and call a ladder function directly, relying on what
 * the first phase set up. The last test checks the table that describes the series.
 */
#include "nph_korvex/scoring/primary_series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "scoring_fixtures.h"

namespace korvex {
namespace {

using test::SyntheticPeak;
using test::SyntheticQuery;
using test::SyntheticSearch;

std::vector<std::pair<int, int>> idsAndIons(const CThreadLocalTemps& temps) {
  std::vector<std::pair<int, int>> out;
  // Only the first fragmentCount entries belong to the current run, and they stand in the order in
  // which they were recorded.
  for (std::int32_t i = 0; i < temps.fragmentCount; ++i) {
    out.emplace_back(temps.fragmentList[static_cast<std::size_t>(i)].seriesId,
                     temps.fragmentList[static_cast<std::size_t>(i)].ionNumber);
  }
  return out;
}

class PrimaryLadder : public ::testing::Test {
 protected:
  explicit PrimaryLadder(InstrumentRuleFlags rules = test::rulesOn({1, 2, 5, 8, 11, 12, 13, 16, 21,
                                                                    25}))
      : search(rules), scorer(search) {}

  // A query holding the peptide's b and y ions.
  SyntheticQuery spectrum(const std::string& peptide, std::int32_t charge = 1) {
    std::vector<SyntheticPeak> peaks;
    int rank = 0;
    // Ranks run from 0 to 9 and start again, so longer peptides spread their peaks over all the
    // ranks.
    for (double mz : test::bIons(search.masses, peptide)) peaks.push_back({mz, 10.0, rank++ % 10});
    for (double mz : test::yIons(search.masses, peptide)) peaks.push_back({mz, 10.0, rank++ % 10});
    // A single residue gives no b or y ions; the lone peak keeps such a query from being empty.
    if (peaks.empty()) peaks.push_back({400.0, 1.0, 0});
    return SyntheticQuery(peaks, 0.3, 1000.0, charge);
  }
  void run(const SyntheticQuery& q, const std::string& peptide) {
    // The scorer has to be prepared for this query before the first phase can match against it.
    scorer.prepare(q.view);
    scorer.matchFirstPhase(q.view, peptide);
  }
  CIonScoreWorkArea& area() { return *scorer.temps.ionWorkArea; }
  // After a first phase, rank 9 holds the total over all ranks. After a bare ladder call the
  // counts are still per rank and must be added up by the caller.
  std::int32_t count(int id, int rank = 9) {
    return area().matchCounts[static_cast<std::size_t>(rank)]
                             [static_cast<std::size_t>(search.columns.column(id))];
  }

  // The search is declared first because the scorer is constructed from it.
  SyntheticSearch search;
  test::PeptideScorer scorer;
};

TEST_F(PrimaryLadder, SeriesRunInTheirOrderWithTheirRecordConditions) {
  SyntheticQuery q = spectrum("GAVL", 1);
  run(q, "GAVL");
  using namespace series;
  // Eight series with three ions each, since four residues have three cleavage positions. The
  // spectrum holds only b and y peaks, so the list also shows that fragments are recorded whether
  // or not a peak matches them.
  const std::vector<std::pair<int, int>> expected = {
      {kA, 1}, {kA, 2}, {kA, 3},  {kB, 1},  {kB, 2},  {kB, 3},   {kC, 1},   {kC, 2},
      {kC, 3}, {kX, 1}, {kX, 2},  {kX, 3},  {kY, 1},  {kY, 2},   {kY, 3},   {kZ, 1},
      {kZ, 2}, {kZ, 3}, {kZ1, 1}, {kZ1, 2}, {kZ1, 3}, {kZ2p, 1}, {kZ2p, 2}, {kZ2p, 3}};
  EXPECT_EQ(idsAndIons(scorer.temps), expected);
}

TEST_F(PrimaryLadder, DoublyChargedFormsOnlyForAQueryThatAllowsThem) {
  // The doubly charged series whose rules the fixture turns on; they may appear only for the query
  // of charge 2.
  const std::vector<int> doubles = {series::kA2, series::kB2, series::kY2,  series::kC2,
                                    series::kX2, series::kZ2, series::kZ12, series::kZ2p2};
  for (std::int32_t charge : {1, 2}) {
    SyntheticQuery q = spectrum("GAVLK", charge);
    run(q, "GAVLK");
    EXPECT_EQ(area().doublyCharged, charge == 2 ? 1 : 0);
    const auto records = idsAndIons(scorer.temps);
    for (int id : doubles) {
      const bool present =
          std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.first == id; });
      EXPECT_EQ(present, charge == 2) << id;
    }
  }
}

TEST_F(PrimaryLadder, SingleResidueOffersOnlyTheWholePeptideAndCountsNothing) {
  const std::string peptide = "K";
  // A peak at the whole-peptide y ion (MH+).
  const double mh =
      test::toDa(static_cast<std::uint32_t>(search.masses.residue('K') + search.masses.water +
                                            search.masses.hydrogen - search.masses.electron));
  SyntheticQuery q({{mh, 5.0, 0}}, 0.3, 1000.0, 1);
  run(q, peptide);
  // One residue has no inner cleavage position, so nothing is recorded or counted. The
  // whole-peptide ion still claims its peak, which is why the intensity and the owner are set.
  EXPECT_EQ(scorer.temps.fragmentCount, 0);
  for (int id : {series::kA, series::kB, series::kY, series::kZ}) EXPECT_EQ(count(id), 0);
  EXPECT_EQ(area().matchedIntensityByRank[0], 5.0);
  EXPECT_FALSE(area().peakOwner[0].isFree());
}

TEST_F(PrimaryLadder, TwoResiduesCountB1AndY1AtPositionOne) {
  SyntheticQuery q = spectrum("GK", 1);
  run(q, "GK");
  EXPECT_EQ(count(series::kB), 1);
  EXPECT_EQ(count(series::kY), 1);
  area().buildPositionTable(q.view, 2);
  const std::uint64_t by = search.columns.bit(series::kB) | search.columns.bit(series::kY);
  // The mask leaves out other series that may also have matched at position 1.
  EXPECT_EQ(area().seriesAtPosition[9][1] & by, by);
}

TEST_F(PrimaryLadder, ZPlusTwoStandsWithoutZPlusOne) {
  // A separate search is needed because the fixture's rules turn on z+1 as well, and here z+2 has
  // to work without it.
  SyntheticSearch other(test::rulesOn({1, 8, 13, 25}));
  test::PeptideScorer s(other);
  const std::string peptide = "GAVLK";
  // A peak at z+2 of ion number 1: cTermLadder[4] + 2H - NH3 + 2H.
  std::vector<std::int32_t> zero(8, 0);
  const std::int32_t ladder = other.masses.residue('K') + other.masses.water -
                              other.masses.hydrogen - other.masses.electron;
  const double z2 = test::toDa(
      static_cast<std::uint32_t>(ladder + 4 * other.masses.hydrogen - other.masses.ammonia));
  SyntheticQuery q({{z2, 5.0, 0}}, 0.3, 1000.0, 1);
  s.prepare(q.view);
  s.matchFirstPhase(q.view, peptide);
  const auto records = idsAndIons(s.temps);
  EXPECT_NE(std::find(records.begin(), records.end(), std::make_pair(series::kZ2p, 1)),
            records.end());
  for (const auto& r : records) EXPECT_NE(r.first, series::kZ1);
  // The whole mask is compared, so no other series may have matched the peak.
  EXPECT_EQ(s.temps.ionWorkArea->peakSeriesMask[0], other.columns.bit(series::kZ2p));
  EXPECT_EQ(s.temps.ionWorkArea
                ->matchCounts[9][static_cast<std::size_t>(other.columns.column(series::kZ2p))],
            1);
}

TEST_F(PrimaryLadder, MainLossLowersBFromItsFirstPositionAndIsRecorded) {
  const std::string peptide = "GAVLKE";
  SyntheticQuery q = spectrum(peptide, 1);
  run(q, peptide);
  // The records are copied because the list is cleared and filled again below.
  std::vector<FragmentRecord> plain(scorer.temps.fragmentList.begin(),
                                    scorer.temps.fragmentList.begin() + scorer.temps.fragmentCount);
  const std::int32_t loss = test::toUnits(97.977);
  // The loss starts at position 3 on the N-terminal side, and 0 as last position leaves the
  // C-terminal series unchanged.
  area().lossFirstPos = 3;
  area().lossLastPos = 0;
  area().nLoss.fill(loss);
  // Counts and fragments of the first phase have to go first, or the second pass would add to
  // them.
  area().resetCounts(q.view, q.view.windowCount);
  scorer.temps.clearFragments();
  matchPrimarySeriesWithLosses(search.context, search.masses, scorer.temps, q.view, 6);
  ASSERT_EQ(scorer.temps.fragmentCount, static_cast<std::int32_t>(plain.size()));
  // Both passes record the same fragments in the same order, so they can be compared entry by
  // entry.
  for (std::size_t i = 0; i < plain.size(); ++i) {
    const FragmentRecord& r = scorer.temps.fragmentList[i];
    const bool lowered =
        (r.seriesId == series::kB || r.seriesId == series::kA || r.seriesId == series::kC) &&
        r.ionNumber >= 3;
    EXPECT_EQ(r.loss, lowered ? loss : 0) << i;
    EXPECT_EQ(plain[i].mass - r.mass, lowered ? static_cast<std::uint32_t>(loss) : 0u) << i;
  }
  std::int32_t bMatches = 0;  // per rank: no significance test ran
  for (int m = 0; m < kRankCount; ++m) bMatches += count(series::kB, m);
  // b3 to b5 are lowered by the loss and move off their peaks.
  EXPECT_EQ(bMatches, 2);  // b1 and b2 still match
}

// The fragments, counts, intensities and owners one variant leaves.
struct LadderOutcome {
  std::vector<std::pair<int, std::uint32_t>> fragments;
  std::array<std::array<std::int32_t, kSeriesColumns>, kRankCount> counts;
  std::array<double, kRankCount> intensity;
  std::vector<std::uint32_t> owners;

  // Memberwise comparison: two variants are equal only if fragments, counts, intensities and
  // owners all agree, including the order of the fragments.
  bool operator==(const LadderOutcome&) const = default;
};

TEST_F(PrimaryLadder, MappedVariantsMatchTheirPlainForms) {
  const std::string peptide = "GAVLKEDR";
  SyntheticQuery q = spectrum(peptide, 2);
  const auto outcome = [&](auto variant) {
    // The full first phase sets up the ladders for the peptide. Its results are then cleared, so
    // the outcome holds only what the variant itself leaves.
    run(q, peptide);
    area().resetCounts(q.view, q.view.windowCount);
    scorer.temps.clearFragments();
    variant();
    LadderOutcome o;
    for (std::int32_t i = 0; i < scorer.temps.fragmentCount; ++i) {
      const auto& r = scorer.temps.fragmentList[static_cast<std::size_t>(i)];
      o.fragments.emplace_back(r.seriesId, r.mass);
    }
    o.counts = area().matchCounts;
    o.intensity = area().matchedIntensityByRank;
    for (std::int32_t w = 0; w < q.view.windowCount; ++w) {
      // One owner mass is kept per window, so the outcome also shows which fragment won a peak
      // wanted by several.
      o.owners.push_back(area().peakOwner[static_cast<std::size_t>(w)].mass);
    }
    return o;
  };
  const auto& ctx = search.context;
  const auto& masses = search.masses;
  const LadderOutcome plain =
      outcome([&] { matchPrimarySeries(ctx, masses, scorer.temps, q.view, 8); });
  // Without this check two variants that record nothing would pass as equal.
  EXPECT_FALSE(plain.fragments.empty());
  EXPECT_EQ(plain,
            outcome([&] { matchPrimarySeriesMapped(ctx, masses, scorer.temps, q.view, 8); }));
  // These fields are set once and must last through the run inside outcome, which happens again
  // for each variant.
  area().lossFirstPos = 2;
  area().lossLastPos = 5;
  area().nLoss.fill(test::toUnits(18.0));
  area().cLoss.fill(test::toUnits(18.0));
  const LadderOutcome lossy =
      outcome([&] { matchPrimarySeriesWithLosses(ctx, masses, scorer.temps, q.view, 8); });
  EXPECT_EQ(lossy, outcome([&] {
              matchPrimarySeriesMappedWithLosses(ctx, masses, scorer.temps, q.view, 8, nullptr);
            }));
  // Shows that the losses took effect; otherwise the lossy comparison would only repeat the plain
  // one.
  EXPECT_NE(lossy, plain);
}

TEST_F(PrimaryLadder, RecordingOffAppendsNothingAndMatchesTheSame) {
  const std::string peptide = "GAVLKEDR";
  SyntheticQuery q = spectrum(peptide, 2);
  run(q, peptide);
  const auto counts = area().matchCounts;
  const auto intensity = area().matchedIntensityByRank;
  // The first run has to record something, or the zero after switching off would prove nothing.
  ASSERT_GT(scorer.temps.fragmentCount, 0);
  scorer.temps.keepFragments = false;
  run(q, peptide);
  EXPECT_EQ(scorer.temps.fragmentCount, 0);
  EXPECT_EQ(area().matchCounts, counts);
  EXPECT_EQ(area().matchedIntensityByRank, intensity);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

TEST(FragmentSeriesCatalogue, IdsAndEntriesAreUniqueAndEntriesFollowTheTableOrder) {
  std::vector<int> ids;
  std::vector<int> entries;
  for (const auto& s : kFragmentSeries) {
    ids.push_back(s.id);
    entries.push_back(s.entry);
    const std::string name = s.name;
    // The side is worked out from the name: a, b, c and d series and the immonium ions keep the
    // N-terminal side, the others the C-terminal one.
    const bool nSide =
        name[0] == 'a' || name[0] == 'b' || name[0] == 'c' || name[0] == 'd' || name == "immonium";
    EXPECT_EQ(s.nSide, nSide) << name;
    // Double charge is written as "++" in the names, except for "c(2+)", which needs its own test.
    EXPECT_EQ(s.charge, name.find("++") != std::string::npos || name == "c(2+)" ? 2 : 1) << name;
    EXPECT_GE(s.rule, 4);
    EXPECT_LE(s.rule, 25);
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
  std::sort(entries.begin(), entries.end());
  // Once sorted, the entries must be exactly 0, 1, 2 and so on, which rules out both gaps and
  // duplicates. The ids above only have to be unique.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i], static_cast<int>(i));
  EXPECT_EQ(seriesInfo(series::kZ2p).entry, 29);
  EXPECT_EQ(seriesInfo(series::kZ2p2).entry, 30);
  EXPECT_EQ(seriesInfo(series::kD).entry, 31);
}

}  // namespace
}  // namespace korvex
