/*
 * Checks how an enzyme definition becomes residue tables for each terminus, and how the cleavage
 * probability follows from its rules. Tests describe an enzyme through makeEnzyme and hand it to
 * build, which replaces the result of an earlier build on the same object. Expected probabilities
 * are worked out here from the default residue frequencies.
 */
#include "nph_korvex/params/cleave_rules.h"

#include <gtest/gtest.h>

#include "case_names.h"
#include "kxparser/configfiles/chemistry/kx_enzyme.h"
#include "nph_korvex/params/search_data.h"

namespace korvex {
namespace {

using tessolin::kx_enzyme;

// The index is the distance from 'A', so the argument must be an upper-case letter; 'K' reads
// entry 10.
double f(char residue) {
  return defaultResidueFrequencies()[static_cast<std::size_t>(residue - 'A')];
}

// Each tuple holds the terminus, the cleaving residues and the restricting residues. An empty
// vector gives an enzyme without rules.
kx_enzyme makeEnzyme(const std::string& title,
                     const std::vector<std::tuple<int, std::string, std::string>>& rules) {
  kx_enzyme enzyme;
  enzyme.setTitle(title);
  for (const auto& [term, cleave, restrict] : rules) enzyme.addCleavage(term, cleave, restrict);
  return enzyme;
}

TEST(CleaveRules, TitleKeepsItsFirst49Characters) {
  CCleaveRules rules;
  rules.build(makeEnzyme(std::string(60, 'T'), {}));
  EXPECT_EQ(rules.title, std::string(49, 'T'));
}

TEST(CleaveRules, TablesAndCounts) {
  kx_enzyme enzyme =
      makeEnzyme("Both", {{kx_enzyme::kCTerm, "kr", "p"}, {kx_enzyme::kNTerm, "D", ""}});
  enzyme.setSemiSpecific(true);
  CCleaveRules rules;
  rules.build(enzyme);
  EXPECT_EQ(rules.nTermCount, 1);
  EXPECT_EQ(rules.cTermCount, 1);
  EXPECT_TRUE(rules.semiSpecific);
  EXPECT_FALSE(rules.singleCTermRule);
  // Lower-case rule letters act on the upper-case residues.
  EXPECT_EQ(rules.cTermCleave[0]['K'], 1);
  EXPECT_EQ(rules.cTermCleave[0]['R'], 1);
  EXPECT_EQ(rules.cTermCleave[0]['k'], 0);
  // The table holds the reverse of the restriction: the restricted P is 0 and another letter is 1.
  // Characters that are not letters stay 0, so they never count as allowed neighbours.
  EXPECT_EQ(rules.cTermAllowed[0]['P'], 0);
  EXPECT_EQ(rules.cTermAllowed[0]['A'], 1);
  EXPECT_EQ(rules.cTermAllowed[0]['1'], 0);
  EXPECT_EQ(rules.nTermCleave[0]['D'], 1);
}

// The flag needs more than a single C-terminal rule: marking the same enzyme independent clears
// it, although the rule count stays at 1.
TEST(CleaveRules, SingleCTermRuleOnlyWithoutIndependence) {
  kx_enzyme enzyme = makeEnzyme("Trypsin", {{kx_enzyme::kCTerm, "KR", "P"}});
  CCleaveRules rules;
  rules.build(enzyme);
  EXPECT_TRUE(rules.singleCTermRule);
  enzyme.setIndependent(true);
  rules.build(enzyme);
  EXPECT_FALSE(rules.singleCTermRule);
  EXPECT_EQ(rules.cTermCount, 1);  // rebuilt, not added to
}

struct ProbabilityCase {
  const char* what;
  std::vector<std::tuple<int, std::string, std::string>> rules;
  double expected;
};

class CleavageProbability : public ::testing::TestWithParam<ProbabilityCase> {};

TEST_P(CleavageProbability, FromTheDefaultFrequencies) {
  CCleaveRules rules;
  rules.build(makeEnzyme("E", GetParam().rules));
  EXPECT_NEAR(rules.getCleavageProbability(), GetParam().expected, 1e-9) << GetParam().what;
  EXPECT_EQ(rules.cleavageProbability, rules.getCleavageProbability());
}

// The chance that a residue is K or R, times the chance that its neighbour is not P.
const double kTrypsin = (f('K') + f('R')) * (1 - f('P'));

// Two rules for one terminus combine so that a cut needs the consent of only one: K restricted by
// P and K unrestricted give the full f('K'). The two termini combine as independent events, a + b
// - a * b, so a site that both would cut is not counted twice. The extremes are 0 when every
// letter is restricted and 1 when every letter cleaves freely.
INSTANTIATE_TEST_SUITE_P(
    Cases, CleavageProbability,
    ::testing::Values(
        ProbabilityCase{"trypsin", {{kx_enzyme::kCTerm, "KR", "P"}}, kTrypsin},
        ProbabilityCase{"lower case", {{kx_enzyme::kCTerm, "kr", "p"}}, kTrypsin},
        ProbabilityCase{"disagreeing rules leave P unblocked",
                        {{kx_enzyme::kCTerm, "K", "P"}, {kx_enzyme::kCTerm, "K", ""}},
                        f('K')},
        ProbabilityCase{"both termini",
                        {{kx_enzyme::kCTerm, "KR", "P"}, {kx_enzyme::kNTerm, "D", ""}},
                        kTrypsin + f('D') - kTrypsin* f('D')},
        ProbabilityCase{"no cleave", {{kx_enzyme::kCTerm, "J", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"}}, 0.0},
        ProbabilityCase{
            "every letter", {{kx_enzyme::kCTerm, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", ""}}, 1.0},
        ProbabilityCase{"no rules", {}, 0.0}),
    test::NameFromWhat());

}  // namespace
}  // namespace korvex
