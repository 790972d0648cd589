// nph-korvex searching from the command line, as the demo runs it: a
// multipart request on standard input against a database compiled by the
// database compiler, in a temporary installation.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <iterator>
#include <filesystem>
#include <future>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/loopback_cluster.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// The request passes the upload, the form and every check, and the search
// writes its results file with the planted peptide in it.
TEST_F(CommandLineSearch, FindsThePlantedPeptide) {
  const ChildOutcome outcome =
      search(multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_FALSE(std::regex_search(outcome.output, std::regex("\\[M[0-9]{5}\\]"))) << outcome.output;
  ASSERT_TRUE(std::filesystem::exists(results()));
  EXPECT_NE(readFile(results()).find(",DIKPGALFWGLNR,"), std::string::npos);
}

// A search that asks to be split over a cluster (its mode word's cluster
// bit, by sequence or by query) on a computer that is not set up as the
// cluster's master runs here alone, and says so on its page, on the
// command line and among its results file's warnings, naming what the
// computer lacks.
TEST_F(CommandLineSearch, AClusterSplitAskedOfNoMasterRunsAloneAndSaysSo) {
  struct Case {
    int modeWord;
    std::vector<std::string> clusterLines;
    std::string said;
  };
  const std::string alone = " over a cluster, but this computer is not set up as a cluster master (";
  const Case cases[] = {
      {kClusterRun | 1, {},
       "split by sequence" + alone + "the Cluster section of korvex.dat is not enabled)"},
      // Cluster mode on, but no role file holding -1.
      {kClusterRun | kSplitByQuery | 1, {"Enabled 1", kClusterMasterLine},
       "split by query" + alone + "config/iam.dat does not hold -1)"},
  };
  const std::string body = multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modeWord);
    tree.writeKorvexDat({}, {databaseLine("tiny")}, c.clusterLines);
    const ChildOutcome page = searchFromTheWeb(tree, body, c.modeWord);
    EXPECT_NE(page.output.find("Warning:"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find(c.said + ": it runs on this computer alone"), std::string::npos)
        << page.output;
    const std::filesystem::path results = webResultsFile(tree);
    ASSERT_FALSE(results.empty()) << page.output;
    const std::string file = readFile(results);
    const std::string header = resultsSection(file, "header");
    const std::size_t at = header.find("=The search asked to be " + c.said);
    ASSERT_NE(at, std::string::npos) << header;
    EXPECT_EQ(header.substr(header.rfind('\n', at) + 1, 4), "Warn") << header;
    EXPECT_NE(file.find(",DIKPGALFWGLNR,"), std::string::npos);
    std::filesystem::remove(results);

    // A command-line client reads the same warning, in plain text, before
    // its SUCCESS.
    writeFile(tree.data() / "request.txt", body);
    const ChildOutcome plain =
        tree.run({std::to_string(c.modeWord), "-commandline", "-f", this->results().string()},
                 requestEnvironment(body.size()), "nph-korvex", tree.data() / "request.txt");
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_NE(plain.output.find("Warning: The search asked to be " + c.said +
                                ": it runs on this computer alone [M00615]\nSUCCESS\n"),
              std::string::npos)
        << plain.output;
    EXPECT_EQ(plain.output.find('<'), std::string::npos) << plain.output;
  }
}

