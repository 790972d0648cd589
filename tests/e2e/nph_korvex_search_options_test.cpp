// Search options that change how a search scores or what it searches, each
// shown through the real nph-korvex on small data: modification neutral
// losses, per-spectrum modifications, sequence queries, nucleic-acid
// databases, taxonomy, mixtures, accession width and restriction, pause.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/command_line_search.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// Searches against the BSA subset of the shared set's database.
class BsaSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    addDatabaseFrom("bsa", testDataPath("e2e/bsa_subset.fasta.gz"));
    tree.installShippedUnimod();
  }
  Fields form() const { return with(searchForm(), "DB", "bsa"); }
  std::string peptides() const { return resultsSection(readFile(results()), "peptides"); }
};

// MPCTEDYLSLILNR with its methionine oxidised, twice: the library's
// consensus spectrum, whose b ions are mostly whole, and a computed one whose
// b ions all lost methanesulfenic acid (64 Da). Each match is scored with and
// without the loss and keeps the better: the results say which loss the
// methionine took (1: none, 2: the 64 Da loss).
TEST_F(BsaSearch, OxidisedMethionineIsScoredWithAndWithoutItsNeutralLoss) {
  const std::string spectra = readFile(testDataPath("e2e/bsa_oxidised_mpc.mgf")) +
                              readFile(testDataPath("e2e/bsa_oxidised_mpc_computed.mgf"));
  const ChildOutcome outcome =
      search(multipart(with(form(), "IT_MODS", "Oxidation (M)"), spectra));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string section = "\n" + peptides();
  for (const char* query : {"q1", "q2"}) {
    const std::string match = sectionValue(section, std::string(query) + "_p1");
    EXPECT_NE(match.find(",MPCTEDYLSLILNR,"), std::string::npos) << match;
    EXPECT_NE(match.find(",0100000000000000,"), std::string::npos) << match;
  }
  // Queries are numbered by mass: the computed spectrum's is the lighter.
  EXPECT_EQ(sectionValue(section, "q1_p1_primary_nl"), "0200000000000000") << section;
  EXPECT_EQ(sectionValue(section, "q2_p1_primary_nl"), "0100000000000000") << section;
}

}  // namespace
}  // namespace korvex::test
