// nph-korvex behind a real Apache httpd, deployed as the README says: an
// installation by scripts/install-tree for the web server's user, the
// monitor running as that user, the README's site lines. Requests posted
// over HTTP, answers read as a browser gets them.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "e2e/installed_tree.h"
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
std::vector<std::filesystem::path> resultsFiles(const InstalledTree& tree) {
  static const std::regex name("F[0-9]+\\.dat");
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.data())) {
    if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), name)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// One installation and server for the suite: installing, compiling the
// database and starting Apache cost more than a request.
class ApacheSearch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_unavailable = ApacheServer::unavailableReason().value_or("");
    if (!s_unavailable.empty() || programPath().empty()) return;
    s_tree = new InstalledTree();
    if (!s_tree->ready()) return;
    s_server = new ApacheServer(s_tree->root().parent_path() / "apache", s_tree->apacheSite());
  }

  static void TearDownTestSuite() {
    delete s_server;  // stops the server before its installation goes
    delete s_tree;
    s_server = nullptr;
    s_tree = nullptr;
  }

  void SetUp() override {
    if (!s_unavailable.empty()) GTEST_SKIP() << s_unavailable;
    ASSERT_FALSE(programPath().empty()) << "KORVEX_PROGRAM is not set";
    ASSERT_TRUE(s_tree != nullptr && s_tree->ready());
    ASSERT_TRUE(s_server != nullptr && s_server->started()) << serverLog();
  }

  // The server's log, for a failing expectation's message.
  static std::string serverLog() { return s_server ? s_server->errorLog() : std::string(); }

  static inline std::string s_unavailable;
  static inline InstalledTree* s_tree = nullptr;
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

// The form of a search of the first spectra of the E. coli set.
std::vector<FormPart> ecoliSearchForm() {
  return {{"INTERMEDIATE", "", ""},      {"FORMVER", "1.01", ""},
          {"SEARCH", "MIS", ""},         {"USERNAME", "e2e", ""},
          {"USEREMAIL", "", ""},         {"COM", "apache end-to-end", ""},
          {"DB", "EcoliK12", ""},        {"CLE", "Trypsin", ""},
          {"PFA", "2", ""},              {"MODS", "Carbamidomethyl (C)", ""},
          {"IT_MODS", "Oxidation (M)", ""}, {"TOL", "10", ""},
          {"TOLU", "ppm", ""},           {"PEP_ISOTOPE_ERROR", "1", ""},
          {"ITOL", "0.5", ""},           {"ITOLU", "Da", ""},
          {"CHARGE", "2+", ""},          {"MASS", "Monoisotopic", ""},
          {"FORMAT", "Korvex generic", ""}, {"INSTRUMENT", "ESI-TRAP", ""},
          {"DECOY", "1", ""},            {"REPORT", "AUTO", ""},
          {"FILE", ecoliPeakList(kSearchSpectra), "ecoli_50.mgf"}};
}

