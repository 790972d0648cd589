// nph-korvex behind a real Apache httpd, deployed as the README says: an
// installation by scripts/install-tree for the web server's user, the
// monitor running as that user, the README's site lines. Requests posted
// over HTTP, answers read as a browser gets them.
#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/apache_server.h"
#include "e2e/engine_tree.h"
#include "e2e/headless_browser.h"
#include "e2e/http_request.h"
#include "e2e/installed_tree.h"
#include "kxparser/security/security_installation.h"
#include "support/awaiting.h"
#include "support/loopback_http_server.h"
#include "support/moment_watch.h"
#include "support/test_data.h"
#include "tools/pages/results_fixture.h"

namespace korvex::test {
namespace {

constexpr int kSearchSpectra = 50;
constexpr const char* kUploadBoundary = "korvexwebupload";

std::string messageTag(int number) {
  char tag[16];
  std::snprintf(tag, sizeof tag, "[M%05d]", number);
  return tag;
}

// An MS/MS search of the E. coli database whose spectra come from data (an
// uploaded FILE or a DATAURL).
std::vector<FormPart> msmsSearchWith(FormPart data) {
  return {{"FORMVER", "1.01", ""}, {"SEARCH", "MIS", ""},  {"DB", "EcoliK12", ""},
          {"TOL", "10", ""},       {"TOLU", "ppm", ""},    {"ITOL", "0.5", ""},
          {"ITOLU", "Da", ""},     {"FORMAT", "Korvex generic", ""}, std::move(data)};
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

// The regular files under data/, the job counter's and the control file's
// included.
std::set<std::filesystem::path> dataFiles(const InstalledTree& tree) {
  std::set<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.data())) {
    if (entry.is_regular_file()) found.insert(entry.path());
  }
  return found;
}

// text as a gzip stream, as a browser uploads a compressed peak list.
std::string gzipText(const std::string& text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return std::string();
  }
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// The folders under data/ whose mode is not the README's 2750 (the group
// reads, others nothing) or that are not the web server's user's.
std::vector<std::string> foldersUnlikeTheReadmes(const InstalledTree& tree) {
  const passwd* web = getpwnam(InstalledTree::kWebUser);
  if (web == nullptr) return {"no user " + std::string(InstalledTree::kWebUser)};
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.data())) {
    struct stat info {};
    if (lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    if ((info.st_mode & 07777) != 02750 || info.st_uid != web->pw_uid) {
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", info.st_mode & 07777);
      found.push_back(entry.path().string() + " " + mode);
    }
  }
  return found;
}

int occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// What under data/, logs/ and sequence/ anyone but the web server's user
// (or root) may write: a group or others' write bit, an access list's write
// for anyone, or another owner. The control file, the pid file and the compiled
// databases must be there to be checked.
std::vector<std::string> writableByOthersThanTheWebUser(const InstalledTree& tree) {
  const passwd* web = getpwnam(InstalledTree::kWebUser);
  std::vector<std::string> found;
  if (web == nullptr) return {"no user " + std::string(InstalledTree::kWebUser)};
  for (const char* required : {"data/korvex.control", "data/monitor.pid"}) {
    if (!std::filesystem::exists(tree.root() / required)) found.push_back(required);
  }
  std::size_t databases = 0;
  for (const char* top : {"data", "logs", "sequence"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root() / top)) {
      struct stat info {};
      if (lstat(entry.path().c_str(), &info) != 0 || S_ISLNK(info.st_mode)) continue;
      const std::string extension = entry.path().extension().string();
      if (std::string(top) == "sequence" && S_ISREG(info.st_mode) && extension != ".fasta" &&
          extension != ".gz") {
        ++databases;
      }
      // The mode's group bits show an access list's mask: write there lets
      // some named entry or the group write.
      // root's own: what the lab put there (the FASTA files) for the monitor to read.
      if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
          (info.st_uid != web->pw_uid && info.st_uid != 0)) {
        found.push_back(entry.path().string());
      }
    }
  }
  if (databases == 0) found.push_back("no compiled database under sequence/");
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

// Every request gets an HTTP answer with its status line and headers, also
// those whose words are the command line's alone: no argument at all (a
// query holding "="), the version (which names the installation's path), a
// forked or relaunched run. Each is refused with message 85 and logged; none
// leaves a file in data/.
TEST_F(ApacheSearch, CommandLineOnlyRequestsGetAnErrorPage) {
  const std::set<std::filesystem::path> before = dataFiles(*s_tree);
  for (const char* query :
       {"", "?a=b", "?--version", "?--version_build_meta", "?5", "?1+--FORKED"}) {
    SCOPED_TRACE(query);
    const HttpAnswer answer =
        httpPost(s_server->scriptUrl(std::string("nph-korvex") + query),
                 {{"SEARCH", "MIS", ""}, {"FORMAT", "Korvex generic", ""}, {"FILE", "", "a.mgf"}});
    ASSERT_EQ(answer.error, "") << serverLog();
    EXPECT_EQ(answer.status, 200) << answer.headers << answer.body << serverLog();
    EXPECT_EQ(answer.header("Content-type"), "text/html;charset=UTF-8") << answer.headers;
    EXPECT_NE(answer.body.find(messageTag(85)), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(s_tree->root().string()), std::string::npos) << answer.body;
    EXPECT_EQ(answer.header("Location"), "");
  }
  EXPECT_GE(occurrences(readFile(s_tree->logs() / "errorlog.txt"), "M00085"), 6);
  EXPECT_EQ(dataFiles(*s_tree), before);
}

// No text of a request can forge a line of the engine's log, nor put an
// upload's raw binary into the log or the page.
TEST_F(ApacheSearch, RequestTextCannotForgeLogLines) {
  const HttpAnswer forged =
      httpGet(s_server->scriptUrl("nph-korvex?0%0D%0Aforged-line%0Aforged-too"));
  ASSERT_EQ(forged.error, "");
  EXPECT_EQ(forged.status, 200) << forged.headers << serverLog();
  const std::string gzipped = gzipText("BEGIN IONS\nPEPMASS=500.5\n100 10\nEND IONS\n");
  const HttpAnswer binary =
      httpPost(s_server->scriptUrl("nph-korvex?1"), msmsSearchWith({"FILE", gzipped, "peaks.mgf"}));
  ASSERT_EQ(binary.error, "");
  const std::string log = readFile(s_tree->logs() / "errorlog.txt");
  EXPECT_NE(log.find("forged-line"), std::string::npos) << log;
  for (const std::string& text : {log, forged.body, binary.body}) {
    EXPECT_EQ(text.find("\nforged-"), std::string::npos) << text;
    EXPECT_EQ(text.find("\rforged-"), std::string::npos) << text;
    EXPECT_EQ(text.find(gzipped.substr(0, 3)), std::string::npos) << text;
  }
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
      EXPECT_EQ(info.st_mode & 07777, 0640U) << file;
      EXPECT_EQ(info.st_gid, web->gr_gid) << file;
    }
    EXPECT_EQ(writableByOthersThanTheWebUser(*s_tree), std::vector<std::string>{});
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

// The processes running the installation's copy of the program.
std::vector<pid_t> engineProcesses(const InstalledTree& tree) {
  std::vector<pid_t> found;
  const std::filesystem::path program = tree.cgi() / "nph-korvex";
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path() / "exe", error) == program) {
      found.push_back(std::stoi(name));
    }
  }
  return found;
}

