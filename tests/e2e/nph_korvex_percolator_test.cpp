// nph-korvex with Percolator on: the E. coli demo set searched with decoys
// writes the Percolator input file where the results reader looks for it,
// with one line per chosen match, targets before decoys, numbered as the
// results file numbers its queries; the after-search command runs
// korvex-percolator (KORVEX_PERCOLATOR_PROGRAM) on it, whose results files
// the reader then finds beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/engine_tree.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "support/control_file_writer.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// A decoy search of the demo set against the database "ecoli".
std::string searchRequest(const std::string& peakList) {
  Fields form = with(searchForm(), "DB", "ecoli");
  form = with(form, "CHARGE", "2+ and 3+");
  return multipart(with(form, "DECOY", "1"), peakList);
}

std::vector<std::filesystem::path> filesEndingIn(const std::filesystem::path& directory,
                                                 const std::string& suffix) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::exists(directory)) return found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
    if (entry.path().string().ends_with(suffix)) found.push_back(entry.path());
  }
  return found;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class PercolatorSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path demo = testDataDir() / "../../demo/data";
    const std::filesystem::path fasta = tree.root() / "ecoli.fasta";
    writeFile(fasta, readGzipFile(demo / "ecoli_k12.fasta.gz"));
    ASSERT_TRUE(tree.addDatabase("ecoli", fasta));
    peakList = readGzipFile(demo / "Ecoli_MS2_small.mgf.gz");
  }

  ChildOutcome search(const std::vector<std::string>& options) {
    tree.writeKorvexDat(options, {"ecoli\t../sequence/ecoli/current/ecoli_1.fasta\tAA\t1234\t1\t1\t0"
                                  "\t2\t0\t0\t1\t2\t0"});
    return tree.search(results(), searchRequest(peakList), kSearchBoundary);
  }

  std::filesystem::path results() const { return tree.data() / "results.dat"; }
  std::filesystem::path cache() const { return tree.data() / "cache"; }

  EngineTree tree;
  std::string peakList;
};

const std::vector<std::string> kPercolatorOn = {
    "Percolator 1", "PercolatorMinQueries 10", "PercolatorMinSequences 10",
    "CacheDirectory ../data/cache",
    "PercolatorFeatures kScore,lgDScore,dM,charge,mc,fragDeltaMed,longest,fracIonsMatched,rawScore"};

TEST_F(PercolatorSearch, WritesTheInputFileTargetsBeforeDecoys) {
  const ChildOutcome outcome = search(kPercolatorOn);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const auto pips = filesEndingIn(cache(), ".pip");
  ASSERT_EQ(pips.size(), 1u);
  // Nothing of the temporary files stays.
  EXPECT_FALSE(std::filesystem::exists(results().string() + ".pip"));
  EXPECT_TRUE(filesEndingIn(cache(), ".decoy").empty());

  const std::vector<std::string> lines = linesOf(readFile(pips.front()));
  ASSERT_GT(lines.size(), 10u);
  // Table order; ESI-TRAP's b and y series, both charges, with losses.
  EXPECT_TRUE(lines[0].starts_with("id\tlabel\tscannr\tdM\tkScore\tlgDScore\tcharge\tmc\t"
                                   "fragDeltaMed\tlongestb\tlongesty\t"
                                   "fracIonsMatchedb1\tfracIonsMatchedb1deriv\t"))
      << lines[0];
  EXPECT_TRUE(lines[0].ends_with("\trawScore\tpeptide\tproteins")) << lines[0];

  // Each data line: its query's rank, label, the query again, the
  // features, the peptide and at least one protein.
  const std::string peptides = resultsSection(readFile(results()), "peptides");
  const std::regex data(R"(query:(\d+);rank:(\d+)\t(-?1)\t(\d+)\t.*\tX\.[A-Z0-9]+\.X\t.+)");
  bool decoysBegun = false;
  int targets = 0, decoys = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, data)) << lines[i];
    EXPECT_EQ(m[1].str(), m[4].str());
    if (m[3] == "-1") {
      decoysBegun = true;
      ++decoys;
      EXPECT_EQ(m[2].str(), "1") << "decoys get their rank 1 only";
    } else {
      EXPECT_FALSE(decoysBegun) << "a target line after the decoys: " << lines[i];
      ++targets;
      // The results file has that query's match at that rank.
      const std::string key = "q" + m[1].str() + "_p" + m[2].str() + "=";
      EXPECT_NE(peptides.find(key), std::string::npos) << key;
    }
  }
  EXPECT_GT(targets, 10);
  EXPECT_GT(decoys, 10);
}

