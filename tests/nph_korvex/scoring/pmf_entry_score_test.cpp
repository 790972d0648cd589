/*
 * Runs the fingerprint entry scorer over small hand-made queries and entries, and checks its mass
 * screen, record preparation, score binning and ranking. ScreenQueries turns neutral masses into
 * the query tables and bucket index the screen reads. FakeEntrySource gives the scorer a sequence
 * and its cut sites, but its matches are planted by the test and not worked out from masses, so
 * they must be filled in before the entry is scored. Its counters then show how far the entry got:
 * digested tells whether it passed the screen, binsFilled whether the residue bins were asked for.
 */
#include "nph_korvex/scoring/pmf_entry_score.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/digestion_fixtures.h"
#include "nph_korvex/scoring/pmf_fixtures.h"

namespace korvex {
namespace {

using test::units;

// Queries of neutral peptide masses with the tables the screen reads.
struct ScreenQueries {
  ScreenQueries(const CPepProb& model, std::vector<double> masses, double tolerance = 0.2)
      : pmf(static_cast<int>(masses.size())) {
    // The sort works on a copy, so a query's index is its rank by mass and not its place in the
    // caller's list. The bucket index below relies on this order.
    std::sort(masses.begin(), masses.end());
    // Both tables get their full size before the loop, because each query keeps raw pointers into
    // them; growing them later would leave rowW and rowV dangling.
    w.assign(masses.size() * kPmfRowSlots, 0.0);
    v.assign(masses.size() * kPmfRowSlots, 0.0);
    buckets.assign(kPmfBuckets, -1);
    for (std::size_t q = 0; q < masses.size(); ++q) {
      PmfQuery& query = pmf.queries[q];
      query.flags = kQueryHasMass;
      query.lengthEstimate = static_cast<int>(std::lround(masses[q] / 111.0));
      // The refined pass's cleavage terms carry no window width of their own.
      query.refinedWindowFactor =
          std::max(0.5, std::sqrt(4 * tolerance * tolerance + 0.25)) / 111.0;
      query.lowerLimit = units(masses[q] - tolerance);
      query.upperLimit = units(masses[q] + tolerance);
      query.centre = units(masses[q]);
      query.rowW = &w[q * kPmfRowSlots];
      query.rowV = &v[q * kPmfRowSlots];
      // Rows are counted from 1, so slot 0 of each query stays 0. The v slot holds the expectation
      // and the w slot the probability derived from it.
      for (int k = 1; k <= model.rowCount(); ++k) {
        const double vk = model.tableExpectation(query, model.rowLength(k), query.lengthEstimate);
        w[q * kPmfRowSlots + static_cast<std::size_t>(k)] = CPepProb::probabilityOf(vk);
        v[q * kPmfRowSlots + static_cast<std::size_t>(k)] = vk;
      }
      // Masses are in 1/65536 Da, so a shift by 17 makes buckets 2 Da wide. A query at 1000.0 with
      // tolerance 0.2 runs from 999.8 to 1000.2 and is entered in buckets 499 and 500; using its
      // centre alone would miss the lower one.
      for (std::uint32_t b = query.lowerLimit >> 17; b <= query.upperLimit >> 17; ++b) {
        // The first query to reach a bucket keeps it. As queries rise in mass, that is the
        // lightest one whose window touches the bucket; -1 marks a bucket without queries.
        if (buckets[b] < 0) buckets[b] = static_cast<std::int16_t>(q);
      }
    }
  }
  // The view points into this object's buckets, so the object must stay alive while a scorer uses
  // the view.
  PmfQueryArray view() const {
    PmfQueryArray a = pmf.view();
    a.shortestPeptide = 4;
    a.longestPeptide = 200;
    a.bucketIndex = buckets.data();
    return a;
  }