// A connection to the server that sends a request's head and part of its
// body, then closes: a browser that has gone during its upload.
class HalfUpload {
 public:
  HalfUpload(int port, const std::string& path, const std::string& body, std::size_t sent) {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_socket < 0 ||
        connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return;
    }
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                             "Content-Type: multipart/form-data; boundary=" + kUploadBoundary +
                             "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    m_sent = send(m_socket, head.data(), head.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(head.size()) &&
             send(m_socket, body.data(), sent, MSG_NOSIGNAL) == static_cast<ssize_t>(sent);
  }
  ~HalfUpload() { close(); }
  bool sent() const { return m_sent; }
  void close() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
  }

 private:
  int m_socket = -1;
  bool m_sent = false;
};

// A browser closed while its upload still arrives: the program ends at
// once, says why in a log and leaves no file behind.
TEST_F(ApacheSearch, ClosedBrowserEndsTheSearchDuringItsUpload) {
  const std::set<std::filesystem::path> before = dataFiles(*s_tree);
  std::string body;
  for (const FormPart& part : ecoliSearchForm()) {
    if (part.name == "FILE") continue;
    body += std::string("--") + kUploadBoundary + "\r\nContent-Disposition: form-data; name=\"" +
            part.name + "\"\r\n\r\n" + part.value + "\r\n";
  }
  body += std::string("--") + kUploadBoundary +
          "\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"big.mgf\"\r\n\r\n";
  const std::string peaks = ecoliPeakList(kSearchSpectra);
  while (body.size() < (8u << 20)) body += peaks;
  body += std::string("\r\n--") + kUploadBoundary + "--\r\n";

  HalfUpload browser(s_server->port(), "/korvex/cgi/nph-korvex?1", body, 1u << 20);
  ASSERT_TRUE(browser.sent()) << serverLog();
  // The program waits for the rest of the upload until the browser goes.
  std::vector<pid_t> engines;
  lookUntil([&] { return !(engines = engineProcesses(*s_tree)).empty(); });
  ASSERT_EQ(engines.size(), 1U) << serverLog();
  browser.close();
  // The log below tells the program's own end from the server's giving up.
  EXPECT_TRUE(waitUntilEnded(engines)) << serverLog();
  EXPECT_TRUE(engineProcesses(*s_tree).empty()) << serverLog();
  // The server either cuts the upload short (message 54) or ends the
  // program (message 288): either way the end is in a log.
  const std::string errors = readFile(s_tree->logs() / "errorlog.txt");
  EXPECT_TRUE(errors.find("[M00054 - Job") != std::string::npos ||
              s_tree->monitorLog().find("Killed process ID: " + std::to_string(engines[0])) !=
                  std::string::npos)
      << s_tree->monitorLog() << errors << serverLog();
  EXPECT_EQ(dataFiles(*s_tree), before);
}

// Security on, for as long as it lives, with the sessions "owner-session"
// (user 12), "other-session" (user 13) and "admin-session" (the
// administrator, user 1).
class SecurityWhileInScope {
 public:
  explicit SecurityWhileInScope(const InstalledTree& tree)
      : m_options(tree.root() / "config" / "security_options.xml") {
    const std::filesystem::path sessions = tree.root() / "sessions";
    std::filesystem::create_directories(sessions);
    writeFile(m_options, securityDocument("security_options",
                                          "<kxs:options><kxs:securityEnabled>true</"
                                          "kxs:securityEnabled></kxs:options>"));
    for (const auto& [session, user] :
         {std::pair{"owner-session", 12}, std::pair{"other-session", 13},
          std::pair{"admin-session", 1}}) {
      writeFile(sessions / session,
                securityDocument("security_session",
                                 sessionDataXml({{"securityEnabled", "true"},
                                                 {"userID", std::to_string(user)},
                                                 {"userName", "user" + std::to_string(user)},
                                                 {"userType", "1"}})));
    }
  }
  ~SecurityWhileInScope() { std::filesystem::remove(m_options); }
  SecurityWhileInScope(const SecurityWhileInScope&) = delete;
  SecurityWhileInScope& operator=(const SecurityWhileInScope&) = delete;

 private:
  std::filesystem::path m_options;
};

// A batch search from the web: the answer is a 303 to the status script on
// this server (a path, not the request's Host), the search goes on after
// the request has ended, past the server's cleaning up of it, and finishes
// with its results; the status page then names its job finished with a
// report link. Nothing else stays in data/ but the task's list (and its
// message file).
TEST_F(ApacheSearch, BatchSearchRedirectsToItsStatusAndFinishes) {
  const std::set<std::filesystem::path> before = dataFiles(*s_tree);
  MomentWatch marked(s_tree->data(), MomentWatch::kCreatedOrRenamedInto, MomentWatch::kAndBelow);
  const HttpAnswer answer = httpPost(s_server->scriptUrl("nph-korvex?1+-batch"), ecoliSearchForm());
  ASSERT_EQ(answer.error, "") << serverLog();
  ASSERT_EQ(answer.status, 303) << answer.headers << answer.body << serverLog();
  const std::string location = answer.header("Location");
  std::smatch task;
  ASSERT_TRUE(std::regex_match(location, task,
                               std::regex("/korvex/cgi/search_status\\.pl\\?task_id=([0-9]+)")))
      << answer.headers;
  // The search marks its results complete, then clears its working files
  // and ends: what it leaves is read once every program of it has ended,
  // not from a listing taken before its last clean-up.
  ASSERT_TRUE(marked.stopAt(0, MomentWatch::endingWith(".dat.flg"))) << serverLog();
  EXPECT_TRUE(waitUntilEnded(engineProcesses(*s_tree))) << serverLog();
  EXPECT_TRUE(engineProcesses(*s_tree).empty()) << serverLog();
  std::vector<std::filesystem::path> added;
  for (const std::filesystem::path& file : dataFiles(*s_tree)) {
    if (before.count(file) == 0) added.push_back(file);
  }
  std::set<std::string> kinds;
  for (const std::filesystem::path& file : added) {
    const std::string name = file.filename().string();
    kinds.insert(name == "task_id" ? name : std::regex_replace(name, std::regex("^F[0-9]+"), "F"));
  }
  // Its message file when it had messages; the Unimod snapshots when this
  // is the installation's first search.
  for (const char* optional : {"F.dat.log", "unimod.xml.snapshot", "unimod_xl.xml.snapshot"}) {
    kinds.erase(optional);
  }
  EXPECT_EQ(kinds, (std::set<std::string>{"F.dat", "F.dat.flg", "task_id"}));
  const HttpAnswer status = httpGet(s_server->url(location));
  ASSERT_EQ(status.error, "");
  EXPECT_EQ(status.status, 200) << status.body;
  EXPECT_TRUE(std::regex_search(status.body, std::regex("Your search is job [0-9]+: Finished")))
      << status.body;
  EXPECT_NE(status.body.find(">Report</a>"), std::string::npos) << status.body;

  // The administrator, looking at another user's task, reads whose it is.
  const SecurityWhileInScope security(*s_tree);
  const HttpAnswer administrator = httpGet(s_server->url(location + "&sessionID=admin-session"));
  EXPECT_EQ(administrator.status, 200) << administrator.body;
  EXPECT_TRUE(std::regex_search(administrator.body,
                                std::regex("The search of e2e is job [0-9]+: Finished")))
      << administrator.body;
  EXPECT_EQ(administrator.body.find("Your search"), std::string::npos) << administrator.body;
}

// A data URL that cannot be read: the page shows the URL, escaped, in the
// message.
TEST_F(ApacheSearch, DataUrlErrorShowsItsUrl) {
  const HttpAnswer answer =
      httpPost(s_server->scriptUrl("nph-korvex?1"),
               msmsSearchWith({"DATAURL", "http://127.0.0.1:1/peaks.mgf?a=1&b=2", ""}));
  ASSERT_EQ(answer.error, "");
  EXPECT_NE(answer.body.find("Data URL &lt;http://127.0.0.1:1/peaks.mgf?a=1&amp;b=2&gt;"),
            std::string::npos)
      << answer.body;
  EXPECT_NE(answer.body.find(messageTag(558)), std::string::npos) << answer.body;
}

