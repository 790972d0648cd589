/*
 * Checks that peptide lists and protein records survive a round trip through flat byte blocks. For
 * lists, sizeForTransfer picks a peptide width, packForTransfer writes the ranks and
 * packOccurrences the places where the peptides occur. Unpacking takes the same widths and the
 * same order, because the rank step fills the counts that the occurrence step reads. Other tests
 * pin block sizes, refuse damaged blocks and exercise the writer that pads and cuts fields.
 */
#include "nph_korvex/results/result_packing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

using test::FakeContext;
using test::FakeModdedPeptide;
using test::FakeTagMatch;
using test::FakePartTransfer;

class ResultPackingTest : public ::testing::Test, public test::ResultListMaker {};

TEST_F(ResultPackingTest, ListsComeBackEqualAfterPackAndUnpack) {
  auto node = freshList();
  offer(*node, "PEPTIDE", 55.0, 0, 7, "0000000000");
  offer(*node, "PEPTIDE", 55.0, 0, 9, "0000000000");
  offer(*node, "MAKEK", 40.0, 0, 11, "0100000");
  offer(*node, "LLLK", 30.0, 2, 12, "001000");
  const int width = sizeForTransfer(*node);
  // The longest peptide, PEPTIDE, has 7 characters and the width leaves room for one more.
  EXPECT_EQ(width, 8);
  std::int64_t sent = 0;
  const auto ranks = packForTransfer(*node, width, sent, parts);
  EXPECT_EQ(static_cast<std::int64_t>(ranks.size()), peptideRanksSize(*node, width, parts));
  // Occurrences are counted, not peptides: PEPTIDE is offered from entries 7 and 9 and counts
  // twice.
  EXPECT_EQ(sent, 4);
  const auto occurrences = packOccurrences(*node, 16);
  EXPECT_EQ(static_cast<std::int64_t>(occurrences.size()), occurrencesSize(sent, 16));

  auto master = freshList();
  std::int64_t received = 0;
  std::vector<std::int32_t> counts;
  ASSERT_TRUE(unpackFromTransfer(*master, ranks, width, received, counts, parts));
  ASSERT_TRUE(unpackOccurrences(*master, occurrences, 16, counts));
  EXPECT_EQ(received, 4);
  EXPECT_EQ(describe(*master), describe(*node));
}

TEST_F(ResultPackingTest, AQueryWithoutMatchesTakesItsHeaderAndTenRankRecords) {
  context.queries = context.slots = 1;
  context.tagQueries = false;
  auto list = freshList();
  const int width = sizeForTransfer(*list);
  EXPECT_EQ(width, 1);
  std::int64_t total = 0;
  const auto block = packForTransfer(*list, width, total, parts);
  // An empty query still takes ten rank records. With width 1 one record is 79 + 2 + 8 = 89 bytes,
  // the 8 being the fake's 4 + 1 + 3, so the block is 412 + 890 = 1302 bytes.
  const std::int64_t rankRecord = 79 + (width + 1) + parts.moddedSize(modded, width);
  EXPECT_EQ(static_cast<std::int64_t>(block.size()), 412 + 10 * rankRecord);
}

TEST_F(ResultPackingTest, OnlyRanksWithOccurrencesSetTheWidth) {
  auto list = freshList();
  const std::string longest(254, 'A');
  offer(*list, longest, 50.0, 1, 3, "");
  EXPECT_EQ(sizeForTransfer(*list), 255);
  list->ranks(1)[0]->empty();  // no occurrences left
  // The emptied match of 254 residues no longer counts, so SHORTK with 6 residues sets the width
  // to 7, even from another query.
  offer(*list, "SHORTK", 10.0, 0, 4, "");
  EXPECT_EQ(sizeForTransfer(*list), 7);
}