  test::PmfQueries pmf;
  std::vector<double> w, v;
  std::vector<std::int16_t> buckets;
};

// An entry cut after K and R; matching marks each query a peptide hits.
class FakeEntrySource : public PmfEntrySource {
 public:
  // Unlike trypticDigest, this also cuts before P: "MKPEPTIDER" gives 0, 2 and 10. The loop stops
  // before the last residue, so a final K or R does not add the end twice. With cut false the
  // whole sequence is one peptide.
  explicit FakeEntrySource(std::string s, bool cut = true) : sequence(std::move(s)) {
    sites.push_back(0);
    for (std::size_t i = 0; cut && i + 1 < sequence.size(); ++i) {
      if (sequence[i] == 'K' || sequence[i] == 'R') sites.push_back(static_cast<int>(i) + 1);
    }
    sites.push_back(static_cast<int>(sequence.size()));
  }
  std::string_view residues() const override { return sequence; }
  int entryNumber() const override { return number; }
  int frame() const override { return 0; }
  int thirdValue() const override { return 0; }
  std::uint32_t residueSum() const override { return 0; }
  std::int32_t residueSumWraps() const override { return 0; }
  std::span<const std::int32_t> cleavageSites(int) override { return sites; }
  // Copies the planted matches into the record. Each query index must lie within the record's
  // queries, and with no matches the record is left untouched.
  bool digestAndMatch(CProteinWorkRecord& record) override {
    ++digested;
    for (const auto& [q, start, end] : matches) {
      record.queries[static_cast<std::size_t>(q)].matched = 1;
      record.queries[static_cast<std::size_t>(q)].start = start;
      record.queries[static_cast<std::size_t>(q)].end = end;
      record.hasMatches = true;
    }
    return !matches.empty();
  }
  // Only the inner sites are passed on; the first and last entries of sites are the sequence's
  // ends, not cleavages.
  void fillResidueBins(CResidueBins& bins) override {
    ++binsFilled;
    bins.startEntry();
    bins.startRule();
    for (std::size_t i = 1; i + 1 < sites.size(); ++i) bins.addCleavageSite(sites[i]);
    bins.countResidues(sequence.data(), static_cast<int>(sequence.size()));
    bins.finishEntry(static_cast<int>(sequence.size()));
  }

  std::string sequence;
  std::vector<std::int32_t> sites;
  std::vector<std::tuple<int, int, int>> matches;
  int number = 4;
  int digested = 0;
  int binsFilled = 0;
};

class PmfEntryScoreTest : public ::testing::Test {
 protected:
  PmfEntryScoreTest() {
    PmfCleavage cleavage;
    cleavage.present = true;
    cleavage.probability = 0.09;
    model.buildTables(cleavage, 1, 0.2, 3, 201, 100000);
    // Letters without a residue mass of their own, such as B or X, get monoResidue's 111.0; bytes
    // other than capital letters stay 0.
    for (char c = 'A'; c <= 'Z'; ++c)
      masses[static_cast<unsigned char>(c)] = units(test::monoResidue(c));
    row.residueMass = masses.data();
    // The two fixed groups, H and OH, add up to 18.010565, the water that a neutral peptide has
    // beyond its residues.
    row.fixedNTerm = static_cast<std::int32_t>(units(1.007825));
    row.fixedCTerm = static_cast<std::int32_t>(units(17.00274));
  }
  double peptideMass(const std::string& p) const {
    double m = 18.010565;
    for (char c : p) m += test::monoResidue(c);
    return m;
  }
  // Result lists keeping protein hits for `queries` queries.
  std::unique_ptr<CSeqIterateResults> makeResults(int queries, int hits = 5) {
    // The context is filled in before the lists are built from it, and it belongs to the fixture,
    // so it outlives them.
    context.queries = queries;
    context.pmf = true;
    context.hits = hits;
    auto r = std::make_unique<CSeqIterateResults>(context, false);
    r->init(true, false, false, true, false);
    return r;
  }
  static int histogramTotal(const CSeqIterateResults& r) {
    const auto h = r.histogram(0);
    return std::accumulate(h.begin(), h.end(), 0);
  }

