// Spectral-library searches from the command line: the BSA consensus library
// installed by the database compiler beside the BSA set's FASTA database
// (the library's reference database), the BSA spectra searched against
// both, the library's matches written to library_summary and
// library_peptides through korvex-libsearch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

constexpr double kGoodLibraryScore = 400.0;
constexpr double kIdentifyingIonScore = 20.0;

fs::path sharedPath(const std::string& name) {
  const char* shared = std::getenv("KORVEX_SHARED_DATA");
  return fs::path(shared != nullptr ? shared : "../shared/data") / name;
}

std::string sameLeucine(std::string peptide) {
  std::replace(peptide.begin(), peptide.end(), 'I', 'L');
  return peptide;
}

// The files under directory whose names hold part.
std::vector<fs::path> filesHolding(const fs::path& directory, const std::string& part) {
  std::vector<fs::path> found;
  for (const auto& item : fs::recursive_directory_iterator(directory)) {
    if (item.path().filename().string().find(part) != std::string::npos) {
      found.push_back(item.path());
    }
  }
  return found;
}

class LibrarySearch : public ::testing::Test {
 protected:
  void install(EngineTree& tree) {
    const fs::path library = sharedPath("bsa/nist-bsa_consensus.msp.gz");
    const fs::path fasta = sharedPath("bsa/18Protein_SoCe_Tr_detergents_trace.fasta.gz");
    if (!fs::exists(library) || !fs::exists(fasta)) GTEST_SKIP() << "shared BSA set not found";
    ASSERT_TRUE(tree.installLibrarySearchProgram()) << "KORVEX_LIBSEARCH_PROGRAM is not set";
    tree.installShippedUnimod();
    ASSERT_TRUE(tree.addDatabases({{"bsa", fasta, "AA"}, {"bsalib", library, "SL"}},
                                  "LibraryOptions\nbsalib_referenceFasta bsa\nend\n"));
  }

  Fields form() const {
    Fields fields = with(with(with(searchForm(), "DB", "bsa"), "CHARGE", "2+ and 3+"), "MODS",
                         "Carbamidomethyl (C)");
    fields.emplace_back("DB", "bsalib");
    fields.emplace_back("LIBRARY_SEARCH", "1");
    return fields;
  }

  ChildOutcome search(EngineTree& tree, const std::string& peaks) {
    return tree.search(tree.data() / "results.dat", multipart(form(), peaks), kSearchBoundary);
  }
};

TEST_F(LibrarySearch, BsaSpectraMatchTheLibraryAndTheDatabaseAlike) {
  EngineTree tree;
  install(tree);
  if (IsSkipped()) return;
  const std::string peaks = sharedDataFile("bsa/BSA_all.mgf.gz");
  ASSERT_FALSE(peaks.empty());
  const ChildOutcome outcome = search(tree, peaks);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const fs::path results = tree.data() / "results.dat";
  const std::string file = readFile(results);

  const std::string header = resultsSection(file, "header");
  EXPECT_NE(sectionValue(header, "sl_exec_command2").find("korvex-libsearch"), std::string::npos)
      << header;
  EXPECT_FALSE(resultsSection(file, "library_summary").empty());
  const std::string libraryPeptides = resultsSection(file, "library_peptides");
  EXPECT_NE(libraryPeptides.find("P02769"), std::string::npos);

  const std::map<int, RankOneMatch> database = rankOneMatches(results, "peptides");
  const std::map<int, RankOneMatch> library = rankOneMatches(results, "library_peptides");
  EXPECT_GE(library.size(), 100u);
  // Spectra both identify: a library score no shifted precursor reaches and
  // an ion score above chance in a database of this size.
  int both = 0;
  int agree = 0;
  for (const auto& [query, match] : library) {
    const auto found = database.find(query);
    if (match.score < kGoodLibraryScore || found == database.end() ||
        found->second.score < kIdentifyingIonScore) {
      continue;
    }
    ++both;
    if (sameLeucine(found->second.peptide) == sameLeucine(match.peptide)) ++agree;
  }
  ASSERT_GT(both, 50);
  EXPECT_GE(agree * 10, both * 9) << agree << " of " << both;
}

// The first spectra of the set, with the library's files kept or not.
TEST_F(LibrarySearch, SaveSpectralLibraryFilesKeepsTheProgramsFiles) {
  for (const int keep : {1, 0}) {
    SCOPED_TRACE(keep);
    EngineTree tree({"SaveSpectralLibraryFiles " + std::to_string(keep)});
    install(tree);
    if (IsSkipped()) return;
    const ChildOutcome outcome =
        search(tree, firstSpectra(sharedDataFile("bsa/BSA_all.mgf.gz"), 50));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(filesHolding(tree.data(), ".mgf").empty(), keep == 0);
    EXPECT_EQ(filesHolding(tree.data(), ".tsv").empty(), keep == 0);
  }
}

}  // namespace
}  // namespace korvex::test
