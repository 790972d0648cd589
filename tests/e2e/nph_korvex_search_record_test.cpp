// What a results file says about the search that wrote it, through the real
// nph-korvex and read back with the results-file reader: every modification
// the peptides name is in the masses section under the number they use,
// each configuration section is there exactly when the search used it, and
// the counts are those of what was searched and compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_line_search.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

using tessolin::kx_korvexresfile;
using tessolin::kx_resfileparams;

// The modification numbers the rank-1 to rank-10 matches of a peptides
// section use: the digits 1 to 9 and letters A to W of their modification
// strings (field 6), where 0 is none and X an unsuspected modification.
std::set<int> modificationNumbersUsed(const std::string& section) {
  std::set<int> numbers;
  std::istringstream lines(section);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (!line.starts_with("q") || equals == std::string::npos ||
        line.find('_', line.find('_') + 1) < equals || line.ends_with("=-1")) {
      continue;
    }
    std::istringstream fields(line.substr(equals + 1));
    std::string field;
    for (int i = 0; i <= 6 && std::getline(fields, field, ','); ++i) {
    }
    for (const char c : field) {
      if (c >= '1' && c <= '9') numbers.insert(c - '0');
      if (c >= 'A' && c <= 'W') numbers.insert(c - 'A' + 10);
    }
  }
  return numbers;
}

struct ModificationLine {
  std::string name;
  double delta;
};

// The masses section read back: each name of wanted under one number of its
// own with its delta, and every number the peptides use among them.
void expectModificationsReadBack(const std::filesystem::path& results,
                                 const std::vector<ModificationLine>& wanted) {
  kx_korvexresfile reader(results.c_str(), 0, nullptr);
  ASSERT_TRUE(reader.isOk()) << reader.getLastErrorString();
  const kx_resfileparams& params = *reader.getParams();
  const std::string masses = resultsSection(readFile(results), "masses");
  std::set<int> numbers;
  for (const auto& [name, delta] : wanted) {
    SCOPED_TRACE(name);
    int number = 0;
    for (const auto& [n, written] : params.getVarModNames()) {
      if (written == name) {
        EXPECT_EQ(number, 0) << "listed twice:\n" << masses;
        number = n;
      }
    }
    ASSERT_NE(number, 0) << masses;
    EXPECT_NEAR(params.getVarModDeltas().at(number), delta, 1e-5);
    numbers.insert(number);
  }
  EXPECT_EQ(numbers.size(), wanted.size());
  for (const int used : modificationNumbersUsed(resultsSection(readFile(results), "peptides"))) {
    EXPECT_TRUE(params.getVarModNames().contains(used)) << used << "\n" << masses;
  }
}

class ModificationRecordSearch : public EcoliSearch {
 protected:
  void SetUp() override {
    EcoliSearch::SetUp();
    tree.installShippedUnimod();
  }
};

// Four variable modifications: each has its own number in the masses
// section, the one the peptides' modification strings use, with its delta
// and its neutral losses (phosphorylation of S and T loses phosphoric acid
// or nothing, both master losses: the first on its NeutralLoss line, the
// other on its _master line), and the matches use more than one number.
TEST_F(ModificationRecordSearch, EveryVariableModificationHasItsOwnNumberedLine) {
  const Fields request =
      with(form(), "IT_MODS",
           "Oxidation (M),Deamidated (NQ),Acetyl (Protein N-term),Phospho (ST)");
  const ChildOutcome outcome = search(multipart(request, peaks));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  expectModificationsReadBack(results(), {{"Oxidation (M)", 15.994915},
                                          {"Deamidated (NQ)", 0.984016},
                                          {"Acetyl (Protein N-term)", 42.010565},
                                          {"Phospho (ST)", 79.966331}});
  EXPECT_GE(modificationNumbersUsed(resultsSection(readFile(results()), "peptides")).size(), 2u);

  kx_korvexresfile reader(results().c_str(), 0, nullptr);
  const kx_resfileparams& params = *reader.getParams();
  for (const auto& [n, name] : params.getVarModNames()) {
    if (name != "Phospho (ST)") continue;
    ASSERT_TRUE(params.getNeutralLosses().contains(n));
    const std::vector<double>& losses = params.getNeutralLosses().at(n);
    ASSERT_EQ(losses.size(), 2u);
    EXPECT_NEAR(losses[0] + losses[1], 97.976896, 1e-5);
  }
}

// The labels of a quantitation method are variable modifications of the
// search as a whole: SILAC's heavy lysine and arginine both, ICAT's light
// and heavy tag both, each under its own number.
TEST_F(ModificationRecordSearch, EveryLabelOfTheMethodHasItsOwnNumberedLine) {
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  const struct {
    const char* method;
    std::vector<ModificationLine> labels;
  } methods[] = {
      {"Heavy-KR", {{"Label:13C(6)15N(2) (K)", 8.014199}, {"Label:13C(6)15N(4) (R)", 10.008269}}},
      {"ICAT", {{"ICAT-C (C)", 227.126991}, {"ICAT-C:13C(9) (C)", 236.157185}}},
  };
  for (const auto& [method, labels] : methods) {
    SCOPED_TRACE(method);
    const ChildOutcome outcome =
        search(multipart(with(searchForm(), "QUANTITATION", method), planted));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    expectModificationsReadBack(results(), labels);
  }
}