  CPepProb model;
  std::array<std::int32_t, 256> masses{};
  PmfComponentRow row;
  test::FakeContext context;
};

TEST_F(PmfEntryScoreTest, ModDeltaListsFollowThePositionFlags) {
  PmfVariableMod mods[3];
  mods[0].positionFlags = 0x01;
  mods[0].residueMask = 1u << ('M' - 'A');
  mods[0].residueDelta = 16;
  mods[1].positionFlags = 0x02;
  mods[1].terminalMass = 100;
  mods[2].positionFlags = 0x20;
  mods[2].residueMask = 1u << ('Q' - 'A');
  mods[2].residueDelta = -17;
  ModDeltaLists lists;
  // The terminal mass of 100 replaces the fixed N-terminal group of 1, which leaves a delta of 99.
  // It is listed for peptide and protein N termini alike, since a protein's N terminus is also
  // that of its first peptide. The residue deltas 16 and -17 are taken as they are.
  lists.build(mods, 1, 17);
  EXPECT_EQ(lists.residue['M' - 'A'], ModDeltaLists::List{16});
  EXPECT_EQ(lists.peptideN, ModDeltaLists::List{99});
  EXPECT_EQ(lists.proteinN, ModDeltaLists::List{99});
  EXPECT_TRUE(lists.peptideC.empty());
  EXPECT_EQ(lists.residueAtPeptideN['Q' - 'A'], ModDeltaLists::List{-17});
  EXPECT_EQ(lists.residueAtProteinN['Q' - 'A'], ModDeltaLists::List{-17});
}

TEST_F(PmfEntryScoreTest, LongEntriesSkipTheScreen) {
  ScreenQueries queries(model, {5000.0});
  // An all-G entry is a single peptide of about 171 000 Da, far from the query at 5000, so the
  // screen turns the shorter one away. From 3000 residues on, the entry is digested without that
  // test. Neither has a match, and both are still counted in bin 0.
  for (int length : {2999, 3000}) {
    auto results = makeResults(1);
    PmfEntryScorer scorer(model, std::span(&row, 1), {});
    FakeEntrySource entry(std::string(static_cast<std::size_t>(length), 'G'));
    scorer.scorePmfEntry(entry, queries.view(), *results, nullptr);
    EXPECT_EQ(entry.digested, length >= 3000 ? 1 : 0) << length;
    EXPECT_EQ(results->histogram(0)[0], 1);
  }
}

TEST_F(PmfEntryScoreTest, HeavyPeptidesAreNeverLookedUp) {
  ScreenQueries queries(model, {1000.0});
  PmfEntryScorer scorer(model, std::span(&row, 1), {});
  FakeEntrySource heavy(std::string(90, 'W'), false);  // about 16 760 Da
  scorer.hitsAnyQuery(heavy, queries.view());
  EXPECT_EQ(scorer.lookups(), 0);
  FakeEntrySource light(std::string(80, 'W'), false);  // about 14 900 Da
  scorer.hitsAnyQuery(light, queries.view());
  EXPECT_EQ(scorer.lookups(), 1);
}

TEST_F(PmfEntryScoreTest, EachSideHoldsAtMost256Combinations) {
  PmfVariableMod oxidation;
  oxidation.positionFlags = 0x01;
  oxidation.residueMask = 1u << ('M' - 'A');
  oxidation.residueDelta = static_cast<std::int32_t>(units(15.994915));
  row.deltas.build(std::span(&oxidation, 1), row.fixedNTerm, row.fixedCTerm);
  ScreenQueries queries(model, {1000.0});
  PmfEntryScorer scorer(model, std::span(&row, 1), {});
  // Each M is either plain or oxidized, so 12 of them would give 4096 forms, while eight already
  // reach the limit of 256. The lightest form weighs about 1590 Da, so none can hit the query at
  // 1000 and cut the count short.
  FakeEntrySource entry(std::string(12, 'M'), false);  // 2^12 forms
  scorer.hitsAnyQuery(entry, queries.view());
  EXPECT_EQ(scorer.lookups(), 256);
}

// An entry that cannot beat a full hit list's threshold is still scored
// in full and binned by its score, as with an empty list:
// what an entry adds to the distribution never depends on the entries a
// list saw before it (a search split over threads or nodes sees fewer).
TEST_F(PmfEntryScoreTest, AFullListsThresholdChangesNeitherScoringNorBinning) {
  const std::string protein = "MPEPTIDEKAGGLLSSRWWPLAGKEEVVLLSSTTR";
  const auto peptides = test::trypticDigest(protein, 0);
  std::vector<double> masses;
  for (const auto& p : peptides) masses.push_back(p.mh - 1.007276);
  ScreenQueries queries(model, masses);
  std::vector<std::vector<std::int32_t>> histograms;
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    auto results = makeResults(static_cast<int>(masses.size()), 1);
    // Four strong records fill the list: the threshold becomes 900.
    for (int e = 0; full && e < 4; ++e) {
      CProteinWorkRecord* r = results->getWorkRecord();
      r->entry = 100 + e;
      // The scores run from 900 to 903, and the lowest of the four sets the threshold.
      r->iterationScore.fill(900.0 + e);
      results->hitList()->insert(r);
    }
    PmfEntryScorer scorer(model, std::span(&row, 1), {});
    FakeEntrySource entry(protein);
    for (std::size_t q = 0; q < peptides.size(); ++q) {
      entry.matches.emplace_back(static_cast<int>(q), peptides[q].start, peptides[q].end);
    }
    if (full) {
      ASSERT_NEAR(results->hitList()->threshold(), 900.0, 1e-9);
    }
    scorer.scorePmfEntry(entry, queries.view(), *results, nullptr);
    EXPECT_EQ(entry.digested, 1);
    EXPECT_EQ(histogramTotal(*results), 1);
    // In the full run the new entry stays below 900 and is not kept, so the count remains 4; the
    // histogram total above still includes it.
    EXPECT_EQ(results->hitList()->count(), full ? 4 : 1);
    const std::span<const std::int32_t> bins = results->histogram(0);
    histograms.emplace_back(bins.begin(), bins.end());
  }
  EXPECT_EQ(histograms[0], histograms[1]);
  // Equal histograms would also result if neither run had scored the entry. An empty bin 0 rules
  // that out.
  EXPECT_EQ(histograms[0][0], 0) << "the entry scored above 0";
}

TEST_F(PmfEntryScoreTest, ScreenedEntryIsScoredInFull) {
  const std::string protein = "MPEPTIDEKAGGLLSSRWWPLAGKEEVVLLSSTTRNNMMQQHHK";
  // Two masses that belong to no peptide of the protein, so that some queries stay unmatched.
  std::vector<double> masses{2345.6, 3456.7};
  const auto peptides = test::trypticDigest(protein, 0);
  for (const auto& p : peptides) masses.push_back(p.mh - 1.007276);
  ScreenQueries queries(model, masses);
  auto results = makeResults(static_cast<int>(masses.size()));
  PmfEntryScorer scorer(model, std::span(&row, 1), {});
  std::atomic<std::int64_t> work{0};
  scorer.setWorkCounter(&work);
  FakeEntrySource entry(protein);
  // ScreenQueries has sorted the masses, so each peptide's query is found by its centre and not by
  // its position in masses. The count asserted below makes sure that every peptide found exactly
  // one query or, at least, that the totals agree.
  for (std::size_t q = 0; q < masses.size(); ++q) {
    for (const auto& p : peptides) {
      if (std::abs(p.mh - 1.007276 - queries.pmf.queries[q].centre / 65536.0) < 0.01) {
        entry.matches.emplace_back(static_cast<int>(q), p.start, p.end);
      }
    }
  }
  ASSERT_EQ(entry.matches.size(), peptides.size());
  CResidueBins bins({&model, 1, false, false, {}, {}});
  bins.init(100);
  scorer.scorePmfEntry(entry, queries.view(), *results, &bins);
  EXPECT_EQ(entry.digested, 1);
  EXPECT_EQ(work.load(), 100);
  ASSERT_EQ(results->hitList()->count(), 1);
  const CProteinWorkRecord& kept = *results->hitList()->kept()[0];
  EXPECT_EQ(kept.entry, 4);
  EXPECT_GT(kept.iterationScore[0], 0.0);
  // The bins are filled only for an entry that goes on to the refined pass, that is, one that
  // reaches a score of 20 or is marked as refined.
  EXPECT_EQ(entry.binsFilled, kept.iterationScore[0] >= 20.0 || kept.iterationRefined[0] ? 1 : 0);
  EXPECT_EQ(histogramTotal(*results), 1);
}

TEST_F(PmfEntryScoreTest, SamePeptidePositionsLeaveOneUsable) {
  test::PmfQueries pmf(3);
  pmf.queries[0].intensityIteration = 1;
  pmf.queries[1].intensityIteration = 0;
  test::PmfRecordFixture fixture(3);
  fixture.setMatch(0, 5, 12);
  fixture.setMatch(1, 5, 12);
  fixture.setMatch(2, 20, 30);
  PmfEntryScorer scorer(model, std::span(&row, 1), {});
  FakeEntrySource entry("MKPEPTIDER");
  PmfQueryArray view = pmf.view();
  scorer.prepareProteinRecord(entry, view, *fixture.record);
  // Queries 0 and 1 match the same positions, 5 to 12, so only one may count. With a single
  // iteration query 0 keeps the match; together with query 2 that makes two kept queries.
  EXPECT_EQ(fixture.match(0).usable, 1);
  EXPECT_EQ(fixture.match(1).usable, 0);
  EXPECT_EQ(fixture.record->keptQueryCount, 2);
  // With intensity iterations the earlier iteration keeps it.
  view.iterationCount = 2;
  // The same record is prepared again, so the usable flags must be worked out afresh: query 1 goes
  // from 0 back to 1, as its iteration 0 comes before query 0's iteration 1.
  scorer.prepareProteinRecord(entry, view, *fixture.record);
  EXPECT_EQ(fixture.match(0).usable, 0);
  EXPECT_EQ(fixture.match(1).usable, 1);
}

// A fingerprint of one of ten proteins, screened and scored entry by entry,
// ranks that protein first.
TEST_F(PmfEntryScoreTest, SyntheticFingerprintRanksItsProteinFirst) {
  const std::vector<std::string> proteins = test::tenProteins();
  // A FASTA file that cannot be opened gives an empty list, so the size is checked before kTarget
  // is used as an index.
  ASSERT_EQ(proteins.size(), 10u);
  constexpr int kTarget = 2;
  std::vector<double> neutral = test::fingerprintOf(proteins[kTarget]);
  // The fingerprint holds [M+H]+ values and the queries need neutral masses. The list is already
  // ascending, so its indexes agree with those of ScreenQueries.
  for (double& m : neutral) m -= 1.007276;
  ScreenQueries queries(model, neutral);
  auto results = makeResults(static_cast<int>(neutral.size()));
  PmfEntryScorer scorer(model, std::span(&row, 1), {1, 1, false, 0, 0.0, 0.0});
  CResidueBins bins({&model, 1, false, false, {}, {}});
  bins.init(1000);
  int refined = 0;
  for (std::size_t e = 0; e < proteins.size(); ++e) {
    // Clears the way for the next entry but must leave the hit list alone, since the ranking is
    // read from it after the loop.
    results->reset();
    FakeEntrySource entry(proteins[e]);
    entry.number = static_cast<int>(e) + 1;
    // Each query goes to the first peptide that fits it. One peptide may still take several
    // queries, which then share its positions.
    std::vector<bool> taken(neutral.size(), false);
    for (const auto& p : test::trypticDigest(proteins[e], 1)) {
      for (std::size_t q = 0; q < neutral.size(); ++q) {
        // The 0.1 Da window is narrower than the queries' own 0.2, so each planted match also lies
        // within its query's limits.
        if (!taken[q] && std::abs(p.mh - 1.007276 - neutral[q]) <= 0.1) {
          taken[q] = true;
          entry.matches.emplace_back(static_cast<int>(q), p.start, p.end);
        }
      }
    }
    scorer.scorePmfEntry(entry, queries.view(), *results, &bins);
    refined += entry.binsFilled;
  }
  EXPECT_GE(refined, 1);
  const auto kept = results->hitList()->kept();
  ASSERT_GE(kept.size(), 1u);
  // Entry numbers start at 1, so the protein at index 2 is entry 3.
  EXPECT_EQ(kept[0]->entry, kTarget + 1);
  // If only one protein was kept, the runner-up counts as 0 and the margin is the winner's whole
  // score.
  const double second = kept.size() > 1 ? kept[1]->iterationScore[0] : 0.0;
  EXPECT_GT(kept[0]->iterationScore[0] - second, 30.0);
}

}  // namespace
}  // namespace korvex
