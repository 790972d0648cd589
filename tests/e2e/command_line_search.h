// Searches by nph-korvex from the command line, as the demo runs them: a
// multipart request on standard input against databases compiled by the
// database compiler in a temporary installation, and readers for what the
// results file says.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "e2e/engine_tree.h"
#include "support/test_data.h"

namespace korvex::test {

using Fields = std::vector<std::pair<std::string, std::string>>;

// The boundary of the requests multipart() makes.
inline constexpr const char* kSearchBoundary = "korvexe2e7";

constexpr int exitFor(int message) { return message % 255 + 1; }
// "[M00026]": how a numbered message shows in the program's output.
std::string messageTag(int number);

// A tandem search of the planted spectra against the database "tiny".
Fields searchForm();
// A peptide mass fingerprint against the database "bsa": tryptic, one
// missed cleavage, carbamidomethyl cysteine, [M+H]+ within 50 ppm.
Fields fingerprintForm();
// The fields with name set to value (added when the form has no such field).
Fields with(Fields fields, const std::string& name, const std::string& value);
// The request's body: the fields, then peakList as the uploaded file.
std::string multipart(const Fields& fields, const std::string& peakList);
// The request's body without a file part: a search whose queries are form
// fields (QUE).
std::string multipartWithoutFile(const Fields& fields);
// The CGI environment of a command-line request of bodySize bytes.
std::vector<std::string> requestEnvironment(std::size_t bodySize);
// The search of request (a multipart body) as a web server runs it, under
// modeWord: its page.
ChildOutcome searchFromTheWeb(const EngineTree& tree, const std::string& request,
                              int modeWord = 1);
// The results file a search from the web wrote: the one "F<n>.dat" under
// tree's data/ ("" when there is none).
std::filesystem::path webResultsFile(const EngineTree& tree);

// A file of the shared real data sets, decompressed; "" when the sets are not
// there (KORVEX_SHARED_DATA).
std::string sharedDataFile(const std::string& name);
// The first count spectra of an MGF peak list (all when it holds fewer).
std::string firstSpectra(const std::string& peakList, int count);
// The comment-free lines of a mass list among the test data.
std::string massList(const std::string& name);

// The value of key in a section's text, or "" when it has none.
std::string sectionValue(const std::string& text, const std::string& key);
// The rank-1 match of every query that has one in a results file's named
// section, by query number: its peptide and its score.
struct RankOneMatch {
  std::string peptide;
  double score = 0.0;
};
std::map<int, RankOneMatch> rankOneMatches(const std::filesystem::path& results,
                                           const std::string& section);
// The distinct rank-1 peptides of a results file's named section.
std::set<std::string> topPeptides(const std::filesystem::path& results,
                                  const std::string& section = "peptides");

class CommandLineSearch : public ::testing::Test {
 protected:
  void SetUp() override;

  // Runs nph-korvex on body; the results go to results().
  ChildOutcome search(const std::string& body);
  std::filesystem::path results() const { return tree.data() / "results.dat"; }
  // Compiles the gzip (or plain) FASTA file into database name.
  void addDatabaseFrom(const std::string& name, const std::filesystem::path& fasta);

  EngineTree tree;
};

// A file of the demo's data set.
std::filesystem::path demoData(const std::string& name);

// The E. coli demo set: 139 spectra of a lysate against its 4,136 proteins.
class EcoliSearch : public CommandLineSearch {
 protected:
  void SetUp() override;
  Fields form() const { return with(with(searchForm(), "DB", "ecoli"), "CHARGE", "2+ and 3+"); }
  std::string header() const { return resultsSection(readFile(results()), "header"); }

  std::string peaks;
};

// The ten proteins as database "taxa", all of cattle (9913) but PMF10, a
// fish's (7955), with the taxonomy choices "Mammals" (40674) and "Fish"
// (7898). The database's line switches its taxonomy off until
// enableTaxonomy() names its Taxonomy_1 section; writeNodes() then gives
// that section the node file that places each taxon.
class TaxonomySearch : public CommandLineSearch {
 protected:
  void SetUp() override;
  void enableTaxonomy();
  void writeNodes();
  // The planted spectra searched with taxonomy choice; the header section
  // with a newline in front, for sectionValue.
  std::string searchWith(const std::string& choice);
};

}  // namespace korvex::test