// The engine fetches nothing from the server's own loopback address (where
// a web server serves what only local clients may see), whether a port
// answers or not: one message for both, and nothing of what was served.
TEST_F(ApacheSearch, DataUrlReachesNoInternalAddress) {
  for (const std::string& url :
       {s_server->url("/korvex/favicon.ico"), std::string("http://127.0.0.1:1/peaks.mgf")}) {
    SCOPED_TRACE(url);
    const HttpAnswer answer =
        httpPost(s_server->scriptUrl("nph-korvex?1"), msmsSearchWith({"DATAURL", url, ""}));
    ASSERT_EQ(answer.error, "");
    EXPECT_NE(answer.body.find(messageTag(558)), std::string::npos) << answer.body;
    EXPECT_NE(answer.body.find("the data could not be fetched from that address"),
              std::string::npos)
        << answer.body;
  }
}

// A control file the web server's user may not write is reported as what it
// is (the file and why), not as a stopped monitor, which runs.
// The README's deployment is what this suite deploys: its install-tree
// command, its site lines (packaging/apache/korvex.conf, which the server
// here includes), the Apache commands as they must be run, the shipped
// administrator's commands (run by the steered searches' tests), and the
// modes and owners of its table, read back from the installation.
TEST_F(ApacheSearch, TheReadmesDeploymentIsWhatThisSuiteDeploys) {
  const std::string readme = readFile(sourceTreePath("README.md"));
  for (const char* command :
       {"`scripts/install-tree build /opt/korvex --web-user www-data`",
        "       cp packaging/systemd/korvex-monitor.service /etc/systemd/system/\n"
        "       systemctl enable --now korvex-monitor\n",
        "       cp packaging/apache/korvex.conf /etc/apache2/conf-available/\n"
        "       a2enmod cgid\n"
        "       a2enconf korvex\n"
        "       systemctl restart apache2\n",
        "cd /opt/korvex/cgi && ./korvex-monitor --stop N", "`--pause N`", "`--resume N`",
        "`chmod 0640 /opt/korvex/config/*.xml`"}) {
    EXPECT_NE(readme.find(command), std::string::npos) << command;
  }
  std::istringstream site(readFile(sourceTreePath("packaging/apache/korvex.conf")));
  std::string siteLines;
  for (std::string line; std::getline(site, line);) {
    if (!line.starts_with("#")) siteLines += "   " + line + "\n";
  }
  EXPECT_NE(readme.find("   ```\n" + siteLines + "   ```\n"), std::string::npos) << siteLines;

  if (geteuid() != 0) return;
  const passwd* web = getpwnam(InstalledTree::kWebUser);
  ASSERT_NE(web, nullptr);
  struct Row {
    const char* readmeRow;
    std::vector<std::string> paths;  // under the installation's root
    bool webUsers;                   // else root's
    gid_t group;
    unsigned mode;
  } const rows[] = {
      {"| `/opt/korvex`, `cgi/`, `bin/`, `html/` and the programs in them | root:root | 0755",
       {"", "cgi", "bin", "html", "cgi/nph-korvex", "bin/korvex-summary"}, false, 0, 0755},
      {"| `config/`, `config/unimod/` | root:GROUP | 2750, their files 0640 |",
       {"config", "config/unimod"}, false, web->pw_gid, 02750},
      {"| `config/`, `config/unimod/` | root:GROUP | 2750, their files 0640 |",
       {"config/korvex.dat", "config/security_tasks.xml"}, false, web->pw_gid, 0640},
      {"| `data/`, `logs/`, `sequence/`, `tmp/` and the folders in them | www-data:GROUP | 2750 |",
       {"data", "logs", "sequence", "tmp", "sequence/EcoliK12/current"}, true, web->pw_gid, 02750},
      {"| `sessions/` | www-data:GROUP | 0700 |", {"sessions"}, true, web->pw_gid, 0700},
  };
  for (const Row& row : rows) {
    EXPECT_NE(readme.find(row.readmeRow), std::string::npos) << row.readmeRow;
    for (const std::string& path : row.paths) {
      struct stat info {};
      ASSERT_EQ(stat((s_tree->root() / path).c_str(), &info), 0) << path;
      EXPECT_EQ(info.st_mode & 07777, row.mode) << path;
      EXPECT_EQ(info.st_uid, row.webUsers ? web->pw_uid : 0) << path;
      EXPECT_EQ(info.st_gid, row.group) << path;
    }
  }
}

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

// ---- The pages beside the engine: forms, report, job list ----

// The address of a page program in the installation's cgi/.
std::string pageUrl(const ApacheServer& server, const std::string& page) {
  return server.scriptUrl(page);
}

// The report address that a progress page closes with, made absolute.
std::string reportAddress(const ApacheServer& server, const std::string& progressPage) {
  std::smatch match;
  if (!std::regex_search(progressPage, match,
                         std::regex("HREF=\"\\.\\./cgi/(korvex-report\\?file=[^\"]+)\""))) {
    return {};
  }
  return server.scriptUrl(match[1].str());
}

// The installation's start page links to the pages; the search forms list
// the installation's own choices; a search ends on
// the report, which names its proteins and peptides and links each match
// to its peptide view; the job list lists the search with a link to the
// report, also at the addresses the engine sends people to.
TEST_F(ApacheSearch, PagesServeTheFormsTheReportAndTheJobList) {
  const HttpAnswer start = httpGet(s_server->url("/korvex/"));
  ASSERT_EQ(start.status, 200) << start.body << serverLog();
  EXPECT_NE(start.body.find("cgi/korvex-form?search=PMF"), std::string::npos) << start.body;
  const HttpAnswer form = httpGet(pageUrl(*s_server, "korvex-form?search=MIS"));
  ASSERT_EQ(form.status, 200) << form.body << serverLog();
  EXPECT_EQ(form.header("Content-Type"), "text/html; charset=UTF-8");
  for (const char* shown : {"value=\"EcoliK12\" selected", "value=\"Trypsin\"",
                            "value=\"Oxidation (M)\"", "value=\"ESI-TRAP\"",
                            "action=\"nph-korvex?1\""}) {
    EXPECT_NE(form.body.find(shown), std::string::npos) << shown;
  }
  // Nothing runs inline: the form's one script is the installation's own
  // file (the crosslinking method's rule on decoys), served beside the
  // start page.
  const std::string ownScript = "<script src=\"../search_form.js\" defer></script>";
  const std::size_t script = form.body.find("<script");
  EXPECT_EQ(script, form.body.find(ownScript)) << form.body;
  EXPECT_EQ(form.body.find("<script", script + 1), std::string::npos);
  const HttpAnswer scriptFile = httpGet(s_server->url("/korvex/search_form.js"));
  EXPECT_EQ(scriptFile.status, 200) << scriptFile.body;
  EXPECT_NE(scriptFile.body.find("getElementById('DECOY')"), std::string::npos);

  const HttpAnswer search = httpPost(s_server->scriptUrl("nph-korvex?1"), ecoliSearchForm());
  const std::string report = reportAddress(*s_server, search.body);
  ASSERT_FALSE(report.empty()) << search.body;
  const HttpAnswer page = httpGet(report);
  ASSERT_EQ(page.status, 200) << page.body << serverLog();
  EXPECT_NE(page.body.find("Protein hits"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"hit1\""), std::string::npos) << page.body.substr(0, 4000);
  for (const char* peptide : {"DGYADGWAQAGTAR", "IIVDTYGGMAR"}) {
    EXPECT_NE(page.body.find(peptide), std::string::npos) << peptide;
  }
  EXPECT_NE(page.body.find("decoy matches"), std::string::npos);

  std::smatch link;
  ASSERT_TRUE(std::regex_search(page.body, link,
                                std::regex("href=\"(korvex-report\\?[^\"]*rank=1&amp;set=target)\"")));
  const std::string matchPath = std::regex_replace(link[1].str(), std::regex("&amp;"), "&");
  const HttpAnswer view = httpGet(pageUrl(*s_server, matchPath));
  ASSERT_EQ(view.status, 200) << view.body;
  EXPECT_NE(view.body.find("<svg"), std::string::npos);
  EXPECT_NE(view.body.find("Fragment ions"), std::string::npos);
  // The day's results folder and the report's cache folders, made under a
  // web server's umask, have the mode the README's step 1 gives.
  if (geteuid() == 0) {
    EXPECT_TRUE(std::filesystem::is_directory(s_tree->data() / "cache"));
    EXPECT_EQ(foldersUnlikeTheReadmes(*s_tree), std::vector<std::string>{});
  }

  for (const char* jobs : {"korvex-jobs", "search_status.pl?task_id=1", "browser.pl"}) {
    const HttpAnswer list = httpGet(pageUrl(*s_server, jobs));
    ASSERT_EQ(list.status, 200) << jobs << list.body << serverLog();
    EXPECT_NE(list.body.find("apache end-to-end"), std::string::npos) << jobs << list.body;
    EXPECT_NE(list.body.find(">Report</a>"), std::string::npos) << jobs;
  }
}