TEST_F(PercolatorSearch, TooFewQueriesWriteNoInputFile) {
  std::vector<std::string> options = kPercolatorOn;
  options[1] = "PercolatorMinQueries 100000";
  const ChildOutcome outcome = search(options);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_TRUE(filesEndingIn(cache(), ".pip").empty());
  EXPECT_FALSE(std::filesystem::exists(results().string() + ".pip"));
}

// The rescoring command as korvex.dat names it, with the built program.
std::string rescoringCommand() {
  const char* program = std::getenv("KORVEX_PERCOLATOR_PROGRAM");
  return std::string("ExecAfterSearch_1 waitfor:0;logging:3;percolator:1,Rescoring,") +
         (program != nullptr ? program : "korvex-percolator") + " $PercolatorExeFlags";
}

std::vector<std::string> fieldsOf(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// The ids of the input file's target or decoy lines.
std::set<std::string> inputIds(const std::vector<std::string>& lines, bool decoys) {
  std::set<std::string> ids;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = fieldsOf(lines[i]);
    if ((fields.at(1) == "-1") == decoys) ids.insert(fields.at(0));
  }
  return ids;
}

TEST_F(PercolatorSearch, TheAfterSearchCommandRescoresTheInputFile) {
  std::vector<std::string> options = kPercolatorOn;
  options.push_back(rescoringCommand());
  const ChildOutcome outcome = search(options);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;

  // The reader finds all three files under the cache directory.
  std::vector<std::string> names;
  std::vector<bool> exists;
  const tessolin::kx_korvexoptions section = makeDataOptions(tree.data(), options);
  EXPECT_TRUE(tessolin::kx_korvexresfile::getPercolatorFileNames(
      results().c_str(), cache().c_str(), section, "", names, exists));
  ASSERT_EQ(names.size(), 3u);
  ASSERT_EQ(exists, (std::vector<bool>{true, true, true})) << outcome.output;

  const std::vector<std::string> input = linesOf(readFile(names[0]));
  for (const bool decoys : {false, true}) {
    const std::vector<std::string> lines = linesOf(readFile(names[decoys ? 2 : 1]));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds");
    // One result per input line of its kind, best first, q-values rising.
    std::set<std::string> ids;
    double lastQ = 0.0;
    int confident = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> fields = fieldsOf(lines[i]);
      ASSERT_GE(fields.size(), 5u) << lines[i];
      ids.insert(fields[0]);
      const double q = std::stod(fields[2]);
      EXPECT_GE(q, lastQ) << lines[i];
      EXPECT_LE(q, 1.0);
      lastQ = q;
      confident += q <= 0.01;
    }
    EXPECT_EQ(ids, inputIds(input, decoys));
    if (!decoys) {
      EXPECT_GT(confident, 20) << "targets at 1 %";
    }
  }
}

TEST_F(PercolatorSearch, AFlagTheRescoringDoesNotKnowFailsTheCommand) {
  std::vector<std::string> options = kPercolatorOn;
  options.push_back("PercolatorExeFlags -i 10 --no-such-flag");
  options.push_back(rescoringCommand());
  const ChildOutcome outcome = search(options);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(filesEndingIn(cache(), ".pip").size(), 1u);
  EXPECT_TRUE(filesEndingIn(cache(), ".pop").empty());
}

}  // namespace
}  // namespace korvex::test
