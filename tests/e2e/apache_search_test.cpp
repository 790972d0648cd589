// nph-korvex behind a real Apache httpd: requests posted over HTTP to the
// program in the server's cgi/ folder, answers read as a browser gets them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/apache_server.h"
#include "e2e/engine_tree.h"
#include "e2e/http_request.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

constexpr int kSearchSpectra = 50;

std::string messageTag(int number) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "[M%05d]", number);
  return tag;
}

// Results files anywhere under data/ (a search writes data/<date>/F<number>.dat).
std::vector<std::filesystem::path> resultsFiles(const EngineTree& tree) {
  static const std::regex name("F[0-9]+\\.dat");
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.data())) {
    if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), name)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// One server for the suite: starting and stopping Apache costs more than a request.
class ApacheSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_unavailable = ApacheServer::unavailableReason().value_or("");
    if (!s_unavailable.empty() || programPath().empty()) return;
    s_tree = new EngineTree();
    // The bundled E. coli proteins; the search adds its own decoys.
    const std::filesystem::path fasta = s_tree->root() / "ecoli.fasta";
    writeFile(fasta, readGzipFile(testDataDir() / "../../demo/data/ecoli_k12.fasta.gz"));
    s_databaseReady = s_tree->addDatabase("ecoli", fasta);
    s_server = new ApacheServer(*s_tree);
  }

  static void TearDownTestSuite() {
    delete s_server;  // stops the server before its tree goes
    delete s_tree;
    s_server = nullptr;
    s_tree = nullptr;
  }

  void SetUp() override {
    if (!s_unavailable.empty()) GTEST_SKIP() << s_unavailable;
    ASSERT_FALSE(programPath().empty()) << "KORVEX_PROGRAM is not set";
    ASSERT_TRUE(s_server != nullptr && s_server->started()) << serverLog();
  }

  // The server's log, for a failing expectation's message.
  static std::string serverLog() { return s_server ? s_server->errorLog() : std::string(); }

  static inline std::string s_unavailable;
  static inline bool s_databaseReady = false;
  static inline EngineTree* s_tree = nullptr;
  static inline ApacheServer* s_server = nullptr;
};

// An unusable request ends in the engine's error page, sent with the
// program's own status line, and leaves no results file behind.
TEST_F(ApacheSearch, BadRequestGetsTheErrorPageAndNoResultsFile) {
  struct Case {
    const char* query;
    std::vector<FormPart> form;
    int message;
  };
  const Case cases[] = {
      {"0", {{"SEARCH", "MIS", ""}}, 85},  // no such mode word
      {"1+--sessionID+no_such_session", {{"SEARCH", "MIS", ""}}, 440},
      // A form without its version field comes from an out-of-date search page.
      {"1", {{"SEARCH", "MIS", ""}, {"FORMAT", "Korvex generic", ""}, {"FILE", "", "empty.mgf"}},
       97},
      // A current form without the peptide tolerance.
      {"1", {{"FORMVER", "1.01", ""}, {"SEARCH", "MIS", ""}, {"FILE", "", "empty.mgf"}}, 525},
  };
  for (const Case& request : cases) {
    SCOPED_TRACE(request.query);
    const HttpAnswer answer =
        httpPost(s_server->scriptUrl("nph-korvex?") + request.query, request.form);
    ASSERT_EQ(answer.error, "") << answer.headers << answer.body << serverLog();
    EXPECT_EQ(answer.status, 200) << answer.headers << serverLog();
    EXPECT_EQ(answer.header("Content-type"), "text/html;charset=UTF-8");
    EXPECT_NE(answer.body.find(messageTag(request.message)), std::string::npos)
        << answer.body << serverLog();
  }
  EXPECT_TRUE(resultsFiles(*s_tree).empty());
}

// A batch request is answered at once with the address of its task's status.
TEST_F(ApacheSearch, BatchRequestIsSentToItsTaskStatus) {
  const HttpAnswer answer =
      httpPost(s_server->scriptUrl("nph-korvex?1+-batch"),
               {{"SEARCH", "MIS", ""}, {"FORMAT", "Korvex generic", ""}, {"FILE", "", "a.mgf"}});
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.status, 303) << answer.headers << answer.body << serverLog();
  const std::regex status("http://127\\.0\\.0\\.1:" + std::to_string(s_server->port()) +
                          "/korvex/cgi/search_status\\.pl\\?task_id=([0-9]+)");
  std::smatch match;
  const std::string location = answer.header("Location");
  ASSERT_TRUE(std::regex_match(location, match, status)) << answer.headers;
  EXPECT_NE(answer.body.find("task_id=" + match[1].str()), std::string::npos) << answer.body;
}