// ---- Security on, as a lab turns it on ----

// The lab's accounts: two analysts and their manager, who may submit as
// another user (task 22).
constexpr int kAnalystA = 1001;
constexpr int kAnalystB = 1002;
constexpr int kManager = 1003;

// Security as a lab turns it on (the README's steps): the options with
// security enabled, the task catalogue install-tree put in config/, the
// users, groups whose tasks are
// their members' rights (MS/MS searches of every database, DATAURL over
// http only; submitting as another user for the managers), and one session
// file per login in sessions/, the web server's user's, which a browser
// names by its KORVEX_SESSION cookie. Everything goes again with the
// object: the suite's other tests run with security off.
class LabSecurity {
 public:
  explicit LabSecurity(const InstalledTree& tree)
      : m_config(tree.root() / "config"), m_sessions(tree.root() / "sessions") {
    const std::string searching =
        taskXml(2, 0, {"true"}) + taskXml(9, 0, {"true"}) + taskXml(54, 10, {"http"});
    const std::string managing = taskXml(22, 0, {"true"});
    EXPECT_TRUE(std::filesystem::is_regular_file(m_config / "security_tasks.xml"));
    writeFile(m_config / "user.xml",
              usersFile(kManager, userXml(kAnalystA, "ana") + userXml(kAnalystB, "bob") +
                                      userXml(kManager, "lee")));
    writeFile(m_config / "group.xml",
              groupsFile(groupXml(1, "Searchers", {kAnalystA, kAnalystB, kManager}, searching) +
                         groupXml(2, "Managers", {kManager}, managing)));
    std::filesystem::create_directories(m_sessions);
    for (const auto& [user, name] :
         {std::pair{kAnalystA, "ana"}, std::pair{kAnalystB, "bob"}, std::pair{kManager, "lee"}}) {
      // The login writes the union of the user's groups' tasks.
      writeSession(sessionId(user),
                   sessionDataXml({{"fullUserName", std::string("Full ") + name},
                                   {"securityEnabled", "true"},
                                   {"userID", std::to_string(user)},
                                   {"userName", name},
                                   {"userType", "1"}},
                                  user == kManager ? searching + managing : searching));
    }
    giveToWebUser(m_sessions, 0700);
    // Last: security is on only once everything it needs is in place.
    writeFile(m_config / "security_options.xml",
              securityDocument("security_options",
                               "<kxs:options><kxs:securityEnabled>true</kxs:securityEnabled>"
                               "</kxs:options>"));
  }
  ~LabSecurity() {
    for (const char* file : {"security_options.xml", "user.xml", "group.xml"}) {
      std::filesystem::remove(m_config / file);
    }
    std::filesystem::remove_all(m_sessions);
  }
  LabSecurity(const LabSecurity&) = delete;
  LabSecurity& operator=(const LabSecurity&) = delete;

  // The browser's cookie after the user's login.
  static std::string cookie(int user) { return "KORVEX_SESSION=" + sessionId(user); }

 private:
  static std::string sessionId(int user) { return "f3c9a1" + std::to_string(user) + "e7b2"; }

  void writeSession(const std::string& id, const std::string& data) const {
    writeFile(m_sessions / id, securityDocument("security_session", data));
    giveToWebUser(m_sessions / id, 0600);
  }

  static void giveToWebUser(const std::filesystem::path& path, unsigned mode) {
    std::filesystem::permissions(path, std::filesystem::perms(mode));
    if (geteuid() != 0) return;
    const passwd* web = getpwnam(InstalledTree::kWebUser);
    ASSERT_NE(web, nullptr);
    ASSERT_EQ(chown(path.c_str(), web->pw_uid, web->pw_gid), 0) << path;
  }

  std::filesystem::path m_config;
  std::filesystem::path m_sessions;
};

// The line of a page that shows the numbered message (its text, then its
// tag); empty without it.
std::string messageText(const std::string& page, int number) {
  const std::string tag = messageTag(number);
  const std::size_t at = page.find(tag);
  if (at == std::string::npos) return {};
  const std::size_t start = page.rfind('\n', at);
  const std::size_t begin = start == std::string::npos ? 0 : start + 1;
  return page.substr(begin, at + tag.size() - begin);
}

// The client program's answer to a search: the results file's name within
// the data directory, or empty after a failure.
std::string searchedResultsFile(const HttpAnswer& answer) {
  std::smatch match;
  return std::regex_search(answer.body, match, std::regex("SUCCESS\n([^\n]+)\n")) ? match[1].str()
                                                                                  : std::string();
}

// The search form again, repeating every query of an earlier results file
// (named as the data directory's file), without a peak list.
std::vector<FormPart> repeatSearchForm(const std::string& resultsFile) {
  std::vector<FormPart> form;
  for (FormPart part : ecoliSearchForm()) {
    if (part.name == "FILE") continue;
    if (part.name == "INTERMEDIATE") part.value = "../data/" + resultsFile;
    form.push_back(part);
  }
  form.push_back({"QUERYLIST", "ALL", ""});
  return form;
}

