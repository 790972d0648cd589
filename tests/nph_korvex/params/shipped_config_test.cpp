// The enzymes and fragmentation rules files installed with the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_enzymefile.h"
#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"
#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/params/search_data.h"
#include "support/test_data.h"

namespace korvex {
namespace {

// The path leads into the source tree, so the tests read the files kept there and need no
// installed engine.
std::string configPath(const char* name) {
  return test::sourceTreePath(std::string("config/") + name).string();
}

TEST(ShippedEnzymes, ReadWithoutMessageAndFoundByName) {
  tessolin::kx_enzymefile enzymes;
  enzymes.setFileName(configPath("enzymes"));
  ASSERT_TRUE(enzymes.read());
  EXPECT_TRUE(enzymes.isOk()) << enzymes.lastText();
  EXPECT_TRUE(enzymes.isNoneEnzymeDefined());

  struct Expected {
    const char* title;
    int term;
    const char* cleave;
    const char* restrict;
    bool semiSpecific;
  };
  // Each row gives the terminus of the cut, the residues cut at, the neighbours that block it, and
  // whether the enzyme is semi-specific. Trypsin/P differs from Trypsin only in having no blocking
  // P. NoCleave names J but is blocked by all 26 letters, so it can never cut.
  const Expected expected[] = {
      {"Trypsin", tessolin::kx_enzyme::kCTerm, "KR", "P", false},
      {"Trypsin/P", tessolin::kx_enzyme::kCTerm, "KR", "", false},
      {"Lys-C", tessolin::kx_enzyme::kCTerm, "K", "P", false},
      {"Asp-N", tessolin::kx_enzyme::kNTerm, "BD", "", false},
      {"semiTrypsin", tessolin::kx_enzyme::kCTerm, "KR", "P", true},
      {"NoCleave", tessolin::kx_enzyme::kCTerm, "J", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false},
  };
  for (const Expected& e : expected) {
    const tessolin::kx_enzyme* enzyme = enzymes.getEnzymeByName(e.title);
    ASSERT_NE(enzyme, nullptr) << e.title;
    // The count is asserted before rule 0 is read, and it also catches a rule added by mistake.
    ASSERT_EQ(enzyme->getNumberOfCleavageRules(), 1) << e.title;
    EXPECT_EQ(enzyme->getTerm(0), e.term) << e.title;
    EXPECT_EQ(enzyme->getCleave(0), e.cleave) << e.title;
    EXPECT_EQ(enzyme->getRestrict(0), e.restrict) << e.title;
    EXPECT_EQ(enzyme->isSemiSpecific(), e.semiSpecific) << e.title;
    EXPECT_FALSE(enzyme->isIndependent()) << e.title;
  }
  CCleaveRules noCleave;
  noCleave.build(*enzymes.getEnzymeByName("NoCleave"));
  // Since every following residue blocks the cut, the probability must be exactly 0, whatever the
  // residue frequencies are.
  EXPECT_EQ(noCleave.getCleavageProbability(defaultResidueFrequencies()), 0.0);
}

TEST(ShippedFragmentationRules, ReadWithoutMessageAndValidWithoutFixing) {
  tessolin::kx_fragrulesfile rules;
  rules.setFileName(configPath("fragmentation_rules"));
  ASSERT_TRUE(rules.read());
  EXPECT_TRUE(rules.isOk()) << rules.lastText();

  struct Expected {
    const char* title;
    std::vector<int> rules;
  };
  // Each list extends the one before: quadTof adds rule 4 to trap, and standard adds rule 5 to
  // that. Their order is irrelevant, as they are only searched.
  const std::vector<int> trap = {1, 2, 8, 9, 10, 13, 14, 15};
  std::vector<int> quadTof = trap;
  quadTof.push_back(4);
  std::vector<int> standard = quadTof;
  standard.push_back(5);
  const Expected expected[] = {
      {"ESI-TRAP", trap},
      {"ESI-QUAD-TOF", quadTof},
      {"Default", standard},
      {"MALDI-TOF-TOF", {1, 4, 5, 6, 7, 8, 9, 10, 13, 14, 15, 17, 18, 22, 23, 24}},
  };
  // An instrument added to the file fails here until it also has a row above.
  ASSERT_EQ(rules.getNumberOfInstruments(), 4);
  for (const Expected& e : expected) {
    const tessolin::kx_fragmentationrules* instrument = rules.getInstrumentByName(e.title);
    ASSERT_NE(instrument, nullptr) << e.title;
    // Going through every rule number catches a series switched on by mistake as well as a missing
    // one.
    for (int rule = 1; rule <= tessolin::kx_fragmentationrules::kNumberOfRules; ++rule) {
      const bool used = std::find(e.rules.begin(), e.rules.end(), rule) != e.rules.end();
      EXPECT_EQ(instrument->isSeriesUsed(rule), used) << e.title << " rule " << rule;
    }
    // Validation runs on a copy, because the file hands out its instruments as const.
    tessolin::kx_fragmentationrules copy;
    copy.copyFrom(*instrument);
    tessolin::kx_errs errors;
    EXPECT_TRUE(copy.validate(errors, false)) << e.title;
    EXPECT_TRUE(errors.isOk()) << e.title;
  }
  // The title is in capitals in the file's list, so this lookup shows that case is ignored.
  const tessolin::kx_fragmentationrules* maldi = rules.getInstrumentByName("maldi-tof-tof");
  ASSERT_NE(maldi, nullptr);
  EXPECT_EQ(maldi->getMinInternalMass(), 0.0);
  EXPECT_EQ(maldi->getMaxInternalMass(), 700.0);
}

}  // namespace
}  // namespace korvex
