/*
 * Tests which proteins are remembered for the proteins section and which entry wins when a protein
 * is offered twice. The collection is keyed by database and entry; the policy decides from length
 * and score whether a peptide's protein enters it, and collectProtein joins the two.
 */
#include "nph_korvex/output/protein_collection.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// The first hit stays against later hits, a peptide's entry replaces it once, and after that
// neither a peptide nor a hit changes the accession or mass.
TEST(ProteinCollection, PeptideReplacesAHitsEntryButNotAnotherPeptides) {
  ProteinCollection c;
  c.addFromHit(0, 5, 0, 0, 1000.0, "HIT");
  c.addFromHit(0, 5, 0, 0, 1.0, "HIT2");
  EXPECT_EQ(c.entries().at({0, 5}).accession, "HIT");
  EXPECT_FALSE(c.entries().at({0, 5}).fromPeptide);
  c.addFromPeptide(0, 5, 1, 2, 2000.0, "PEP");
  EXPECT_EQ(c.entries().at({0, 5}).accession, "PEP");
  EXPECT_TRUE(c.entries().at({0, 5}).fromPeptide);
  c.addFromPeptide(0, 5, 0, 0, 3.0, "PEP2");
  c.addFromHit(0, 5, 0, 0, 4.0, "HIT3");
  EXPECT_EQ(c.entries().at({0, 5}).accession, "PEP");
  EXPECT_EQ(c.entries().at({0, 5}).mass, 2000.0);
}

// Added in the order c, b, a, the entries must come out by key: (0, 2), (0, 9), (1, 1).
TEST(ProteinCollection, SortedByDatabaseThenEntry) {
  ProteinCollection c;
  c.addFromPeptide(1, 1, 0, 0, 0, "c");
  c.addFromPeptide(0, 9, 0, 0, 0, "b");
  c.addFromPeptide(0, 2, 0, 0, 0, "a");
  std::string order;
  for (const auto& [key, e] : c.entries()) order += e.accession;
  EXPECT_EQ(order, "abc");
}

TEST(ProteinCollectionPolicy, ChoosesByProteinsInResultsFile) {
  const struct {
    int setting, length;
    double score, top;
    bool taken;
  } cases[] = {
      {3, 1, 1.0, 90.0, true},                                    // all proteins
      {2, 6, 50.0, 50.0, false},                                  // too short
      {2, 7, 50.0, 50.0, true},                                   // rank 2 tying the top score
      {2, 7, 49.99, 50.0, false}, {2, 7, 50.000001, 50.0, true},  // equal to 1e-5
      {1, 9, 50.0, 50.0, false},  {0, 9, 50.0, 50.0, false},
  };
  for (const auto& c : cases) {
    ProteinCollectionPolicy policy;
    policy.proteinsInResultsFile = c.setting;
    policy.minPeptideLength = 7;
    EXPECT_EQ(policy.takes(c.length, c.score, c.top), c.taken)
        << c.setting << " " << c.length << " " << c.score;
  }
}

// Both proteins enter the collection, but A was offered before the accessions were asked for, so
// the set holds B alone.
TEST(ProteinCollectionPolicy, ErrorTolerantAccessionsOnlyWhenAsked) {
  ProteinCollection c;
  std::set<std::string> accessions;
  ProteinCollectionPolicy policy;
  collectProtein(c, policy, &accessions, 0, 1, 0, 0, 10.0, "A", 8, 5.0, 5.0);
  EXPECT_TRUE(accessions.empty());
  policy.collectEtAccessions = true;
  collectProtein(c, policy, &accessions, 0, 2, 0, 0, 10.0, "B", 8, 5.0, 5.0);
  EXPECT_EQ(accessions, std::set<std::string>{"B"});
  EXPECT_EQ(c.size(), 2u);
}

}  // namespace
}  // namespace korvex