// With security on, a repeat search reads only a results file its user may
// act for: analyst A's search is repeated by A and by the manager, who may
// submit as another user, and refused to analyst B with the message a file
// that does not exist gets, so that the numbered files cannot be probed.
TEST_F(ApacheSearch, RepeatSearchOfAnotherUsersResultsIsRefused) {
  const LabSecurity security(*s_tree);
  const HttpAnswer first = httpPost(s_server->scriptUrl("nph-korvex?1+-commandline"),
                                    ecoliSearchForm(), LabSecurity::cookie(kAnalystA));
  ASSERT_EQ(first.error, "");
  const std::string results = searchedResultsFile(first);
  ASSERT_FALSE(results.empty()) << first.body << serverLog();
  EXPECT_NE(readFile(s_tree->data() / results).find("\nUSERID=" + std::to_string(kAnalystA) + "\n"),
            std::string::npos);
  const std::string missing =
      (std::filesystem::path(results).parent_path() / "F999999.dat").string();
  ASSERT_FALSE(std::filesystem::exists(s_tree->data() / missing));

  for (const int user : {kAnalystA, kManager}) {
    SCOPED_TRACE(user);
    const HttpAnswer repeat = httpPost(s_server->scriptUrl("nph-korvex?1+-commandline"),
                                       repeatSearchForm(results), LabSecurity::cookie(user));
    ASSERT_EQ(repeat.error, "");
    const std::string again = searchedResultsFile(repeat);
    ASSERT_FALSE(again.empty()) << repeat.body << serverLog();
    EXPECT_NE(readFile(s_tree->data() / again).find(",IIVDTYGGMAR,"), std::string::npos);
  }

  // What the browser of analyst B shows for A's file and for a missing one,
  // each file's name shown as "<file>".
  std::vector<std::string> refusals;
  for (const std::string& file : {results, missing}) {
    SCOPED_TRACE(file);
    const std::set<std::filesystem::path> before = dataFiles(*s_tree);
    const HttpAnswer refused = httpPost(s_server->scriptUrl("nph-korvex?1"), repeatSearchForm(file),
                                        LabSecurity::cookie(kAnalystB));
    ASSERT_EQ(refused.error, "");
    EXPECT_EQ(refused.status, 200) << refused.headers;
    std::string shown = messageText(refused.body, 12);
    const std::size_t name = shown.find(file);
    ASSERT_NE(name, std::string::npos) << refused.body;
    refusals.push_back(shown.replace(name, file.size(), "<file>"));
    EXPECT_EQ(refused.body.find("IIVDTYGGMAR"), std::string::npos);
    // A refused search leaves no results file.
    std::set<std::filesystem::path> made;
    for (const std::filesystem::path& path : dataFiles(*s_tree)) {
      if (!before.contains(path) && path.extension() == ".dat") made.insert(path);
    }
    EXPECT_EQ(made, std::set<std::filesystem::path>{});
  }
  EXPECT_EQ(refusals.front(), refusals.back());
}

// The address a DATAURL redirect leads to, by what it tries.
struct RedirectCase {
  const char* name;
  bool securityOn;  // analyst A's session: http only
  const char* scheme;
};