// A planted peptide carrying a variable modification: its peptide line
// names the modification's position in the modification string, and the
// search's variable modifications list it.
TEST_F(CommandLineSearch, VariableModificationReachesThePeptideLine) {
  const Fields form = with(searchForm(), "IT_MODS", "Oxidation (M)");
  const ChildOutcome outcome =
      search(multipart(form, readFile(testDataPath("e2e/planted_oxidised.mgf"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string file = readFile(results());
  EXPECT_NE(resultsSection(file, "masses").find("Oxidation (M)"), std::string::npos);
  // q1_p1=missed,mass,delta,ions,AEDQMSASSR,peaks used,modifications,...:
  // the M at position 5 carries variable modification 1.
  EXPECT_TRUE(std::regex_search(resultsSection(file, "peptides"),
                                std::regex("\nq1_p1=[^,]*,[^,]*,[^,]*,[^,]*,AEDQMSASSR,[^,]*,"
                                           "000001000000,")))
      << resultsSection(file, "peptides");
}

// The Unimod file as parsed is kept between searches (in the data folder);
// the next search after a change reads the file again, also when the change
// keeps its size and last write time.
TEST_F(CommandLineSearch, ChangedUnimodFileIsReadAgain) {
  const std::string body = multipart(with(searchForm(), "IT_MODS", "Oxidation (M)"),
                                     readFile(testDataPath("e2e/planted_oxidised.mgf")));
  const ChildOutcome first = search(body);
  ASSERT_EQ(first.exitCode, 0) << first.output;
  ASSERT_TRUE(std::filesystem::exists(tree.data() / "unimod.xml.snapshot"));
  const std::string peptides = resultsSection(readFile(results()), "peptides");
  const ChildOutcome kept = search(body);
  ASSERT_EQ(kept.exitCode, 0) << kept.output;
  EXPECT_EQ(resultsSection(readFile(results()), "peptides"), peptides);

  const std::filesystem::path unimod = tree.config() / "unimod.xml";
  const std::filesystem::file_time_type written = std::filesystem::last_write_time(unimod);
  std::string text = readFile(unimod);
  const std::size_t title = text.find("title=\"Oxidation\"");
  ASSERT_NE(title, std::string::npos);
  text.replace(title, 17, "title=\"Oxidatiom\"");
  writeFile(unimod, text);
  std::filesystem::last_write_time(unimod, written);
  const ChildOutcome renamed = search(body);
  EXPECT_EQ(renamed.exitCode, exitFor(135));
  EXPECT_NE(renamed.output.find("the modification 'Oxidation (M)' is not available"),
            std::string::npos)
      << renamed.output;
}

// A search that names a label-free method of the installed quantitation.xml
// (in other letter case) runs; a method the file does not hold stops it.
TEST_F(CommandLineSearch, QuantitationMethodIsNamedFromTheInstalledFile) {
  const std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  const ChildOutcome found =
      search(multipart(with(searchForm(), "QUANTITATION", "label-free AVERAGE"), peaks));
  ASSERT_EQ(found.exitCode, 0) << found.output;
  EXPECT_NE(readFile(results()).find(",DIKPGALFWGLNR,"), std::string::npos);

  const ChildOutcome missing =
      search(multipart(with(searchForm(), "QUANTITATION", "No such method"), peaks));
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.output.find("Cannot find quantitation method No such method"),
            std::string::npos)
      << missing.output;
}

// HomologyPermutations in korvex.dat: the search completes and each
// query's threshold comes from its best peptide's shuffles.
TEST_F(CommandLineSearch, HomologyPermutationsGiveTheQueriesTheirThreshold) {
  // A wide precursor window: with one candidate the spread of the scores
  // says nothing and the shuffles cannot change it.
  const Fields form = with(with(searchForm(), "TOL", "5"), "TOLU", "Da");
  const std::string body = multipart(form, readFile(testDataPath("e2e/planted.mgf")));
  const auto thresholds = [this] {
    std::vector<double> values;
    const std::string summary = resultsSection(readFile(results()), "summary");
    const std::regex line("(?:^|\n)qplughole[0-9]+=([-0-9.]+)");
    for (auto it = std::sregex_iterator(summary.begin(), summary.end(), line);
         it != std::sregex_iterator(); ++it) {
      values.push_back(std::stod((*it)[1].str()));
    }
    return values;
  };
  ASSERT_EQ(search(body).exitCode, 0);
  const std::vector<double> spreadOnly = thresholds();
  tree.writeKorvexDat({"HomologyPermutations 100"},
                      {"tiny\t../sequence/tiny/current/tiny_*.fasta\tAA\t1234\t1\t1\t0\t1\t0\t0\t1\t2\t0"});
  const ChildOutcome outcome = search(body);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_FALSE(std::regex_search(outcome.output, std::regex("\\[M[0-9]{5}\\]"))) << outcome.output;
  const std::vector<double> shuffled = thresholds();
  ASSERT_EQ(shuffled.size(), 2u);
  ASSERT_EQ(spreadOnly.size(), 2u);
  for (std::size_t q = 0; q < shuffled.size(); ++q) {
    EXPECT_GT(shuffled[q], 0.0) << q;
    EXPECT_NE(shuffled[q], spreadOnly[q]) << q;
  }
}

// The E. coli demo set searched with its own decoys on one and on eight
// threads: the same matches, scores, thresholds and proteins.
TEST_F(CommandLineSearch, ThreadCountDoesNotChangeTheResults) {
  const std::filesystem::path demo = testDataDir() / "../../demo/data";
  const std::filesystem::path fasta = tree.root() / "ecoli.fasta";
  writeFile(fasta, readGzipFile(demo / "ecoli_k12.fasta.gz"));
  ASSERT_TRUE(tree.addDatabase("ecoli", fasta));
  const std::string body =
      multipart(with(with(with(searchForm(), "DB", "ecoli"), "CHARGE", "2+ and 3+"), "DECOY", "1"),
                readGzipFile(demo / "Ecoli_MS2_small.mgf.gz"));
  std::vector<std::string> files;
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(threads);
    tree.writeKorvexDat({}, {std::string("ecoli\t../sequence/ecoli/current/ecoli_1.fasta\tAA\t1234\t1\t1\t0\t") +
                             threads + "\t0\t0\t1\t2\t0"});
    const ChildOutcome outcome = search(body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    files.push_back(readFile(results()));
  }
  for (const char* name : {"summary", "peptides", "decoy_summary", "decoy_peptides", "proteins"}) {
    SCOPED_TRACE(name);
    const std::string one = resultsSection(files[0], name);
    EXPECT_FALSE(one.empty());
    EXPECT_EQ(one, resultsSection(files[1], name));
  }
  // The set's confident matches are there.
  EXPECT_NE(resultsSection(files[0], "peptides").find(",LAVFAVR,"), std::string::npos);
}

// A results file with the values of the lines that name a time (when the
// search ended, how long it ran) or a path (the uploaded file, the compiled
// FASTA files) left out: what must not depend on how the search was run.
std::string withoutTimesAndPaths(const std::string& file) {
  static const std::regex kTimeOrPath(
      "(exec_time|date|time|FILE|(library_reference_)?fastafile[0-9]*)");
  std::istringstream lines(file);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos && std::regex_match(line.substr(0, equals), kTimeOrPath)) {
      line.erase(equals + 1);
    }
    kept += line + "\n";
  }
  return kept;
}

// Fails the test at the first line in which two results files differ apart
// from times and paths, naming the two runs.
void expectSameResults(const std::string& a, const std::string& b, const std::string& nameA,
                       const std::string& nameB) {
  const std::string first = withoutTimesAndPaths(a);
  const std::string second = withoutTimesAndPaths(b);
  if (first == second) return;
  std::istringstream linesA(first), linesB(second);
  std::string lineA, lineB;
  int number = 1;
  while (std::getline(linesA, lineA) && std::getline(linesB, lineB) && lineA == lineB) ++number;
  ADD_FAILURE() << "results differ from line " << number << ":\n" << nameA << ": " << lineA
                << "\n" << nameB << ": " << lineB;
}

// A lab's error-tolerant request: two variable modifications, the engine's
// decoys and an FDR target.
Fields labErrorTolerantRequest(const Fields& form) {
  Fields request =
      with(with(with(with(form, "ERRORTOLERANT", "1"), "IT_MODS", "Oxidation (M)"), "DECOY", "1"),
           "TARGET_FDR_PERCENT", "1");
  request.emplace_back("IT_MODS", "Deamidated (NQ)");
  return request;
}

// The E. coli set in two chunks of queries, with the engine's decoys, an FDR
// target and the error-tolerant pass, on one and on four threads: the whole
// results file is the same apart from times and paths, so no thread count
// changes a match, a count, a threshold or the order of anything written.
TEST_F(EcoliSearch, ResultsFileIsTheSameOnOneAndFourThreads) {
  tree.installShippedUnimod();
  const Fields request =
      with(with(with(with(form(), "ERRORTOLERANT", "1"), "IT_MODS", "Oxidation (M)"), "DECOY", "1"),
           "TARGET_FDR_PERCENT", "1");
  const std::string body = multipart(request, peaks);
  std::vector<std::string> files;
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    tree.writeKorvexDat({"SplitNumberOfQueries 70"},
                        {databaseLine("ecoli", "AA", "_*.fasta", threads)});
    const ChildOutcome outcome = search(body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    files.push_back(readFile(results()));
  }
  // Every pass wrote matches, so each was compared.
  for (const char* name : {"peptides", "decoy_peptides", "et_peptides"}) {
    EXPECT_NE(resultsSection(files[0], name).find("_p1="), std::string::npos) << name;
  }
  expectSameResults(files[0], files[1], "1 thread", "4 threads");
}

// A lab's error-tolerant search of the E. coli set on four threads as one
// chunk of queries and as chunks of 40: every value of the results file is
// the same apart from times and paths, the candidates counted per query
// (qmatch) and the header's protein score distributions included, so how
// the spectra were chunked never shows in the answer.
TEST_F(EcoliSearch, ResultsFileIsTheSameWhateverTheChunkSize) {
  tree.installShippedUnimod();
  const std::string body = multipart(labErrorTolerantRequest(form()), peaks);
  std::vector<std::string> files;
  for (const char* split : {"1000", "40"}) {
    SCOPED_TRACE(split);
    tree.writeKorvexDat({std::string("SplitNumberOfQueries ") + split},
                        {databaseLine("ecoli", "AA", "_*.fasta", 4)});
    const ChildOutcome outcome = search(body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    files.push_back(readFile(results()));
  }
  EXPECT_NE(resultsSection(files[0], "et_peptides").find("_p1="), std::string::npos);
  expectSameResults(files[0], files[1], "one chunk", "chunks of 40");
}

// The same for all 3,136 spectra of the BSA set in chunks of 1000 and in
// one: among them are spectra near 1347.7 Da that an albumin peptide
// reaches only with one substitution on each of its four lysines, placed as
// the error-tolerant pass places it; the chunk of the thousand lighter
// spectra must compare it as the single chunk does.
TEST_F(CommandLineSearch, BsaErrorTolerantResultsAreTheSameWhateverTheChunkSize) {
  const std::string spectra = sharedDataFile("bsa/BSA_all.mgf.gz");
  const std::string fasta = sharedDataFile("bsa/18Protein_SoCe_target_decoy.fasta.gz");
  if (spectra.empty() || fasta.empty()) GTEST_SKIP() << "shared BSA set not found";
  tree.installShippedUnimod();
  writeFile(tree.root() / "bsa.fasta", fasta);
  ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  const std::string body =
      multipart(labErrorTolerantRequest(with(searchForm(), "DB", "bsa")), spectra);
  std::vector<std::string> files;
  for (const char* split : {"5000", "1000"}) {
    SCOPED_TRACE(split);
    tree.writeKorvexDat({std::string("SplitNumberOfQueries ") + split},
                        {databaseLine("bsa", "AA", "_*.fasta", 4)});
    const ChildOutcome outcome = search(body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    files.push_back(readFile(results()));
  }
  EXPECT_NE(resultsSection(files[0], "et_peptides").find(",HLVDEPQNLIK,"), std::string::npos);
  expectSameResults(files[0], files[1], "one chunk", "chunks of 1000");
}

// 160 MS/MS spectra of a BSA run as mzML: a query each, and albumin's
// peptides among its top matches.
TEST_F(CommandLineSearch, MzmlSpectraBecomeQueries) {
  writeFile(tree.root() / "bsa.fasta", readGzipFile(testDataPath("e2e/bsa_subset.fasta.gz")));
  ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  const Fields form = with(with(searchForm(), "DB", "bsa"), "FORMAT", "mzML (.mzML)");
  const ChildOutcome outcome =
      search(multipart(form, readGzipFile(testDataPath("e2e/bsa1_subset.mzML.gz"))));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string file = readFile(results());
  EXPECT_NE(file.find("\nqueries=160\n"), std::string::npos);
  EXPECT_GE(topPeptides(results()).size(), 3u);
  EXPECT_NE(resultsSection(file, "peptides").find("P02769"), std::string::npos);
}

// One BSA run as mzML and as the generic text of the same spectra: the same
// number of queries and largely the same peptides.
TEST_F(CommandLineSearch, MzmlAndGenericTextOfOneRunAgree) {
  const std::string mzml = sharedDataFile("bsa/BSA1.mzML.gz");
  const std::string all = sharedDataFile("bsa/BSA_all.mgf.gz");
  const std::string fasta = sharedDataFile("bsa/18Protein_SoCe_target_decoy.fasta.gz");
  if (mzml.empty() || all.empty() || fasta.empty()) GTEST_SKIP() << "shared BSA set not found";
  // The generic file's spectra of the first run.
  std::string generic;
  std::string block;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    block += line + "\n";
    if (!line.starts_with("END IONS")) continue;
    if (block.find("\nTITLE=BSA1.") != std::string::npos) generic += block;
    block.clear();
  }
  writeFile(tree.root() / "bsa.fasta", fasta);
  ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  const Fields form = with(with(searchForm(), "DB", "bsa"), "CHARGE", "2+ and 3+");
  std::vector<std::set<std::string>> found;
  std::vector<int> queries;
  for (const auto& [format, text] : {std::pair<std::string, std::string>("mzML (.mzML)", mzml),
                                     {"Korvex generic", generic}}) {
    SCOPED_TRACE(format);
    const ChildOutcome outcome = search(multipart(with(form, "FORMAT", format), text));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string file = readFile(results());
    const std::size_t at = file.find("\nqueries=");
    ASSERT_NE(at, std::string::npos);
    queries.push_back(std::atoi(file.c_str() + at + 9));
    found.push_back(topPeptides(results()));
  }
  EXPECT_EQ(queries[0], queries[1]);
  std::vector<std::string> shared;
  std::set_intersection(found[0].begin(), found[0].end(), found[1].begin(), found[1].end(),
                        std::back_inserter(shared));
  EXPECT_GE(shared.size() * 10, std::min(found[0].size(), found[1].size()) * 8)
      << shared.size() << " of " << found[0].size() << " and " << found[1].size();
}

// A peptide mass fingerprint of serum albumin, alone and among the masses
// of other proteins, ranks albumin first against the BSA set's database.
TEST_F(CommandLineSearch, FingerprintRanksSerumAlbuminFirst) {
  // Albumin and the proteins of the mixture's other masses among 400 proteins
  // of the BSA set's background.
  writeFile(tree.root() / "bsa.fasta", readGzipFile(testDataPath("e2e/bsa_subset.fasta.gz")));
  ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  const Fields form = with(fingerprintForm(), "IT_MODS", "Oxidation (M)");
  for (const char* list : {"e2e/pmf_bsa_albumin.txt", "e2e/pmf_bsa_mixture.txt"}) {
    SCOPED_TRACE(list);
    const std::string masses = massList(list);
    ASSERT_FALSE(masses.empty());
    const ChildOutcome outcome = search(multipart(form, masses));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string summary = resultsSection(readFile(results()), "summary");
    EXPECT_GT(std::atoi(sectionValue(summary, "num_hits").c_str()), 1);
    EXPECT_TRUE(sectionValue(summary, "h1").starts_with("P02769")) << sectionValue(summary, "h1");
  }
}

// A fingerprint of albumin with the engine's decoys and an FDR target: the
// report page, through its program, states the decoy search's cut as an
// MS/MS search's report does, albumin among its significant hits with its
// score printed as a protein score.
TEST_F(CommandLineSearch, FingerprintReportStatesItsDecoyCut) {
  writeFile(tree.root() / "bsa.fasta", readGzipFile(testDataPath("e2e/bsa_subset.fasta.gz")));
  ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  const Fields form = with(with(fingerprintForm(), "DECOY", "1"), "TARGET_FDR_PERCENT", "1");
  const ChildOutcome outcome = search(multipart(form, massList("e2e/pmf_bsa_albumin.txt")));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  installProgram(builtProgram("KORVEX_REPORT_PROGRAM"), tree.cgi(), "korvex-report");
  const std::string query = "file=../data/" + results().filename().string();
  const ChildOutcome page = runInChild(tree.cgi(), [&] {
    setenv("REQUEST_METHOD", "GET", 1);
    setenv("QUERY_STRING", query.c_str(), 1);
    execl("./korvex-report", "korvex-report", static_cast<char*>(nullptr));
  });
  ASSERT_EQ(page.exitCode, 0) << page.output;
  EXPECT_EQ(page.output.find("No decoy search"), std::string::npos) << page.output;
  EXPECT_TRUE(std::regex_search(
      page.output, std::regex("target and [0-9]+ decoy protein hits \\(false discovery rate "
                              "[0-9.]+ %\\)")))
      << page.output;
  EXPECT_NE(page.output.find("(protein score &ge; "), std::string::npos) << page.output;
  EXPECT_TRUE(std::regex_search(
      page.output,
      std::regex("<td>P02769[^<]*</td><td>[^<]*</td><td class=\"num sig\">[0-9]+</td>")))
      << page.output;
}

// A fingerprint of PMF01 with one oxidised peptide: the protein hit's line
// for that mass carries the modification at its position.
TEST_F(CommandLineSearch, VariableModificationReachesTheProteinHit) {
  const Fields form = {{"FORMVER", "1.01"},        {"SEARCH", "PMF"},  {"DB", "tiny"},
                       {"CLE", "Trypsin"},         {"PFA", "0"},       {"TOL", "20"},
                       {"IT_MODS", "Oxidation (M)"}, {"TOLU", "ppm"}, {"MASS", "Monoisotopic"},
                       {"CHARGE", "1+"},           {"FORMAT", "Korvex generic"},
                       {"REPORT", "AUTO"}};
  // Eight tryptic peptides of PMF01, AEDQMSASSR with its M oxidised last.
  const std::string masses =
      "1579.8335\n1407.7954\n1301.7437\n1246.6678\n1526.8074\n1338.6324\n1486.8165\n"
      "1097.4528\n";
  const ChildOutcome outcome = search(multipart(form, masses));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string summary = resultsSection(readFile(results()), "summary");
  ASSERT_TRUE(sectionValue(summary, "h1").starts_with("PMF01")) << summary;
  EXPECT_TRUE(std::regex_search(
      summary, std::regex("\nh1_q[0-9]+=([^,]*,){6}AEDQMSASSR,[^,]*,000001000000,")))
      << summary;
}

// Two searches started at once each take a job number of their own from the
// shared counter and both complete.
TEST_F(CommandLineSearch, TwoSearchesAtOnceGetJobsOfTheirOwn) {
  const std::string body = multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf")));
  const std::filesystem::path request = tree.data() / "request.txt";
  writeFile(request, body);
  const std::filesystem::path counter = tree.data() / "korvex.job";
  const int before = std::atoi(readFile(counter).c_str());
  const auto start = [&](const std::string& name) {
    return std::async(std::launch::async, [&, name] {
      return tree.run({"1", "-commandline", "-f", (tree.data() / name).string()},
                      requestEnvironment(body.size()), "nph-korvex", request);
    });
  };
  auto first = start("first.dat");
  auto second = start("second.dat");
  for (auto* search : {&first, &second}) {
    const ChildOutcome outcome = search->get();
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  }
  EXPECT_EQ(std::atoi(readFile(counter).c_str()), before + 2);
  for (const char* name : {"first.dat", "second.dat"}) {
    EXPECT_NE(readFile(tree.data() / name).find(",DIKPGALFWGLNR,"), std::string::npos) << name;
  }
}

// A request the checks refuse ends with its numbered message and takes its
// results file with it.
TEST_F(CommandLineSearch, RefusedRequestLeavesNoResultsFile) {
  struct Case {
    const char* what;
    std::string body;
    int message;
  };
  const Case cases[] = {
      {"no peak list", multipart(searchForm(), ""), 26},
      {"unknown format", multipart(with(searchForm(), "FORMAT", "Plumtree peaks"), "x"), 89},
      {"unknown database",
       multipart(with(searchForm(), "DB", "nosuch"), readFile(testDataPath("e2e/planted.mgf"))),
       27},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildOutcome outcome = search(c.body);
    EXPECT_EQ(outcome.exitCode, exitFor(c.message)) << outcome.output;
    EXPECT_NE(outcome.output.find(messageTag(c.message)), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

}  // namespace
}  // namespace korvex::test

namespace korvex::test {
namespace {

// Sequence tags read off the y ions of BSA's YLYEIAR (y3 359.240, y5
// 651.346; IEY read from the low-mass end), searched against the BSA
// subset without fragment peaks.
class TagSearch : public CommandLineSearch {
 protected:
  void SetUp() override {
    writeFile(tree.root() / "bsa.fasta", readGzipFile(testDataPath("e2e/bsa_subset.fasta.gz")));
    ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  }

  // One query of precursor m/z at 2+ carrying tag line.
  std::string searchTag(const std::string& mz, const std::string& tagLine) {
    const std::string peaks = "BEGIN IONS\nTITLE=tagged\nPEPMASS=" + mz + "\nCHARGE=2+\n" +
                              tagLine + "\nEND IONS\n";
    const Fields form = with(with(searchForm(), "DB", "bsa"), "PFA", "0");
    const ChildOutcome outcome = search(multipart(form, peaks));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    return std::filesystem::exists(results()) ? readFile(results()) : std::string();
  }
};

TEST_F(TagSearch, TagRanksItsPeptideFirst) {
  const std::string file = searchTag("464.2503", "TAG=246.156,IEY,651.346");
  const std::string peptides = resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(peptides, std::regex("\nq1_p1=[^,]*,[^,]*,[^,]*,[^,]*,YLYEIAR,")))
      << peptides;
  // Tag 1 on residues 3 to 5 (YEI), explained by the y series (rule 13).
  EXPECT_NE(peptides.find("\nq1_p1_tag=1:3:5:13\n"), std::string::npos) << peptides;
  EXPECT_EQ(peptides.find("q1_p1_drange"), std::string::npos);
  EXPECT_NE(resultsSection(file, "query1").find("Tag1=t,246.156,IEY,651.346"), std::string::npos)
      << resultsSection(file, "query1");
}

// The precursor raised by an acetyl group that the search does not have:
// the error-tolerant tag still finds the peptide and places the mass
// difference before the tag.
TEST_F(TagSearch, ErrorTolerantTagPlacesTheMassDifference) {
  const std::string file = searchTag("485.2556", "ETAG=246.156,IEY,651.346");
  const std::string peptides = resultsSection(file, "peptides");
  EXPECT_TRUE(std::regex_search(peptides, std::regex("\nq1_p1=[^,]*,[^,]*,[^,]*,[^,]*,YLYEIAR,")))
      << peptides;
  EXPECT_NE(peptides.find("\nq1_p1_tag=1:3:5:13\n"), std::string::npos) << peptides;
  EXPECT_NE(peptides.find("\nq1_p1_drange=0,2\n"), std::string::npos) << peptides;
}

TEST_F(TagSearch, ThreadCountDoesNotChangeTheTagMatches) {
  std::vector<std::string> sections;
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(threads);
    tree.writeKorvexDat({}, {std::string("bsa\t../sequence/bsa/current/bsa_1.fasta\tAA\t1234\t1\t1\t0\t") +
                             threads + "\t0\t0\t1\t2\t0"});
    sections.push_back(resultsSection(searchTag("485.2556", "ETAG=246.156,IEY,651.346"), "peptides"));
  }
  EXPECT_FALSE(sections[0].empty());
  EXPECT_EQ(sections[0], sections[1]);
}

}  // namespace
}  // namespace korvex::test