// Sections the search did not use are not in the file, nor in its index:
// a QUANTITATION of None, in any letter case, names no method.
TEST_F(CommandLineSearch, QuantitationNoneWritesNoQuantitationSection) {
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  for (const char* none : {"None", "none", "NONE"}) {
    SCOPED_TRACE(none);
    const ChildOutcome outcome =
        search(multipart(with(searchForm(), "QUANTITATION", none), planted));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    EXPECT_EQ(resultsSection(file, "quantitation"), "");
    EXPECT_EQ(sectionValue("\n" + resultsSection(file, "index"), "quantitation"), "");
    EXPECT_FALSE(topPeptides(results()).empty());
  }
}

// The taxonomy choice file's documented form has a blank after "Title:";
// with or without it the search's choice is copied into its section.
TEST_F(TaxonomySearch, TaxonomySectionWhateverTheBlanksAfterTitle) {
  enableTaxonomy();
  writeNodes();
  for (const char* title : {"Title:Mammals", "Title: Mammals", "Title:  . Mammals"}) {
    SCOPED_TRACE(title);
    writeFile(tree.config() / "taxonomy", std::string(title) + "\nInclude: 40674\n*\n");
    const std::string header = searchWith("Mammals");
    ASSERT_EQ(sectionValue(header, "sequences_after_tax"), "9") << header;
    const std::string file = readFile(results());
    EXPECT_NE(resultsSection(file, "taxonomy").find("\n" + std::string(title) + "\nInclude: 40674\n*\n"),
              std::string::npos)
        << resultsSection(file, "taxonomy");
    EXPECT_NE(sectionValue("\n" + resultsSection(file, "index"), "taxonomy"), "");
  }
}

class SequenceQuerySearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    CommandLineSearch::SetUp();
    addDatabaseFrom("bsa", testDataPath("e2e/bsa_subset.fasta.gz"));
  }
  // The [M+H]+ of LVNELTEFAK with its first residues as a pattern: a query
  // without fragments, with and without a fragment tolerance in the form.
  Fields form(bool fragmentTolerance) const {
    Fields request = {{"FORMVER", "1.01"},    {"SEARCH", "SQ"},   {"DB", "bsa"},
                      {"CLE", "Trypsin"},     {"PFA", "1"},       {"TOL", "20"},
                      {"TOLU", "ppm"},        {"MASS", "Monoisotopic"},
                      {"CHARGE", "1+"},       {"REPORT", "AUTO"}, {"QUE", "1163.6307 seq(n-LVNE)"}};
    if (fragmentTolerance) {
      request.emplace_back("ITOL", "0.5");
      request.emplace_back("ITOLU", "Da");
    }
    return request;
  }
};

// A sequence query compares with its pattern every peptide in its mass
// window: its qmatch counts them, at least the one it matches. Without
// fragments it needs no fragment tolerance.
TEST_F(SequenceQuerySearch, CountsThePeptidesItComparedAndNeedsNoFragmentTolerance) {
  for (const bool fragmentTolerance : {true, false}) {
    SCOPED_TRACE(fragmentTolerance);
    const ChildOutcome outcome = search(multipartWithoutFile(form(fragmentTolerance)));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string summary = "\n" + resultsSection(readFile(results()), "summary");
    EXPECT_NE(sectionValue(summary, "h1_q1").find(",LVNELTEFAK,"), std::string::npos) << summary;
    EXPECT_GE(std::atoi(sectionValue(summary, "qmatch1").c_str()), 1) << summary;
  }
}

// A manual error-tolerant search (an accession list) searches the listed
// proteins alone, all of them error-tolerantly: the header counts those.
TEST_F(EcoliSearch, ManualErrorTolerantHeaderCountsTheListedProteins) {
  tree.installShippedUnimod();
  std::vector<std::string> accessions;
  std::istringstream fasta(readGzipFile(demoData("ecoli_k12.fasta.gz")));
  for (std::string line; accessions.size() < 3 && std::getline(fasta, line);) {
    if (line.starts_with(">")) accessions.push_back(line.substr(1, line.find(' ') - 1));
  }
  ASSERT_EQ(accessions.size(), 3u);
  const std::string list = "\"" + accessions[0] + "\",\"" + accessions[1] + "\",\"" +
                           accessions[2] + "\"";
  const Fields request = with(with(form(), "ERRORTOLERANT", "1"), "ACCESSION", list);
  const ChildOutcome outcome = search(multipart(request, peaks));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string text = "\n" + header();
  EXPECT_EQ(sectionValue(text, "sequences"), "3") << text;
  EXPECT_EQ(sectionValue(text, "sequences_after_tax"), "3") << text;
  EXPECT_EQ(sectionValue(text, "et_sequences"), "3") << text;
}

}  // namespace
}  // namespace korvex::test