// A DATAURL is followed only to a scheme the user may fetch: an http answer
// that redirects to ftp:// (which analyst A may not name) or to a scheme
// never fetched (file://, gopher://) is refused, the redirect's target never
// reached, with the message an unreachable address gets and no word of what
// the server sent. The server runs on loopback, which korvex.dat allows for
// it; a redirect to http on it is followed and searched.
TEST_F(ApacheSearch, DataUrlRedirectToAnotherSchemeIsRefused) {
  const std::filesystem::path datFile = s_tree->root() / "config" / "korvex.dat";
  const std::string options = readFile(datFile);
  struct Restore {
    std::filesystem::path file;
    std::string text;
    ~Restore() { writeFile(file, text); }
  } restore{datFile, options};
  const std::size_t section = options.find("\nOptions\n");
  ASSERT_NE(section, std::string::npos);
  writeFile(datFile, options.substr(0, section + 9) + "DataUrlInternalHosts 127.0.0.1\n" +
                         options.substr(section + 9));

  // Where a followed redirect would arrive: a listener that nobody serves.
  const int trap = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(trap, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(trap, 8), 0);
  ASSERT_EQ(getsockname(trap, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string trapped = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{trap};

  const std::string secret = "server-only words 7c1e";
  LoopbackHttpServer server;
  server.route("/peaks.mgf", LoopbackResponse::ok(ecoliPeakList(5)));
  server.route("/to-http", LoopbackResponse::redirect(302, server.url("/peaks.mgf")));
  const RedirectCase cases[] = {
      {"to-ftp", true, "ftp"}, {"to-file", false, "file"}, {"to-gopher", false, "gopher"}};
  for (const RedirectCase& c : cases) {
    LoopbackResponse redirect =
        LoopbackResponse::redirect(302, std::string(c.scheme) + "://" + trapped + "/peaks.mgf");
    redirect.body = secret;
    server.route(std::string("/") + c.name, redirect);
  }

  const auto search = [&](const std::string& url, bool securityOn) {
    std::optional<LabSecurity> security;
    if (securityOn) security.emplace(*s_tree);
    std::vector<FormPart> form = ecoliSearchForm();
    form.back() = {"DATAURL", url, ""};  // in place of the uploaded file
    return httpPost(s_server->scriptUrl("nph-korvex?1"), form,
                    securityOn ? LabSecurity::cookie(kAnalystA) : std::string());
  };
  // What any address that cannot be fetched gets: a closed port of the
  // allowed host.
  const std::string closedPort = "http://127.0.0.1:1/peaks.mgf";
  const std::string unreachable = messageText(search(closedPort, true).body, 558);
  ASSERT_NE(unreachable.find(closedPort), std::string::npos) << unreachable;
  for (const RedirectCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server.url(std::string("/") + c.name);
    const HttpAnswer answer = search(url, c.securityOn);
    ASSERT_EQ(answer.error, "");
    std::string shown = messageText(answer.body, 558);
    ASSERT_FALSE(shown.empty()) << answer.body;
    shown.replace(shown.find(url), url.size(), closedPort);
    EXPECT_EQ(shown, unreachable);
    EXPECT_EQ(answer.body.find(secret), std::string::npos) << answer.body;
    EXPECT_EQ(answer.body.find(trapped), std::string::npos) << answer.body;
  }
  EXPECT_EQ(accept(trap, nullptr, nullptr), -1) << "a redirect to another scheme was followed";

  const HttpAnswer followed = search(server.url("/to-http"), true);
  ASSERT_EQ(followed.error, "");
  EXPECT_EQ(followed.body.find("[M00558]"), std::string::npos) << followed.body;
  EXPECT_NE(reportAddress(*s_server, followed.body), "") << followed.body;
  EXPECT_EQ(server.requests().back().target, "/peaks.mgf");
}

// A results file that write puts under data/folder/, named as the report
// names it.
std::string resultsFileUnderData(const InstalledTree& tree, const std::string& folder,
                                 void (*write)(const std::filesystem::path&)) {
  std::filesystem::create_directories(tree.data() / folder);
  write(tree.data() / folder / "F000012.dat");
  return "../data/" + folder + "/F000012.dat";
}

// A written results file owned by user 12, under data/, for the rights tests.
std::string ownedResultsFile(const InstalledTree& tree) {
  return resultsFileUnderData(tree, "owned", writeTwoProteinSearch);
}

// No page reads a file outside the data directory, whatever the request
// spells; with security on only the owner and the administrator see a
// search, and nobody without a session.
TEST_F(ApacheSearch, ReportRefusesFilesOutsideDataAndOtherUsersSearches) {
  const std::string owned = ownedResultsFile(*s_tree);
  std::filesystem::create_symlink(s_tree->root() / "config" / "korvex.dat",
                                  s_tree->data() / "linked.dat");
  for (const char* file :
       {"../config/korvex.dat", "../data/../config/korvex.dat", "/etc/passwd",
        "%2Fetc%2Fpasswd", "..%2Fconfig%2Fkorvex.dat", "../data/linked.dat",
        "../data/korvex.control"}) {
    const HttpAnswer answer = httpGet(pageUrl(*s_server, std::string("korvex-report?file=") + file));
    EXPECT_EQ(answer.status, 404) << file << answer.body;
    EXPECT_EQ(answer.body.find("Options"), std::string::npos) << file;
  }
  std::filesystem::remove(s_tree->data() / "linked.dat");
  EXPECT_EQ(httpGet(pageUrl(*s_server, "korvex-report?file=" + owned)).status, 200);

  // Security on: the owner (12), another user (13) and the administrator.
  const SecurityWhileInScope security(*s_tree);
  const struct {
    const char* session;
    long status;
  } cases[] = {{"owner-session", 200}, {"admin-session", 200}, {"other-session", 404},
               {"", 403}, {"no-such-session", 403}, {"..%2Fconfig%2Fkorvex.dat", 403}};
  for (const auto& c : cases) {
    const HttpAnswer answer = httpGet(pageUrl(
        *s_server, "korvex-report?file=" + owned + "&sessionID=" + c.session));
    EXPECT_EQ(answer.status, c.status) << c.session << answer.body << serverLog();
    EXPECT_EQ(answer.body.find("PEPTIDEK") != std::string::npos, c.status == 200) << c.session;
  }
  // The job list: another user sees none of the searches run without a
  // session (user 0), the administrator all.
  const HttpAnswer other = httpGet(pageUrl(*s_server, "korvex-jobs?sessionID=other-session"));
  ASSERT_EQ(other.status, 200) << other.body;
  EXPECT_EQ(other.body.find(">Report</a>"), std::string::npos) << other.body;
  EXPECT_NE(other.body.find("No searches."), std::string::npos);
  const HttpAnswer admin = httpGet(pageUrl(*s_server, "korvex-jobs?sessionID=admin-session"));
  ASSERT_EQ(admin.status, 200) << admin.body;
  EXPECT_NE(admin.body.find("Every search"), std::string::npos) << admin.body;
}

// Where the browser test leaves its screenshots for a person to look at.
std::filesystem::path screenshotDir() {
  const std::filesystem::path dir = buildDir() / "screenshots" / "pages";
  std::filesystem::create_directories(dir);
  return dir;
}

// Results files a hostile user with write access to the data folder could
// leave: a header announcing a hundred million queries, a line of megabytes
// (in the header and after the end), and no results file at all. Every
// request gets a page with its status and what the reader found; none
// aborts or waits on memory the file does not fill.
TEST_F(ApacheSearch, ReportOfACraftedResultsFileAlwaysAnswersWithAPage) {
  const std::filesystem::path crafted = s_tree->data() / "crafted";
  std::filesystem::create_directories(crafted);
  writeTwoProteinSearch(crafted / "F000001.dat");
  const std::string search = readFile(crafted / "F000001.dat");
  std::string huge = search;
  huge.replace(huge.find("queries=3"), 9, "queries=100000000");
  std::string longHeader = search;
  longHeader.insert(longHeader.find("queries=3"), "sequences_note=" + std::string(3000000, 'x') + "\n");
  const struct {
    const char* name;
    std::string text;
    long status;
    const char* shown;
  } cases[] = {
      {"F000002.dat", huge, 200, "holds 3 of the 100000000 query sections"},
      {"F000003.dat", longHeader, 200, "PEPTIDEK"},
      {"F000004.dat", search + std::string(3000000, 'y'), 200, "PEPTIDEK"},
      {"F000005.dat", std::string(3000000, 'z'), 500, "The results file cannot be read"},
  };
  for (const auto& c : cases) {
    writeFile(crafted / c.name, c.text);
    const HttpAnswer answer =
        httpGet(pageUrl(*s_server, std::string("korvex-report?file=../data/crafted/") + c.name));
    EXPECT_EQ(answer.status, c.status) << c.name << answer.body.substr(0, 2000) << serverLog();
    EXPECT_NE(answer.body.find(c.shown), std::string::npos) << c.name;
    EXPECT_NE(answer.body.find("</html>"), std::string::npos) << c.name;
  }
}

// A real browser: fills the MS/MS form, uploads the bundled peak list's
// first spectra, follows the progress page to the report and finds the top
// protein and its peptides, opens a peptide view and the job list; then
// the reports of a fingerprint and a sequence query. Screenshots of each.
TEST_F(ApacheSearch, BrowserRunsASearchFromTheFormToTheReport) {
  if (const auto reason = HeadlessBrowser::unavailableReason()) GTEST_SKIP() << *reason;
  const std::filesystem::path work = s_tree->root().parent_path() / "browser";
  std::filesystem::create_directories(work);
  const std::filesystem::path peaks = work / "ecoli_50.mgf";
  writeFile(peaks, ecoliPeakList(kSearchSpectra));
  HeadlessBrowser browser(work / "profile");
  ASSERT_TRUE(browser.started()) << browser.lastError();
  const std::filesystem::path shots = screenshotDir();

  ASSERT_TRUE(browser.open(pageUrl(*s_server, "korvex-form?search=MIS"))) << browser.lastError();
  const auto element = [&](const std::string& css) {
    const std::string id = browser.find(css);
    EXPECT_FALSE(id.empty()) << css << ": " << browser.lastError();
    return id;
  };
  // A crosslinking method clears and disables the decoy box, which the
  // engine would refuse beside it, and says why; no method gives it back.
  const std::string decoy = element("#DECOY");
  EXPECT_EQ(browser.isSelected(decoy), std::optional<bool>(true)) << browser.lastError();
  EXPECT_NE(browser.pageSource().find("A crosslinking search has no decoy search"),
            std::string::npos);
  EXPECT_TRUE(browser.click(element("#CROSSLINKING option[value='DSS']")));
  EXPECT_EQ(browser.isSelected(decoy), std::optional<bool>(false));
  EXPECT_EQ(browser.isEnabled(decoy), std::optional<bool>(false));
  EXPECT_TRUE(browser.screenshot(shots / "form_crosslinking.png")) << browser.lastError();
  EXPECT_TRUE(browser.click(element("#CROSSLINKING option[value='None']")));
  EXPECT_EQ(browser.isSelected(decoy), std::optional<bool>(true));
  EXPECT_EQ(browser.isEnabled(decoy), std::optional<bool>(true));
  EXPECT_TRUE(browser.type(element("#COM"), "browser search"));
  EXPECT_TRUE(browser.type(element("#USERNAME"), "browser"));
  EXPECT_TRUE(browser.click(element("#MODS option[value='Carbamidomethyl (C)']")));
  EXPECT_TRUE(browser.click(element("#IT_MODS option[value='Oxidation (M)']")));
  EXPECT_TRUE(browser.click(element("#CHARGE option[value='2+']")));
  EXPECT_TRUE(browser.type(element("#FILE"), peaks.string()));
  EXPECT_TRUE(browser.screenshot(shots / "form.png")) << browser.lastError();
  ASSERT_TRUE(browser.click(element("#start"))) << browser.lastError();
  ASSERT_TRUE(browser.waitForUrl(std::regex("korvex-report\\?file=")))
      << browser.currentUrl() << browser.pageSource().substr(0, 3000) << serverLog();
  std::string report = browser.pageSource();
  EXPECT_NE(report.find("browser search"), std::string::npos);
  std::smatch top;
  ASSERT_TRUE(std::regex_search(report, top, std::regex("id=\"hit1\">1\\. ([^<]+)</h3>")))
      << report.substr(0, 4000);
  for (const char* peptide : {"DGYADGWAQAGTAR", "IIVDTYGGMAR"}) {
    EXPECT_NE(report.find(peptide), std::string::npos) << peptide;
  }
  EXPECT_TRUE(browser.screenshot(shots / "report.png"));

  ASSERT_TRUE(browser.click(element("table.peptides td.mono a"))) << browser.lastError();
  ASSERT_TRUE(browser.waitForUrl(std::regex("rank=1")));
  const std::string view = browser.pageSource();
  EXPECT_NE(view.find("<svg"), std::string::npos);
  EXPECT_NE(view.find("class=\"num match\""), std::string::npos) << "no fragment matched";
  EXPECT_TRUE(browser.screenshot(shots / "peptide.png"));

  ASSERT_TRUE(browser.open(pageUrl(*s_server, "korvex-jobs")));
  EXPECT_NE(browser.pageSource().find("browser search"), std::string::npos);
  EXPECT_TRUE(browser.screenshot(shots / "jobs.png"));

  // A fingerprint of one E. coli protein (VIMSS17368): the [M+H]+ of its
  // tryptic peptides; and a sequence query of one of them, DGYADGWAQAGTAR:
  // its N-terminal residues and some of its y and b ions.
  const std::string fingerprint =
      "1150.683\n985.6041\n689.3577\n988.531\n1228.6069\n1438.6346\n1679.9037\n1004.5887\n"
      "1169.6637\n789.4254\n851.4258\n";
  const struct {
    const char* kind;
    std::vector<FormPart> form;
    const char* expected;
    const char* screenshot;
  } searches[] = {
      {"PMF",
       {{"INTERMEDIATE", "", ""}, {"FORMVER", "1.01", ""}, {"SEARCH", "PMF", ""},
        {"COM", "browser fingerprint", ""}, {"DB", "EcoliK12", ""}, {"CLE", "Trypsin", ""},
        {"PFA", "1", ""}, {"TOL", "0.1", ""}, {"TOLU", "Da", ""}, {"MASS", "Monoisotopic", ""},
        {"CHARGE", "1+", ""}, {"QUE", fingerprint, ""}},
       "VIMSS17368", "fingerprint_report.png"},
      {"SQ",
       {{"INTERMEDIATE", "", ""}, {"FORMVER", "1.01", ""}, {"SEARCH", "SQ", ""},
        {"COM", "browser sequence query", ""}, {"DB", "EcoliK12", ""}, {"CLE", "Trypsin", ""},
        {"PFA", "1", ""}, {"TOL", "0.05", ""}, {"TOLU", "Da", ""}, {"ITOL", "0.5", ""},
        {"ITOLU", "Da", ""}, {"MASS", "Monoisotopic", ""}, {"CHARGE", "2+", ""},
        {"INSTRUMENT", "ESI-TRAP", ""}, {"QUE",
         "719.8209 seq(n-DGYA) ions(246.156:100,347.204:100,404.225:100,475.262:100,"
         "603.321:100,674.358:100,860.437:100,917.459:100,1032.486:100,173.056:50,336.119:50)",
         ""}},
       "DGYADGWAQAGTAR", "sequence_query_report.png"},
  };
  for (const auto& search : searches) {
    SCOPED_TRACE(search.kind);
    const HttpAnswer progress = httpPost(s_server->scriptUrl("nph-korvex?1"), search.form);
    const std::string address = reportAddress(*s_server, progress.body);
    ASSERT_FALSE(address.empty()) << progress.body;
    ASSERT_TRUE(browser.open(address));
    const std::string page = browser.pageSource();
    EXPECT_NE(page.find(search.expected), std::string::npos) << page.substr(0, 4000);
    EXPECT_TRUE(browser.screenshot(shots / search.screenshot));
  }
}

// ---- Crosslinking searches and links ----

// A crosslinking search's results file (as the engine writes one) under
// data/, as the report names it.
std::string crosslinkResultsFile(const InstalledTree& tree) {
  return resultsFileUnderData(tree, "crosslinked", writeCrosslinkSearch);
}

// A crosslinking search's report, served, lists its linked pair with both
// sites, names the monolink and the loop link, and opens the pair's view.
TEST_F(ApacheSearch, ReportShowsACrosslinkingSearchsPairsMonolinksAndLoopLinks) {
  const std::string file = crosslinkResultsFile(*s_tree);
  const HttpAnswer report = httpGet(pageUrl(*s_server, "korvex-report?file=" + file));
  ASSERT_EQ(report.status, 200) << report.body << serverLog();
  for (const char* shown : {"Crosslinked pairs", ">DTHKSEIAHR</a>", "<td>N-term</td>",
                            "<td>K3</td>", "(monolink, form 2)", "@ K11 (loop link)"}) {
    EXPECT_NE(report.body.find(shown), std::string::npos) << shown;
  }
  const HttpAnswer pair =
      httpGet(pageUrl(*s_server, "korvex-report?file=" + file + "&query=3&rank=1&set=crosslink"));
  ASSERT_EQ(pair.status, 200) << pair.body;
  EXPECT_NE(pair.body.find("DTHKSEIAHR (N-term) &mdash; ALKAWSVAR (K3)"), std::string::npos)
      << pair.body;
}

// A real browser on the pages of an instrument that uses every kind of
// fragment ion (MALDI-TOF-TOF: immonium, internal and side-chain ions
// besides the main series) and of a crosslinking search. Screenshots of
// each.
TEST_F(ApacheSearch, BrowserShowsEveryFragmentSeriesAndACrosslinkingSearch) {
  if (const auto reason = HeadlessBrowser::unavailableReason()) GTEST_SKIP() << *reason;
  const std::filesystem::path work = s_tree->root().parent_path() / "browser_series";
  std::filesystem::create_directories(work);
  HeadlessBrowser browser(work / "profile");
  ASSERT_TRUE(browser.started()) << browser.lastError();
  const std::filesystem::path shots = screenshotDir();

  std::vector<FormPart> form = ecoliSearchForm();
  for (FormPart& part : form) {
    if (part.name == "INSTRUMENT") part.value = "MALDI-TOF-TOF";
    if (part.name == "COM") part.value = "every fragment series";
  }
  const HttpAnswer progress = httpPost(s_server->scriptUrl("nph-korvex?1"), form);
  const std::string report = reportAddress(*s_server, progress.body);
  ASSERT_FALSE(report.empty()) << progress.body;
  ASSERT_TRUE(browser.open(report)) << browser.lastError();
  const std::string peptideLink = browser.find("table.peptides td.mono a");
  ASSERT_FALSE(peptideLink.empty()) << browser.pageSource().substr(0, 4000);
  ASSERT_TRUE(browser.click(peptideLink)) << browser.lastError();
  ASSERT_TRUE(browser.waitForUrl(std::regex("rank=1")));
  const std::string view = browser.pageSource();
  for (const char* shown : {"<th>immonium</th>", "<th>d</th>", "<th>v</th>", "<th>w</th>",
                            "<th>b</th>", "<th>y</th>", "Internal fragments"}) {
    EXPECT_NE(view.find(shown), std::string::npos) << shown;
  }
  EXPECT_NE(view.find("class=\"num match\""), std::string::npos) << "no fragment matched";
  EXPECT_TRUE(browser.screenshot(shots / "peptide_every_series.png"));

  const std::string crosslinked = crosslinkResultsFile(*s_tree);
  ASSERT_TRUE(browser.open(pageUrl(*s_server, "korvex-report?file=" + crosslinked)));
  EXPECT_NE(browser.pageSource().find("Crosslinked pairs"), std::string::npos);
  EXPECT_TRUE(browser.screenshot(shots / "crosslink_report.png"));
  const std::string pairLink = browser.find("table.pairs td.mono a");
  ASSERT_FALSE(pairLink.empty()) << browser.pageSource().substr(0, 4000);
  ASSERT_TRUE(browser.click(pairLink)) << browser.lastError();
  ASSERT_TRUE(browser.waitForUrl(std::regex("set=crosslink")));
  EXPECT_NE(browser.pageSource().find("ALKAWSVAR (K3)"), std::string::npos);
  EXPECT_TRUE(browser.screenshot(shots / "crosslink_pair.png"));
}

// An attribute's text as a page wrote it, its entities read back.
std::string attributeText(std::string text) {
  for (const auto& [entity, character] :
       {std::pair{"&quot;", "\""}, std::pair{"&#39;", "'"}, std::pair{"&lt;", "<"},
        std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
    text = std::regex_replace(text, std::regex(entity), character);
  }
  return text;
}

// address as a browser on base (an absolute http address) follows it: an
// absolute address as it is, "/x" on base's server, anything else beside
// base's path; "." and ".." folded, the fragment dropped.
std::string resolveAddress(const std::string& base, std::string address) {
  address = address.substr(0, address.find('#'));
  if (address.starts_with("http://") || address.starts_with("https://")) return address;
  const std::size_t hostEnd = base.find('/', base.find("//") + 2);
  const std::string origin = base.substr(0, hostEnd);
  std::string path = base.substr(hostEnd, base.find('?') - hostEnd);
  path = address.starts_with("/") ? address : path.substr(0, path.rfind('/') + 1) + address;
  const std::size_t query = path.find('?');
  const std::string tail = query == std::string::npos ? "" : path.substr(query);
  std::vector<std::string> segments;
  std::stringstream parts(path.substr(0, query));
  for (std::string segment; std::getline(parts, segment, '/');) {
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  std::string resolved = origin;
  for (const std::string& segment : segments) resolved += "/" + segment;
  if (path.substr(0, query).ends_with("/")) resolved += "/";
  return resolved + tail;
}

// Every address a page names in an href or a src, resolved against its own.
std::vector<std::string> linksOf(const std::string& base, const std::string& html) {
  static const std::regex link("\\b(?:href|src)\\s*=\\s*\"([^\"]*)\"", std::regex::icase);
  std::vector<std::string> links;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), link); it != std::sregex_iterator();
       ++it) {
    const std::string address = attributeText((*it)[1].str());
    if (address.empty() || address.starts_with("#")) continue;
    links.push_back(resolveAddress(base, address));
  }
  return links;
}

// Every link the engine and the pages build leads to a page of this
// server: the start page's, the search forms', the engine's progress and
// error pages', the report's views' (a search's and a crosslinking
// search's), the job list's under each of its names, the addresses in the
// engine's messages, and korvex.dat's ResultsFullURL with a results file.
TEST_F(ApacheSearch, EveryLinkTheEngineAndThePagesBuildResolves) {
  const std::string crosslinked = crosslinkResultsFile(*s_tree);
  const std::string origin = s_server->url("");
  std::vector<std::pair<std::string, std::string>> pages;  // address, body
  for (const std::string& address :
       {s_server->url("/korvex/"), pageUrl(*s_server, "korvex-form?search=MIS"),
        pageUrl(*s_server, "korvex-form?search=PMF"), pageUrl(*s_server, "korvex-form?search=SQ"),
        pageUrl(*s_server, "korvex-jobs"), pageUrl(*s_server, "search_status.pl?task_id=1"),
        pageUrl(*s_server, "browser.pl"),
        pageUrl(*s_server, "korvex-report?file=" + crosslinked)}) {
    const HttpAnswer answer = httpGet(address);
    ASSERT_EQ(answer.status, 200) << address << answer.body << serverLog();
    pages.emplace_back(address, answer.body);
  }
  const HttpAnswer progress = httpPost(s_server->scriptUrl("nph-korvex?1"), ecoliSearchForm());
  ASSERT_EQ(progress.status, 200) << progress.body << serverLog();
  pages.emplace_back(s_server->scriptUrl("nph-korvex?1"), progress.body);
  const std::string report = reportAddress(*s_server, progress.body);
  ASSERT_FALSE(report.empty()) << progress.body;
  for (const std::vector<FormPart>& refused :
       {std::vector<FormPart>{
            {"SEARCH", "MIS", ""}, {"FORMAT", "Korvex generic", ""}, {"FILE", "", "empty.mgf"}},
        std::vector<FormPart>{
            {"FORMVER", "1.01", ""}, {"SEARCH", "MIS", ""}, {"FILE", "", "empty.mgf"}}}) {
    const HttpAnswer error = httpPost(s_server->scriptUrl("nph-korvex?1"), refused);
    pages.emplace_back(s_server->scriptUrl("nph-korvex?1"), error.body);
  }

  // The engine's messages name addresses relative to its own.
  const std::string engine = s_server->scriptUrl("nph-korvex");
  std::set<std::string> messageLinks;
  for (const char* table : {"src/tessolin/messages/engine_messages.def",
                            "src/tessolin/messages/engine_message_classes.def"}) {
    const std::string text = readFile(sourceTreePath(table));
    static const std::regex named("href=\\\\\"([^\\\\\"?%]+)", std::regex::icase);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), named);
         it != std::sregex_iterator(); ++it) {
      messageLinks.insert(resolveAddress(engine, (*it)[1].str()));
    }
  }
  EXPECT_GE(messageLinks.size(), 3U);

  // Follow the links breadth first; of each kind of page (its path, the
  // names of its parameters and its match set) the first three, so that
  // every kind is checked without walking every query of the search.
  std::vector<std::pair<std::string, std::string>> queue;  // address, where it was found
  for (const auto& [address, body] : pages) {
    for (const std::string& link : linksOf(address, body)) queue.emplace_back(link, address);
  }
  queue.emplace_back(report, "the progress page's closing redirect");
  for (const std::string& link : messageLinks) queue.emplace_back(link, "the engine's messages");
  std::set<std::string> visited;
  std::map<std::string, int> kindsSeen;
  std::vector<std::string> broken;
  for (std::size_t next = 0; next < queue.size() && visited.size() < 400; ++next) {
    const auto [address, from] = queue[next];
    if (!visited.insert(address).second) continue;
    if (!address.starts_with(origin + "/")) {
      broken.push_back(address + " (another server, from " + from + ")");
      continue;
    }
    const std::string path = address.substr(origin.size(), address.find('?') - origin.size());
    std::string kind = path;
    static const std::regex parameter(
        "[?&]([a-zA-Z_]+)=(?:(target|decoy|et|library|crosslink)\\b)?");
    for (auto it = std::sregex_iterator(address.begin(), address.end(), parameter);
         it != std::sregex_iterator(); ++it) {
      kind += " " + (*it)[1].str() + (*it)[2].str();
    }
    if (++kindsSeen[kind] > 3) continue;
    const HttpAnswer answer = httpGet(address);
    if (answer.status != 200) {
      broken.push_back(address + " (" + std::to_string(answer.status) + ", from " + from + ")");
      continue;
    }
    if (answer.header("Content-Type").starts_with("text/html") &&
        path.starts_with("/korvex/cgi/korvex-")) {
      for (const std::string& link : linksOf(address, answer.body))
        queue.emplace_back(link, address);
    }
  }
  EXPECT_TRUE(broken.empty()) << [&] {
    std::string list;
    for (const std::string& b : broken) list += b + "\n";
    return list;
  }();
  EXPECT_GE(visited.size(), 20U);
  // The engine's session messages lead to the login page.
  EXPECT_TRUE(visited.contains(s_server->url("/korvex/cgi/login.pl")));
  const HttpAnswer login = httpGet(pageUrl(*s_server, "login.pl?referer="));
  EXPECT_EQ(login.status, 200);
  EXPECT_NE(login.body.find("<title>Log in"), std::string::npos) << login.body;
  EXPECT_TRUE(kindsSeen.contains("/korvex/cgi/korvex-report file query rank setcrosslink"))
      << "no linked pair's view was followed";

  // korvex.dat's full address of the report, on this server.
  const std::string configuration = readFile(s_tree->root() / "config" / "korvex.dat");
  std::smatch full;
  ASSERT_TRUE(std::regex_search(configuration, full,
                                std::regex("\nResultsFullURL http://localhost(/[^\n]*)\n")))
      << configuration;
  const HttpAnswer fromConfiguration =
      httpGet(s_server->url(full[1].str()) + "?file=" + crosslinked);
  EXPECT_EQ(fromConfiguration.status, 200) << full[1].str() << fromConfiguration.body;
  EXPECT_NE(fromConfiguration.body.find("Crosslinked pairs"), std::string::npos);
}

}  // namespace
}  // namespace korvex::test