TEST_F(ResultPackingTest, ShortOrInconsistentBlocksFailCleanly) {
  auto node = freshList();
  offer(*node, "PEPTIDE", 55.0, 0, 7, "0000000000");
  const int width = sizeForTransfer(*node);
  std::int64_t total = 0;
  const auto ranks = packForTransfer(*node, width, total, parts);
  const auto occurrences = packOccurrences(*node, 16);

  auto master = freshList();
  std::vector<std::int32_t> counts;
  std::int64_t received = 0;
  const std::span<const std::uint8_t> all(ranks);
  EXPECT_FALSE(unpackFromTransfer(*master, all.first(all.size() - 1), width, received, counts,
                                  parts));
  EXPECT_FALSE(unpackFromTransfer(*master, all, 256, received, counts, parts));
  std::vector<std::uint8_t> tooManyRanks = ranks;
  const std::int32_t eleven = 11;
  // The block opens with the first query's rank count as a 32-bit integer; eleven is more than the
  // ten rank records a query has room for.
  std::memcpy(tooManyRanks.data(), &eleven, 4);
  EXPECT_FALSE(unpackFromTransfer(*master, tooManyRanks, width, received, counts, parts));
  // Three ranks announced, the block ending inside the first: the list is
  // left without ranks in use, and can still be measured.
  std::vector<std::uint8_t> brokenOff = ranks;
  const std::int32_t three = 3;
  std::memcpy(brokenOff.data(), &three, 4);
  // 4 + 8 + 400 is the 412-byte query header, so 10 bytes of the first rank record remain.
  brokenOff.resize(4 + 8 + 400 + 10);
  EXPECT_FALSE(unpackFromTransfer(*master, brokenOff, width, received, counts, parts));
  EXPECT_EQ(master->rankCount(0), 0);
  EXPECT_NO_THROW(peptideRanksSize(*master, width, parts));

  // The failed attempts leave master usable: a whole block unpacks into the same list, and counts
  // is set for the two occurrence checks below.
  ASSERT_TRUE(unpackFromTransfer(*master, ranks, width, received, counts, parts));
  const std::span<const std::uint8_t> occ(occurrences);
  EXPECT_FALSE(unpackOccurrences(*master, occ.first(occ.size() - 1), 16, counts));
  EXPECT_FALSE(unpackOccurrences(*master, occ, 15, counts));
}

TEST_F(ResultPackingTest, ProteinRecordsComeBackEqual) {
  WorkRecordShape shape;
  shape.tagQueries = true;
  CProteinWorkRecord sent(context, shape);
  sent.database = 2;
  sent.entry = 99;
  sent.hasMatches = true;
  sent.proteinMass = 1234.5;
  sent.iterationRank[3] = 4;
  QueryMatch& m = sent.queries[1];
  m.matched = 1;
  m.start = 5;
  m.end = 12;
  m.ionSummary.seriesB = 0x77;
  m.substitutions.count = 1;
  m.substitutions.replacementResidues[0] = 'W';
  // Nine bytes are the eight residues and the terminating zero, which is also the width of 9
  // passed to the packing calls.
  std::memcpy(m.peptide.data(), "PEPTIDEK", 9);
  dynamic_cast<FakeModdedPeptide&>(*m.modded).summed = "00100";
  dynamic_cast<FakeTagMatch&>(*m.tagMatch).values[2] = 77;
  m.bytes[1] = 9;

  std::vector<std::uint8_t> block;
  packProteinRecord(sent, 9, parts, block);
  // Packing appends to the block, and unpacking advances rest past what it read, so two records in
  // a row show that both agree on the record size.
  packProteinRecord(sent, 9, parts, block);
  EXPECT_EQ(static_cast<std::int64_t>(block.size()), 2 * proteinRecordSize(sent, 9, parts));

  std::span<const std::uint8_t> rest(block);
  for (int i = 0; i < 2; ++i) {
    CProteinWorkRecord got(context, shape);
    ASSERT_TRUE(unpackProteinRecord(got, rest, 9, parts));
    EXPECT_EQ(got.entry, 99);
    EXPECT_TRUE(got.hasMatches);
    EXPECT_EQ(got.iterationRank[3], 4);
    const QueryMatch& g = got.queries[1];
    EXPECT_EQ(g.end, 12);
    EXPECT_EQ(g.ionSummary.seriesB, 0x77u);
    EXPECT_EQ(g.substitutions.replacementResidues[0], 'W');
    EXPECT_STREQ(g.peptide.data(), "PEPTIDEK");
    EXPECT_EQ(dynamic_cast<FakeModdedPeptide&>(*g.modded).summed, "00100");
    EXPECT_EQ(dynamic_cast<FakeTagMatch&>(*g.tagMatch).values[2], 77);
    EXPECT_EQ(g.bytes[1], 9);
  }
  EXPECT_TRUE(rest.empty());
  CProteinWorkRecord got(context, shape);
  std::span<const std::uint8_t> shortBlock(block.data(), 100);
  EXPECT_FALSE(unpackProteinRecord(got, shortBlock, 9, parts));
}

TEST(CFixedWidthWriter, PadsCutsAndSkips) {
  std::uint8_t field[8];
  std::memset(field, 'x', sizeof field);
  std::uint8_t* cursor = field;
  CFixedWidthWriter writer(cursor, 4);
  // With a width of 4, ab is padded with two zeros and abcdef is cut to abcd; the null and the
  // zero-length writes leave the cursor alone, so it ends 8 bytes on.
  writer.write("ab", 2).write("abcdef", 6).write(nullptr, 3).write("z", 0);
  EXPECT_EQ(cursor, field + 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(field), 8), std::string("ab\0\0abcd", 8));
}

}  // namespace
}  // namespace korvex
