/*
 * Checks the coarse bins that store cleavage sites and residue composition along an entry, and the
 * window and peptide terms computed from them. An entry is filled in a fixed order: start the
 * entry, start a rule, add its sites, count the residues, finish. After that a window is prepared,
 * and probabilities and modification totals are read for it. The last test passes the bins to the
 * model's protein scoring.
 */
#include "nph_korvex/scoring/residue_bins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "nph_korvex/scoring/pmf_fixtures.h"

namespace korvex {
namespace {

class ResidueBinsTest : public ::testing::Test {
 protected:
  ResidueBinsTest() {
    oxidation.residueSpecific = true;
    // M is the thirteenth letter, so its bit is 1 << 12.
    oxidation.residueMask = 1u << ('M' - 'A');
  }
  // The setup points at the fixture's model and modification instead of owning them, so both must
  // outlive the bins built from it.
  ResidueBinsSetup setup(int rules = 1, bool semi = false) {
    ResidueBinsSetup s;
    s.model = &model;
    s.ruleCount = rules;
    s.semiSpecific = semi;
    s.mods = std::span(&oxidation, 1);
    return s;
  }
  // An entry of `length` residues with a site every `step` residues, and
  // every `denseStep` inside bin `denseBin` when given.
  void fill(CResidueBins& bins, const std::string& residues, int step, int denseBin = -1,
            int denseStep = 0) {
    bins.startEntry();
    bins.startRule();
    const int length = static_cast<int>(residues.size());
    for (int i = 1; i < length; ++i) {
      const bool dense = (i >> bins.shift()) == denseBin;
      // The default denseBin of -1 matches no position, so the default denseStep of 0 is never
      // used as a divisor.
      if (i % (dense ? denseStep : step) == 0) {
        ASSERT_TRUE(bins.addCleavageSite(i));
      }
    }
    ASSERT_TRUE(bins.countResidues(residues.data(), length));
    bins.finishEntry(length);
  }

