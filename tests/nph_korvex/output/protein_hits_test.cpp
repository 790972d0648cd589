/*
 * Follows fingerprint hits from the scoring's hit list to the hit lines of the summary section.
 * The fixture offers two protein records, fills in their query matches and sorts the list;
 * summaryProteinHits then turns the kept records into summary hits, and a SummaryWriter prints
 * them. Sorting must come before the conversion, because the order of the kept records gives the
 * hits their numbers.
 */
#include "nph_korvex/output/protein_hits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nph_korvex/output/outfile.h"
#include "nph_korvex/results/query_hit_list.h"
#include "nph_korvex/results/results_doubles.h"
#include "section_text.h"

namespace korvex {
namespace {

// A fingerprint hit list of three queries holding two proteins, as the
// protein scoring leaves it: the better protein matched queries 1 and 3
// (query 3 lost its stretch to another query), the other one query 2.
class ProteinHitsTest : public ::testing::Test {
 protected:
  ProteinHitsTest() : list(context) {
    context.pmf = true;
    context.queries = 3;
    context.hits = 5;
    list.init(true, {});
    CProteinWorkRecord& albumin = *offer(7, 40.0, "P02769", 69293.9);
    match(albumin.queries[0], "LVTDLTK", 10, 'K', 'A', 0);
    match(albumin.queries[2], "LVTDLTKV", 10, 'K', 'L', 1);
    // The match still counts in the protein's 0.67, two queries of three, but an unusable match
    // prints as -1 under its query.
    albumin.queries[2].usable = 0;
    match(offer(3, 25.0, "Q00001", 12000.5)->queries[1], "AEFVEVTK", 0, '-', 'L', 0);
    list.sortByIteration(0);
  }

  // The list takes the record itself, not a copy, so the caller can go on filling in matches
  // through the returned pointer.
  CProteinWorkRecord* offer(int entry, double score, const char* accession, double mass) {
    CProteinWorkRecord* record = list.spare();
    record->reset();
    record->database = 0;
    record->entry = entry;
    record->proteinMass = mass;
    // The same score goes into each iteration, so a test can change one and see which is read.
    record->iterationScore.fill(score);
    record->accession = accession;
    EXPECT_NE(list.insert(record), record);
    return record;
  }

  static void match(QueryMatch& m, const char* peptide, int start, char before, char after,
                    int missed) {
    const auto length = static_cast<int>(std::strlen(peptide));
    // The extra byte copies the terminating NUL.
    std::memcpy(m.peptide.data(), peptide, static_cast<std::size_t>(length) + 1);
    m.matched = missed < 1 ? 2 : 1;
    m.usable = 1;
    m.start = start;
    m.end = start + length;
    // 100 mass units per residue in fixed point: the seven residues of LVTDLTK give 700.000000,
    // and the experimental 700.25 leaves the 0.250000 of the hit line.
    m.matchCode = 100 * 65536 * length;
    m.modificationCount = missed;
    m.bytes[0] = static_cast<std::uint8_t>(before);
    m.bytes[1] = static_cast<std::uint8_t>(after);
  }

  static SummaryQuery query(int index, double mr) {
    SummaryQuery q;
    q.index = index;
    q.experimentalMr = mr;
    q.charge = "1+";
    return q;
  }

  // The context has to be declared before the list, since members are built in this order and the
  // list's constructor takes it.
  test::FakeContext context;
  CQueryHitList list;
};

TEST_F(ProteinHitsTest, TwoProteinsBecomeTheSummarysHitLines) {
  SummaryResults results;
  results.queries = {query(0, 700.25), query(1, 800.0), query(2, 801.0)};
  results.hits = summaryProteinHits(list.kept(), 0);
  ASSERT_EQ(results.hits.size(), 2u);
  // The entries come from the same kept records as the hits, so that both agree on the numbering.
  RecordedHitEntries entries(list.kept());
  SummarySettings settings;
  settings.pmf = true;
  SummaryWriter writer(settings);
  COutfile outfile;
  test::SectionText out;
  writer.writeSummaryHits(outfile, out.file, kSummaryTarget, false, 2, entries, results);
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{
                "num_hits=2", "h1=P02769,4.00e+01,0.67,69293.90",
                "h1_q1=0,700.000000,0.250000,11,17,0.00,LVTDLTK,0,000000000,0.00,0,"
                "0000000000000000000,0,0,0.000000",
                "h1_q1_terms=K,A", "h1_q2=-1", "h1_q3=-1", "h2=Q00001,2.50e+01,0.33,12000.50",
                "h2_q1=-1",
                "h2_q2=0,800.000000,0.000000,1,8,0.00,AEFVEVTK,0,0000000000,0.00,0,"
                "0000000000000000000,0,0,0.000000",
                "h2_q2_terms=-,L", "h2_q3=-1"}));
  // The hits' proteins enter the proteins section's collection.
  EXPECT_EQ(outfile.proteins().size(), 2u);
}

TEST_F(ProteinHitsTest, HeaderCountsAndScoresFollowTheChosenIteration) {
  // After the sort by iteration 0 the record with score 40 stands first. Changing its iteration 1
  // score must show when that iteration is asked for.
  CProteinWorkRecord& first = *list.kept()[0];
  first.iterationScore[1] = 12.5;
  EXPECT_DOUBLE_EQ(summaryProteinHit(first, 1).score, 12.5);
  OutfileResults results;
  addProteinHitCounts(results, list, 2);
  EXPECT_EQ(results.proteinHitCount, 2);
  EXPECT_EQ(results.rankedHitCount, 2);
  ASSERT_EQ(results.hitRanks.size(), 2u);
  EXPECT_EQ(results.hitRanks[0].size(), 2u);
}

}  // namespace
}  // namespace korvex