constexpr const char* kBoundary = "korvexweb5";

// The form as a browser posts it.
std::string multipartBody(const std::vector<FormPart>& form) {
  std::string body;
  for (const FormPart& part : form) {
    body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            part.name + "\"";
    if (!part.fileName.empty()) body += "; filename=\"" + part.fileName + "\"";
    body += "\r\n\r\n" + part.value + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

// The first spectra of the bundled E. coli demo set, as generic text.
std::string ecoliPeakList(int spectra) {
  std::istringstream lines(readGzipFile(testDataDir() / "../../demo/data/Ecoli_MS2_small.mgf.gz"));
  std::string text;
  int begun = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("BEGIN IONS") && ++begun > spectra) break;
    text += line + "\n";
  }
  return text;
}

// A multipart search streams its progress page and closes it with the
// address of the search report, which names the results file.
TEST_F(ApacheSearch, MultipartSearchWritesTheExpectedPeptides) {
  ASSERT_TRUE(s_databaseReady);
  const std::string peaks = ecoliPeakList(kSearchSpectra);
  ASSERT_FALSE(peaks.empty());
  const std::vector<FormPart> form = {
      {"INTERMEDIATE", "", ""},      {"FORMVER", "1.01", ""},
      {"SEARCH", "MIS", ""},         {"USERNAME", "e2e", ""},
      {"USEREMAIL", "", ""},         {"COM", "apache end-to-end", ""},
      {"DB", "ecoli", ""},           {"CLE", "Trypsin", ""},
      {"PFA", "2", ""},              {"MODS", "Carbamidomethyl (C)", ""},
      {"IT_MODS", "Oxidation (M)", ""}, {"TOL", "10", ""},
      {"TOLU", "ppm", ""},           {"PEP_ISOTOPE_ERROR", "1", ""},
      {"ITOL", "0.5", ""},           {"ITOLU", "Da", ""},
      {"CHARGE", "2+", ""},          {"MASS", "Monoisotopic", ""},
      {"FORMAT", "Korvex generic", ""}, {"INSTRUMENT", "ESI-TRAP", ""},
      {"DECOY", "1", ""},            {"REPORT", "AUTO", ""},
      {"FILE", peaks, "ecoli_50.mgf"}};
  const HttpAnswer answer = httpPost(s_server->scriptUrl("nph-korvex?1"), form);
  ASSERT_EQ(answer.error, "");
  ASSERT_EQ(answer.status, 200) << answer.headers << serverLog();
  // The closing redirect: <A HREF="...?file=<results file>">Click here to see Search Report</A>
  std::smatch match;
  ASSERT_TRUE(std::regex_search(answer.body, match,
                                std::regex("HREF=\"[^\"]*[?&]file=([^\"&]+)\"[^<]*Search Report")))
      << answer.body;
  const std::filesystem::path results = s_tree->cgi() / match[1].str();
  ASSERT_TRUE(std::filesystem::exists(results)) << results;
  const std::string text = readFile(results);
  // Confident identifications among the first 50 spectra of the set.
  for (const char* peptide : {"DGYADGWAQAGTAR", "AAPATPAAPAQPGLLSR", "IIVDTYGGMAR",
                              "GAVPGATGSDLIVKPAVK", "VATEFSETAPATLK"}) {
    EXPECT_NE(text.find(std::string(",") + peptide + ","), std::string::npos) << peptide;
  }

  // The same request from the command line finds the same matches.
  const std::filesystem::path request = s_tree->root() / "web-request.txt";
  writeFile(request, multipartBody(form));
  const std::filesystem::path cli = s_tree->data() / "command-line.dat";
  const ChildOutcome outcome =
      s_tree->run({"1", "-commandline", "-f", cli.string()},
                  {std::string("CONTENT_TYPE=multipart/form-data; boundary=") + kBoundary,
                   "CONTENT_LENGTH=" + std::to_string(std::filesystem::file_size(request)),
                   "REQUEST_METHOD=POST"},
                  "nph-korvex", request);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string commandLine = readFile(cli);
  for (const char* name : {"peptides", "decoy_peptides"}) {
    EXPECT_EQ(resultsSection(commandLine, name), resultsSection(text, name)) << name;
  }
}

}  // namespace
}  // namespace korvex::test