  CPepProb model;
  PmfVariableMod oxidation;
};

TEST_F(ResidueBinsTest, BinSizeFollowsTheLongestEntry) {
  CResidueBins bins(setup());
  bins.init(1279872);
  // 1279872 is exactly 9999 * 128, the longest entry that keeps bins of 128 residues. One residue
  // more switches to 1024 per bin, where the last index is 1279873 >> 10 = 1249, hence 1250 bins.
  EXPECT_EQ(bins.shift(), 7);
  EXPECT_EQ(bins.binCapacity(), 10000);
  bins.init(1279873);
  EXPECT_EQ(bins.shift(), 10);
  EXPECT_EQ(bins.binCapacity(), 1250);
  bins.init(0);
  EXPECT_FALSE(bins.binned());
}

TEST_F(ResidueBinsTest, EntryLongerThanTheBinsIsRefused) {
  CResidueBins bins(setup());
  bins.init(500);
  const std::string longer(1000, 'A');
  bins.startEntry();
  // Input past the prepared length is reported by a false return, for residues and sites alike.
  EXPECT_FALSE(bins.countResidues(longer.data(), 1000));
  bins.startRule();
  EXPECT_FALSE(bins.addCleavageSite(900));
}

TEST_F(ResidueBinsTest, EvenSitesAreUniformAndADenseBinIsNot) {
  CResidueBins bins(setup());
  bins.init(2000);
  const std::string residues(1280, 'A');
  fill(bins, residues, 10);
  bins.prepareWindow(0, 1280);
  EXPECT_FALSE(bins.nonUniform());
  // Sites lie at 10, 20, up to 1270, which makes 127; position 1280 is the entry's end and not a
  // site.
  EXPECT_NEAR(bins.ruleProbability(0), 127.0 / 1280, 1e-12);

  // Bin 3 covers positions 384 to 511 and gets 64 sites, where the other bins have 12 or 13.
  // Refilling the same object also shows that a new entry replaces the old one.
  fill(bins, residues, 10, 3, 2);
  bins.prepareWindow(0, 1280);
  EXPECT_TRUE(bins.nonUniform());
}

TEST_F(ResidueBinsTest, WindowsReadTheirOwnComposition) {
  CResidueBins bins(setup());
  bins.init(2000);
  // Methionine only in the first 256 residues.
  std::string residues(256, 'M');
  residues += std::string(768, 'A');
  fill(bins, residues, 8);
  // The bin holding the end position belongs to the window.
  bins.prepareWindow(0, 256);
  // Position 256 opens the third bin, so the window covers 384 residues, 256 of them methionine.
  // Ending at 255 leaves two bins of pure methionine and a total of 1.
  EXPECT_NEAR(bins.windowModTotal(0), 256.0 / 384, 1e-12);
  bins.prepareWindow(0, 255);
  EXPECT_NEAR(bins.windowModTotal(0), 1.0, 1e-12);
  // The factor is 1 + length * total: 1 + 10 * 1 = 11, and it falls to 1 where there is no
  // methionine.
  EXPECT_NEAR(bins.windowModFactor(10), 11.0, 1e-12);
  bins.prepareWindow(512, 1024);
  EXPECT_NEAR(bins.windowModTotal(0), 0.0, 1e-12);
  EXPECT_NEAR(bins.windowModFactor(10), 1.0, 1e-12);
  // A start in the last bin moves back so that the window spans two bins.
  bins.prepareWindow(1000, 1024);
  // The start moves from bin 7 to bin 6, so positions 768 to 1023 are read: 32 sites in 256
  // residues.
  EXPECT_NEAR(bins.ruleProbability(0), 32.0 / 256, 1e-2);
}

TEST_F(ResidueBinsTest, CleavageTermsFollowTheSiteProbability) {
  CResidueBins bins(setup());
  bins.init(2000);
  fill(bins, std::string(1280, 'A'), 10);
  bins.prepareWindow(0, 1280);
  const int L = 400, n = 8;
  // (1 - f)^(n-1) x ((L - n - 1) f + 2) f x sum_i C(n-1, i) (f / (1 - f))^i, one missed cleavage.
  auto expected = [&](double f) {
    // With one missed cleavage the sum keeps just i = 0 and i = 1, which is the last factor.
    return std::pow(1 - f, n - 1) * ((L - n - 1) * f + 2) * f * (1 + (n - 1) * f / (1 - f));
  };
  EXPECT_NEAR(bins.windowTermForProtein(L, n, 1), expected(bins.ruleProbability(0)), 1e-12);
  // The peptide's own bin: 12 sites in 128 residues.
  EXPECT_NEAR(bins.windowTermForPeptide(20, 28, L, n, 1), expected(12.0 / 128), 1e-12);

  CResidueBins semi(setup(1, true));
  semi.init(2000);
  fill(semi, std::string(1280, 'A'), 10);
  semi.prepareWindow(0, 1280);
  const double f = semi.ruleProbability(0);
  EXPECT_NEAR(semi.windowTermForProtein(L, n, 1),
              (L - n - 1) * f + 2 + (L - 2 * n - 1) * (1 - f) * f, 1e-12);
  // A peptide as long as the protein takes a fixed 1.0; the semi-specific formula would give about
  // 1.10 here.
  EXPECT_EQ(semi.windowTermForProtein(n, n, 1), 1.0);
}

TEST_F(ResidueBinsTest, RefinedPassReadsTheBins) {
  PmfCleavage cleavage;
  cleavage.present = true;
  cleavage.probability = 0.1;
  // The bins' setup points at this same model, so its tables are built before anything is scored.
  model.buildTables(cleavage, 1, 0.1, 3, 31, 100000);
  CResidueBins bins(setup());
  bins.init(2000);
  fill(bins, std::string(1280, 'A'), 10);

  test::PmfQueries queries(8);
  test::PmfRecordFixture fixture(8);
  for (int q = 0; q < 8; ++q) {
    queries.queries[static_cast<std::size_t>(q)].lengthEstimate = 10;
    if (q < 6) fixture.setMatch(q, 100 * q, 100 * q + 10);
  }
  model.scoreProtein(queries.view(), *fixture.record, &bins, 1280, 0, 1280);
  // The score is copied out because the second call writes to the same record.
  const double refined = fixture.record->iterationScore[0];
  model.setSettings({true, false, 1});
  model.scoreProtein(queries.view(), *fixture.record, &bins, 1280, 0, 1280);
  EXPECT_GE(fixture.record->iterationScore[0], 20.0);
  EXPECT_LE(refined, fixture.record->iterationScore[0]);
}

}  // namespace
}  // namespace korvex
