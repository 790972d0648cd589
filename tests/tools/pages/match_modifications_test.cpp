/*
 * Builds a small results file as text, opens it in memory and through the cache, and checks which
 * modifications sit at each slot of a peptide and what they weigh. ModificationDefinitions reads
 * the names, deltas, neutral losses and component labels from the file. slotModifications combines
 * these with the search parameters and a match filled in by hand, and slotDeltas adds its list up
 * into one mass per slot. The expected masses repeat numbers from the text, so the two must change
 * together.
 */
#include "pages/match_modifications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "pages/search_results.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tools/pages/results_fixture.h"

namespace korvex::pages {
namespace {

using tessolin::kx_korvexresfile;

// A search with Deamidated (NQ) and the DSS crosslinker search-wide, a
// quantitation method whose heavy component labels lysine, and, in its
// unimod copy, Oxidation (a query's own) beside a modification whose mass
// is no number.
std::string chemistryFile() {
  // The number after "delta" is the code that a match's modCodes carries: 1 for Deamidated, 2 for
  // the crosslinker. Adding a delta3 here would take the code that the test uses for the query's
  // own Oxidation.
  const std::string masses =
      "K=128.094963\nM=131.040485\nN=114.042927\nHydrogen=1.007825\n"
      "C_term=17.002740\nN_term=1.007825\n"
      "delta1=0.984016,Deamidated (NQ)\nNeutralLoss1=0.000000\n"
      "delta2=138.068080,Xlink:DSS (K)\nNeutralLoss2=0.000000\n";
  // Titles stand here without their site, while the test asks for "Oxidation (M)". The average and
  // monoisotopic masses differ, so reading the wrong attribute shows: 15.9994 instead of
  // 15.994915.
  const std::string unimod =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<umod:unimod>\n<umod:modifications>\n"
      "<umod:mod approved=\"false\" title=\"Oxidation\">\n"
      "<umod:specificity site=\"M\" position=\"Anywhere\"/>\n"
      "<umod:delta avge_mass=\"15.9994\" composition=\"O\" mono_mass=\"15.994915\">\n"
      "</umod:delta>\n</umod:mod>\n"
      "<umod:mod title=\"Label:13C(6)15N(2)\">\n"
      "<umod:delta avge_mass=\"7.9427\" mono_mass=\"8.014199\">\n</umod:delta>\n</umod:mod>\n"
      "<umod:mod title=\"Hostile\">\n<umod:delta avge_mass=\"nan\" mono_mass=\"nan\"/>\n"
      "</umod:mod>\n</umod:modifications>\n</umod:unimod>\n";
  // The order of the neutral losses matters, as a monolink's form is an index into them from 0:
  // form 2 is the loss of -18.010564.
  const std::string unimodXl =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<umod:unimod>\n"
      "<umod:mod title=\"Xlink:DSS\">\n"
      "<umod:specificity site=\"K\" position=\"Anywhere\" spec_group=\"1\">\n"
      "<umod:NeutralLoss flag=\"false\" avge_mass=\"0\" mono_mass=\"0\"/>\n"
      "<umod:NeutralLoss flag=\"false\" avge_mass=\"-17.0305\" mono_mass=\"-17.026549\"/>\n"
      "<umod:NeutralLoss flag=\"false\" avge_mass=\"-18.0153\" mono_mass=\"-18.010564\"/>\n"
      "</umod:specificity>\n"
      "<umod:delta avge_mass=\"138.1766\" mono_mass=\"138.06808\">\n</umod:delta>\n"
      "</umod:mod>\n</umod:unimod>\n";
  // The light component names no mod_file, only an unmodified site, so its list of modifications
  // must come out empty.
  const std::string quantitation =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<quant:quantitation>\n"
      "<quant:method name=\"Heavy-K\">\n"
      "<quant:component name=\"light\">\n<quant:modifications mode=\"exclusive\">\n"
      "<quant:unmodified site=\"K\" position=\"Anywhere\"/>\n</quant:modifications>\n"
      "</quant:component>\n"
      "<quant:component name=\"heavy\">\n<quant:modifications mode=\"exclusive\">\n"
      "<quant:mod_file>Label:13C(6)15N(2) (K)</quant:mod_file>\n</quant:modifications>\n"
      "</quant:component>\n"
      "<quant:report_ratio name=\"heavy/light\">\n<quant:numerator_component name=\"heavy\"/>\n"
      "</quant:report_ratio>\n</quant:method>\n</quant:quantitation>\n";
  // With queries=0 the file needs no query or peptide sections; the match under test is not read
  // from it.
  return test::resultsFileText({{"parameters", "SEARCH=MIS\nMASS=Monoisotopic\n"},
                                {"masses", masses},
                                {"quantitation", quantitation},
                                {"unimod_xl", unimodXl},
                                {"unimod", unimod},
                                {"header", "queries=0\n"}});
}

// Each slot of MKNK in the heavy component: the query's own Oxidation
// (code 3, after the two search-wide codes), the DSS crosslinker left as a
// monolink of linker form 2 (its water uptake), Deamidated, and the label on
// both lysines; in memory and in cache mode.
TEST(MatchModifications, EverySlotResolvesFromTheFileAlone) {
  test::TempDir dir;
  test::writeFile(dir / "F1.dat", chemistryFile());
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    kx_korvexresfile file((dir / "F1.dat").c_str(), cached ? kx_korvexresfile::kFlagUseCache : 0,
                          (dir / "cache").c_str());
    ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
    const ModificationDefinitions definitions(file, false);
    EXPECT_EQ(definitions.delta("Oxidation (M)"), 15.994915);
    // A mass of "nan" must read as no delta at all, since a NaN would spread into any sum it
    // joined.
    EXPECT_EQ(definitions.delta("Hostile (K)"), std::nullopt);
    EXPECT_EQ(definitions.neutralLosses("Xlink:DSS (K)"),
              (std::vector<double>{0.0, -17.026549, -18.010564}));
    EXPECT_EQ(definitions.componentModifications("heavy"),
              (std::vector<std::string>{"Label:13C(6)15N(2) (K)"}));
    EXPECT_TRUE(definitions.componentModifications("light").empty());

    // Codes and monolinks hold one character per slot: the N-terminus at 0, the four residues at 1
    // to 4 and the C-terminus at 5. Code 2 and monolink form 2 thus both fall on the first K, at
    // slot 2.
    RankedMatch ranked;
    ranked.match.sequence = "MKNK";
    ranked.match.modCodes = "032100";
    ranked.monolinks = "002000";
    ranked.component = "heavy";
    ranked.ownModifications = {"Oxidation (M)"};
    std::vector<std::string> names;
    for (const SlotModification& m : slotModifications(*file.getParams(), definitions, ranked)) {
      names.push_back(m.name + "@" + std::to_string(m.slot));
    }
    // The comparison keeps order: the component's labels come first, then the coded modifications
    // by slot. Slot 2 appears twice, and slot 4 has a label although its code is 0.
    EXPECT_EQ(names, (std::vector<std::string>{"Label:13C(6)15N(2) (K)@2",
                                               "Label:13C(6)15N(2) (K)@4", "Oxidation (M)@1",
                                               "Xlink:DSS (K)@2", "Deamidated (NQ)@3"}));
    const std::vector<double> deltas = slotDeltas(
        slotModifications(*file.getParams(), definitions, ranked), ranked.match.sequence.size());
    ASSERT_EQ(deltas.size(), 6u);
    EXPECT_NEAR(deltas[1], 15.994915, 1e-9);
    // The label and the monolink add up in one slot. Subtracting the linker's loss of -18.010564
    // adds water: 8.014199 + 138.06808 + 18.010564 = 164.092843.
    EXPECT_NEAR(deltas[2], 8.014199 + 138.06808 + 18.010564, 1e-6);
    EXPECT_NEAR(deltas[3], 0.984016, 1e-9);
    EXPECT_NEAR(deltas[4], 8.014199, 1e-9);
    EXPECT_EQ(deltas[0], 0.0);
    EXPECT_EQ(deltas[5], 0.0);
    // A slot that would weigh what no peptide weighs is drawn unmodified.
    for (const double hostile : {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), 1e308, -1e6}) {
      // 1e308 and -1e6 are finite numbers, so a test for NaN and infinity alone would let them
      // through; the size of the delta has to be bounded too.
      EXPECT_EQ(slotDeltas({{1, "Hostile", hostile, false}}, 4)[1], 0.0) << hostile;
    }
  }
}

}  // namespace
}  // namespace korvex::pages
