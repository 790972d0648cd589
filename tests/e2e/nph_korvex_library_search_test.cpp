// Spectral-library searches from the command line: the BSA consensus library
// installed by the database compiler beside the BSA set's FASTA database
// (the library's reference database), the BSA spectra searched against
// both, the library's matches written to library_summary and
// library_peptides through korvex-libsearch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "pages/cgi_request.h"
#include "pages/report_program.h"
#include "pages/search_results.h"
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

  // The library's own model (here its default: a library this small gives
  // the set's spectra too few chance matches to fit it) finds those
  // identifications significant.
  tessolin::kx_korvexresfile reader(results.c_str(), 0, nullptr);
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  pages::SearchResults pages(reader);
  int identified = 0;
  int significant = 0;
  for (const auto& [query, match] : library) {
    const auto found = database.find(query);
    if (found == database.end() || found->second.score < kIdentifyingIonScore ||
        sameLeucine(found->second.peptide) != sameLeucine(match.peptide)) {
      continue;
    }
    pages.readLinesOfQueries(pages::MatchSet::kLibrary, query, query);
    const std::vector<pages::RankedMatch> ranks = pages.ranks(query, pages::MatchSet::kLibrary, 1);
    ASSERT_EQ(ranks.size(), 1u) << query;
    ++identified;
    if (ranks.front().expectation <= 0.05) ++significant;
  }
  ASSERT_GT(identified, 50);
  EXPECT_GE(significant * 10, identified * 9) << significant << " of " << identified;
}

// The library's first entry as an MGF spectrum (its precursor m/z and
// charge, its peaks), each peak's m/z moved by shift(i) Da.
std::string firstEntryAsQuery(const std::string& title, double (*shift)(std::size_t)) {
  std::istringstream library(sharedDataFile("bsa/nist-bsa_consensus.msp.gz"));
  std::string line;
  std::string name;
  std::string parent;
  std::string block;
  std::size_t peak = 0;
  while (std::getline(library, line)) {
    if (line.starts_with("Name: ")) {
      if (!name.empty()) break;
      name = line.substr(6);
    } else if (line.starts_with("Comment: ")) {
      const std::size_t at = line.find(" Parent=");
      parent = line.substr(at + 8, line.find(' ', at + 8) - at - 8);
    } else if (!name.empty() && !line.empty() &&
               std::isdigit(static_cast<unsigned char>(line[0]))) {
      double mz = 0;
      double intensity = 0;
      std::istringstream(line) >> mz >> intensity;
      char text[64];
      std::snprintf(text, sizeof text, "%.4f %.1f\n", mz + shift(peak++), intensity);
      block += text;
    }
  }
  const std::string charge = name.substr(name.rfind('/') + 1);
  return "BEGIN IONS\nTITLE=" + title + "\nPEPMASS=" + parent + "\nCHARGE=" + charge + "+\n" +
         block + "END IONS\n";
}

// A library score is judged by the library's own model, never as an ion
// score. A search of two spectra, the library's first entry itself and
// that entry with four peaks in five moved off their places (a dot product
// well below a match's), holds too few chance matches to fit the model:
// message 7937 says the default threshold stands in, on the report too, by
// which the entry's own spectrum is significant and the shuffled one is
// not, however high its score would stand as an ion score.
TEST_F(LibrarySearch, AShuffledSpectrumIsNotASignificantLibraryMatch) {
  EngineTree tree;
  install(tree);
  if (IsSkipped()) return;
  const std::string peaks =
      firstEntryAsQuery("entry", [](std::size_t) { return 0.0; }) +
      firstEntryAsQuery("shuffled", [](std::size_t i) { return i % 5 == 0 ? 0.0 : 3.7; });
  const ChildOutcome outcome = search(tree, peaks);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  tessolin::kx_korvexresfile reader((tree.data() / "results.dat").c_str(), 0, nullptr);
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  pages::SearchResults results(reader);
  ASSERT_TRUE(results.hasSet(pages::MatchSet::kLibrary));
  EXPECT_FALSE(reader.getLibraryScoringModel().isFitted());
  EXPECT_EQ(reader.lastNumber(), 7937) << reader.getLastErrorString();
  results.readLinesOfQueries(pages::MatchSet::kLibrary, 1, 2);
  std::map<std::string, pages::RankedMatch> best;
  for (int query = 1; query <= 2; ++query) {
    const std::vector<pages::RankedMatch> ranks =
        results.ranks(query, pages::MatchSet::kLibrary, 1);
    ASSERT_EQ(ranks.size(), 1u) << query;
    best[results.observation(query).title] = ranks.front();
  }
  ASSERT_EQ(best.size(), 2u);
  const pages::RankedMatch& entry = best.at("entry");
  const pages::RankedMatch& shuffled = best.at("shuffled");
  EXPECT_EQ(shuffled.match.sequence, entry.match.sequence);
  EXPECT_GT(entry.match.score, 990.0);
  EXPECT_GT(shuffled.match.score, 200.0);
  EXPECT_LT(shuffled.match.score, tessolin::kx_libraryscoringmodel::kDefaultScoreThreshold);
  EXPECT_LE(entry.expectation, 0.05);
  EXPECT_GT(shuffled.expectation, 0.05);

  std::ostringstream report;
  pages::runReport(pages::CgiRequest("file=../data/results.dat"), tree.cgi(), report);
  EXPECT_NE(report.str().find("Failed to fit spectral library scoring model, so using a default "
                              "score threshold."),
            std::string::npos)
      << report.str();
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
