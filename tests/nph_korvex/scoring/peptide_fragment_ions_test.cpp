#include "nph_korvex/scoring/peptide_fragment_ions.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "scoring_fixtures.h"

namespace korvex {
namespace {

using test::toDa;
using test::toUnits;

constexpr double kProton = 1.007276;
// Immonium ions and internal fragments add a hydrogen atom, not a proton.
constexpr double kHydrogen = 1.007825;

InstrumentRules rulesOn(std::initializer_list<int> on) {
  InstrumentRules rules;
  for (const int rule : on) rules.ruleFlags[static_cast<std::size_t>(rule)] = 1;
  return rules;
}

PeptideForIons plain(const std::string& sequence, int charge = 1) {
  const FragmentMasses m = test::monoisotopicMasses();
  PeptideForIons peptide;
  peptide.sequence = sequence;
  peptide.nTermGroup = m.hydrogen;
  peptide.cTermGroup = m.water - m.hydrogen;
  peptide.precursorCharge = charge;
  return peptide;
}

std::vector<PeptideIon> ionsOf(const InstrumentRules& rules, const PeptideForIons& peptide) {
  return peptideFragmentIons(test::monoisotopicMasses(), rules, peptide);
}

std::vector<PeptideIon> ofSeries(const std::vector<PeptideIon>& ions, int id) {
  std::vector<PeptideIon> out;
  for (const PeptideIon& ion : ions) {
    if (ion.seriesId == id) out.push_back(ion);
  }
  return out;
}

// The b and y ladders are the matchers' own: the same masses as the b and y
// ions of the scoring tests, a variable modification's delta in every ion
// that holds its residue, and the doubly charged forms only when the rules
// and the precursor charge allow them.
TEST(PeptideFragmentIons, MainSeriesFollowTheLaddersAndTheCharge) {
  const FragmentMasses m = test::monoisotopicMasses();
  const std::vector<PeptideIon> ions = ionsOf(rulesOn({2, 8, 13}), plain("PEPTIDE", 2));
  const std::vector<double> b = test::bIons(m, "PEPTIDE");
  const std::vector<double> y = test::yIons(m, "PEPTIDE");
  const std::vector<PeptideIon> bIons = ofSeries(ions, series::kB);
  const std::vector<PeptideIon> yIons = ofSeries(ions, series::kY);
  ASSERT_EQ(bIons.size(), 6u);
  ASSERT_EQ(yIons.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(bIons[i].first, 1);
    EXPECT_EQ(bIons[i].last, static_cast<int>(i) + 1);
    EXPECT_NEAR(toDa(bIons[i].mass), b[i], 1e-4) << "b" << i + 1;
    EXPECT_EQ(yIons[i].last, 7);
    EXPECT_EQ(yIons[i].first, 7 - static_cast<int>(i)) << "y" << i + 1;
    EXPECT_NEAR(toDa(yIons[i].mass), y[i], 1e-4) << "y" << i + 1;
  }
  const std::vector<PeptideIon> doubly = ofSeries(ions, series::kB2);
  ASSERT_EQ(doubly.size(), 6u);
  EXPECT_NEAR(toDa(doubly[1].mass), (b[1] + kProton) / 2, 1e-4);
  EXPECT_TRUE(ofSeries(ionsOf(rulesOn({2, 8, 13}), plain("PEPTIDE", 1)), series::kB2).empty());
  EXPECT_TRUE(ofSeries(ionsOf(rulesOn({3, 8, 13}), plain("PEPTIDE", 2)), series::kB2).empty());

  PeptideForIons oxidised = plain("PEMTIDE");
  oxidised.residueDeltas = {0, 0, toUnits(15.994915), 0, 0, 0, 0};
  const std::vector<PeptideIon> shifted = ofSeries(ionsOf(rulesOn({8}), oxidised), series::kB);
  const std::vector<double> unmodified = test::bIons(m, "PEMTIDE");
  EXPECT_NEAR(toDa(shifted[1].mass), unmodified[1], 1e-4);
  EXPECT_NEAR(toDa(shifted[2].mass), unmodified[2] + 15.994915, 1e-4);
}

// Water and ammonia losses start at the first residue that can lose them:
// PEPTIDE's b0 ions from its E (position 2), none of its ions lose ammonia.
TEST(PeptideFragmentIons, LossCompanionsStartAtTheFirstResidueThatLoses) {
  const std::vector<PeptideIon> ions = ionsOf(rulesOn({8, 9, 10, 13, 14, 15}), plain("PEPTIDE"));
  const std::vector<PeptideIon> b0 = ofSeries(ions, series::kB0);
  ASSERT_EQ(b0.size(), 5u);
  EXPECT_EQ(b0.front().last, 2);
  EXPECT_NEAR(toDa(b0.front().mass), toDa(ofSeries(ions, series::kB)[1].mass) - 18.0105647, 1e-4);
  EXPECT_TRUE(ofSeries(ions, series::kBStar).empty());
  EXPECT_TRUE(ofSeries(ions, series::kYStar).empty());
  // y0: every C-terminal fragment holds the last E.
  EXPECT_EQ(ofSeries(ions, series::kY0).size(), 6u);
}

// The ions outside the ladders: an immonium ion per residue (its letter's
// mass, without a modification's delta), internal fragments never holding
// the first or last residue, and side-chain ions by residue class.
TEST(PeptideFragmentIons, ImmoniumInternalAndSideChainIons) {
  PeptideForIons peptide = plain("YMK");
  peptide.residueDeltas = {0, toUnits(15.994915), 0};
  const std::vector<PeptideIon> ions = ionsOf(rulesOn({4, 8, 17, 18}), peptide);
  const std::vector<PeptideIon> immonium = ofSeries(ions, series::kImmonium);
  ASSERT_EQ(immonium.size(), 3u);
  EXPECT_NEAR(toDa(immonium[0].mass), 163.06333 - 27.99491 + kHydrogen, 2e-4);
  EXPECT_NEAR(toDa(immonium[1].mass), 131.04049 - 27.99491 + kHydrogen, 2e-4);
  const std::vector<PeptideIon> yb = ofSeries(ions, series::kInternalYb);
  ASSERT_EQ(yb.size(), 1u);  // the M alone
  EXPECT_EQ(yb[0].first, 2);
  EXPECT_EQ(yb[0].last, 2);
  EXPECT_NEAR(toDa(yb[0].mass), 131.04049 + 15.994915 + kHydrogen, 2e-4);
  EXPECT_EQ(ofSeries(ions, series::kInternalYa).size(), 1u);
  EXPECT_TRUE(ofSeries(ionsOf(rulesOn({17}), plain("YK")), series::kInternalYb).empty());

  // The rules' window ends the internal fragments: none above 200 Da.
  InstrumentRules narrow = rulesOn({17});
  narrow.maxInternalMass = 200 * 65536;
  for (const PeptideIon& ion : ofSeries(ionsOf(narrow, plain("GAVLKWWR")), series::kInternalYb)) {
    EXPECT_LE(toDa(ion.mass), 200.0);
  }

  const struct {
    char residue;
    int d, dPrime, v, w, wPrime;
  } classes[] = {{'G', 0, 0, 0, 0, 0}, {'A', 0, 0, 1, 0, 0}, {'L', 1, 0, 1, 1, 0},
                 {'V', 1, 0, 1, 1, 0}, {'I', 1, 1, 1, 1, 1}, {'T', 1, 1, 1, 1, 1}};
  for (const auto& c : classes) {
    const std::string sequence = std::string("GG") + c.residue + "GG";
    const std::vector<PeptideIon> side = ionsOf(rulesOn({22, 23, 24}), plain(sequence));
    const auto at = [&](int id) {
      int count = 0;
      for (const PeptideIon& ion : ofSeries(side, id)) {
        const int residue = id == series::kD || id == series::kDPrime ? ion.last : ion.first;
        count += residue == 3 ? 1 : 0;
      }
      return count;
    };
    EXPECT_EQ(at(series::kD), c.d) << c.residue;
    EXPECT_EQ(at(series::kDPrime), c.dPrime) << c.residue;
    EXPECT_EQ(at(series::kV), c.v) << c.residue;
    EXPECT_EQ(at(series::kW), c.w) << c.residue;
    EXPECT_EQ(at(series::kWPrime), c.wPrime) << c.residue;
  }
}

TEST(PeptideFragmentIons, NoIonsWithoutAFragment) {
  EXPECT_TRUE(ionsOf(rulesOn({4, 8, 13}), plain("K")).empty());
  EXPECT_TRUE(ionsOf(rulesOn({4, 8, 13}), plain(std::string(300, 'G'))).empty());
}

}  // namespace
}  // namespace korvex