// A multipart search streams its progress page, with the installation's
// logo and icon and no access-rights warning, and closes it with the address
// of the search report, which names the results file: the group's to read,
// as the installation set it up. The same request with "-commandline" gets
// plain text after the status line and finds the same matches.
TEST_F(ApacheSearch, MultipartSearchWritesTheExpectedPeptides) {
  const std::vector<FormPart> form = ecoliSearchForm();
  const HttpAnswer answer = httpPost(s_server->scriptUrl("nph-korvex?1"), form);
  ASSERT_EQ(answer.error, "");
  ASSERT_EQ(answer.status, 200) << answer.headers << serverLog();
  EXPECT_EQ(answer.body.find("[M00143]"), std::string::npos) << answer.body;
  EXPECT_EQ(answer.body.find("[M00327]"), std::string::npos) << answer.body;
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
  if (geteuid() == 0) {
    const group* web = getgrnam(InstalledTree::kWebUser);
    ASSERT_NE(web, nullptr);
    for (const std::string& file : {results.string(), results.string() + ".flg"}) {
      struct stat info {};
      ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
      EXPECT_EQ(info.st_mode & 07777, 0660U) << file;
      EXPECT_EQ(info.st_gid, web->gr_gid) << file;
    }
  }

  // The page's logo and icon are files the installation serves.
  for (const std::regex& link : {std::regex("<IMG SRC=\"\\.\\./([^\"]+)\""),
                                 std::regex("<LINK REL=\"shortcut icon\" HREF=\"\\.\\./([^\"]+)\"")}) {
    std::smatch found;
    ASSERT_TRUE(std::regex_search(answer.body, found, link)) << answer.body.substr(0, 2000);
    const HttpAnswer file = httpGet(s_server->url("/korvex/" + found[1].str()));
    EXPECT_EQ(file.status, 200) << found[1].str() << serverLog();
    EXPECT_FALSE(file.body.empty()) << found[1].str();
  }

  const HttpAnswer plain = httpPost(s_server->scriptUrl("nph-korvex?1+-commandline"), form);
  ASSERT_EQ(plain.error, "");
  ASSERT_EQ(plain.status, 200) << plain.headers << serverLog();
  EXPECT_EQ(plain.header("Content-type"), "text/plain;charset=UTF-8") << plain.headers;
  ASSERT_TRUE(std::regex_search(plain.body, match, std::regex("SUCCESS\n([^\n]+)\n")))
      << plain.body;
  // The name within the data directory, as a client program reads it.
  const std::filesystem::path named = s_tree->data() / match[1].str();
  ASSERT_TRUE(std::filesystem::exists(named)) << plain.body;
  const std::string commandLine = readFile(named);
  for (const char* name : {"peptides", "decoy_peptides"}) {
    EXPECT_EQ(resultsSection(commandLine, name), resultsSection(text, name)) << name;
  }
}

// A data URL that cannot be read: the page shows the URL, escaped, in the
// message.
TEST_F(ApacheSearch, DataUrlErrorShowsItsUrl) {
  const HttpAnswer answer = httpPost(
      s_server->scriptUrl("nph-korvex?1"),
      {{"FORMVER", "1.01", ""}, {"SEARCH", "MIS", ""}, {"DB", "EcoliK12", ""},
       {"TOL", "10", ""}, {"TOLU", "ppm", ""}, {"ITOL", "0.5", ""}, {"ITOLU", "Da", ""},
       {"FORMAT", "Korvex generic", ""}, {"DATAURL", "http://127.0.0.1:1/peaks.mgf?a=1&b=2", ""}});
  ASSERT_EQ(answer.error, "");
  EXPECT_NE(answer.body.find("Data URL &lt;http://127.0.0.1:1/peaks.mgf?a=1&amp;b=2&gt;"),
            std::string::npos)
      << answer.body;
  EXPECT_NE(answer.body.find(messageTag(558)), std::string::npos) << answer.body;
}

// A control file the web server's user may not write is reported as what it
// is (the file and why), not as a stopped monitor, which runs.
TEST_F(ApacheSearch, UnwritableDataIsNotAStoppedMonitor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take the file from the web server's user";
  const std::filesystem::path control = s_tree->data() / "korvex.control";
  struct stat before {};
  ASSERT_EQ(stat(control.c_str(), &before), 0);
  ASSERT_EQ(chown(control.c_str(), 0, 0), 0);
  std::filesystem::permissions(control, std::filesystem::perms(0644));
  const HttpAnswer answer = httpPost(s_server->scriptUrl("nph-korvex?1"), ecoliSearchForm());
  ASSERT_EQ(chown(control.c_str(), before.st_uid, before.st_gid), 0);
  std::filesystem::permissions(control, std::filesystem::perms(before.st_mode & 07777));
  ASSERT_EQ(answer.error, "");
  EXPECT_EQ(answer.body.find(messageTag(327)), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find(messageTag(12)), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("korvex.control"), std::string::npos) << answer.body;
  EXPECT_NE(answer.body.find("Permission denied"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace korvex::test
