// CheckApacheConfig(UI) and StoreApacheServiceLocation through msi-host: the
// site checks as a table in both modes, then the probe and the server
// program against a loopback server and a stand-in apache2 program.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "installer/korvex_msi_ca/product_actions.h"
#include "platform/process_spawn.h"
#include "support/loopback_http_server.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

// Adds a process the server check can find by its program name. A test that needs it calls
// startApacheStandIn, and TearDown ends it.
class ApacheChecks : public ProductActions {
 protected:
  // A program named apache2 running until the test ends.
  void startApacheStandIn() {
    const fs::path program = m_work / "apache2";
    // A copy is needed, not a symbolic link: /proc/<pid>/exe names the file that really runs,
    // which for a link would be sleep itself.
    fs::copy_file("/bin/sleep", program);
    ASSERT_EQ(platform::spawnProcess({program.string(), "60"}, {}, {}, m_standIn), 0);
  }
  void TearDown() override {
    if (m_standIn == 0) return;
    ::kill(m_standIn, SIGKILL);
    int exitCode = 0;
    // The killed child stays in the process table until it is waited for.
    platform::waitForExit(m_standIn, exitCode);
  }
  // Zero means nothing was started. TearDown must return then, since kill with process id 0
  // signals the caller's whole process group.
  int m_standIn = 0;
};

// Whether an Apache of another test runs now, so that "no server program"
// cannot be shown.
bool apacheRunning() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    // Entries that are no process, that belong to another user or that end during the scan have no
    // readable link. With the error argument they give an empty path, which does not match, where
    // the other overload would throw.
    if (fs::read_symlink(entry.path() / "exe", error).filename() == "apache2") return true;
  }
  return false;
}

// A case with a url is accepted; one without is refused with the text in error.
struct SiteCase {
  const char* host;  // nullptr: unset
  const char* ssl;
  const char* vdir;
  const char* url;    // sequence mode's KORVEX_WEB_URL when accepted
  const char* error;  // the refusal's text (sequence mode's when uiError is set)
  const char* uiError = nullptr;
};

TEST_F(ApacheChecks, SitesAreCheckedAlikeInBothModes) {
  const SiteCase cases[] = {
      {"localhost:8080", "0", "korvex", "http://localhost:8080/korvex", nullptr},
      {"localhost", "1", "korvex", "https://localhost/korvex", nullptr},
      {"127.0.0.1:443", "#1", "korvex", "https://127.0.0.1/korvex", nullptr},
      {"[::1]:8443", "0", "kx", "http://[::1]:8443/kx", nullptr},
      {"192.0.2.1", "0", "korvex", nullptr,
       "The host name or address \"192.0.2.1\" is not local. The Apache web server must be "
       "installed on this computer."},
      {"0.0.0.0", "0", "korvex", nullptr, "Not a valid or usable IP address: 0.0.0.0"},
      {"255.1.1.1", "0", "korvex", nullptr, "Not a valid or usable IP address: 255.1.1.1"},
      {"224.0.0.1", "0", "korvex", nullptr, "Not a valid or usable IP address: 224.0.0.1"},
      {"localhost", "0", "kor vex", nullptr,
       "The Korvex virtual directory name cannot contain spaces or any of the following:  "
       "<>#%\"{}|\\^[]`;=?/"},
      {nullptr, "0", "korvex", nullptr, "Property \"KORVEX_APACHE_WEB_HOST\" does not exist",
       "The local Apache web site host name for Korvex must be specified."},
  };
  for (const SiteCase& c : cases) {
    // With the connect test skipped, neither a listening server nor a running apache2 is needed,
    // so only the settings themselves are judged.
    std::vector<std::string> settings = {"KORVEX_SKIP_APACHE_CONNECT_TEST=1",
                                         std::string("KORVEX_APACHE_WEB_USE_SSL=") + c.ssl,
                                         std::string("KORVEX_APACHE_WEB_VDIR=") + c.vdir};
    if (c.host != nullptr) settings.push_back(std::string("KORVEX_APACHE_WEB_HOST=") + c.host);

    settings.push_back("CheckApacheConfig");
    const ActionRun sequence = run(settings);
    // The action stands last in the list, so replacing the last item repeats the run with the same
    // settings in the other mode. There a refusal is no failure of the action: it returns 0 and
    // reports through properties.
    settings.back() = "CheckApacheConfigUI";
    const ActionRun ui = run(settings);
    const std::string label = c.host != nullptr ? c.host : "<unset>";
    EXPECT_EQ(ui.result, 0u) << label;
    if (c.url != nullptr) {
      EXPECT_EQ(sequence.result, 0u) << label << sequence.log;
      EXPECT_EQ(sequence.property("KORVEX_WEB_URL"), c.url) << label;
      EXPECT_EQ(ui.property("_InvalidApacheConfig"), "<unset>") << label;
      // The value is the same for each accepted case, whatever its host and port: the dialog mode
      // does not store the URL it checked.
      EXPECT_EQ(ui.property("KORVEX_WEB_URL"), "http://localhost/korvex/") << label;
    } else {
      EXPECT_EQ(sequence.result, 1603u) << label;
      // The frame hands the text to the installer's log as a template, which
      // drops the "[]" of the refused characters.
      std::string logged = c.error;
      if (const std::size_t brackets = logged.find("[]"); brackets != std::string::npos)
        logged.erase(brackets, 2);
      EXPECT_TRUE(sequence.logged("CheckApacheConfig:  " + logged + "  (0x80070057)"))
          << label << sequence.log;
      EXPECT_EQ(ui.property("_InvalidApacheConfig"), "1") << label;
      EXPECT_EQ(ui.property("_NotifyUserDlgText"), c.uiError != nullptr ? c.uiError : c.error) << label;
    }
  }
}

TEST_F(ApacheChecks, AnAnsweringSiteWithItsProgramRunningPasses) {
  LoopbackHttpServer server;
  startApacheStandIn();
  const std::string port = std::to_string(server.port());
  // The local result named run hides the member function of that name from its own initializer on,
  // hence this->.
  const ActionRun run = this->run({"KORVEX_APACHE_WEB_HOST=127.0.0.1:" + port,
                                   "KORVEX_APACHE_WEB_VDIR=korvex", "CheckApacheConfig",
                                   "StoreApacheServiceLocation"});
  ASSERT_EQ(run.result, 0u) << run.log;
  // Two actions ran but one request came in: the probe of CheckApacheConfig.
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(run.property("KORVEX_WEB_URL"), "http://127.0.0.1:" + port + "/korvex");
  // Another test's Apache may be the first apache2 found.
  EXPECT_EQ(fs::path(run.property("APACHE_HTTPD_FULL_PATH")).filename(), "apache2");
  EXPECT_EQ(run.property("APACHE_HTTPD_DRIVE"), "/");
}

TEST_F(ApacheChecks, AClosedPortOrNoProgramIsLoggedTwice) {
  int closedPort = 0;
  {
    // The server picks a port, and its destructor at the end of the block frees that port again,
    // so the connection below is refused.
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  const std::string site = "localhost:" + std::to_string(closedPort);
  ActionRun run = this->run({"KORVEX_APACHE_WEB_HOST=" + site, "KORVEX_APACHE_WEB_VDIR=korvex",
                             "CheckApacheConfig"});
  EXPECT_EQ(run.result, 1603u);
  // The first line is the probe's own, with 0x80072efd, which is WinINet's "cannot connect"
  // (12029). The second is the text meant for the user; it carries that code inside and ends with
  // the action's own error, 0x80070057.
  EXPECT_TRUE(run.logged("CheckApacheConfig:  No response or error when probing HTTP server: " + site +
                         "  (HttpSendRequest)  (0x80072efd)"))
      << run.log;
  EXPECT_TRUE(run.logged("CheckApacheConfig:  The Apache web server \"" + site +
                         "\" is not accessible. Check your firewall settings and that the server is "
                         "running.  Error code: 0x80072efd  (0x80070057)"));

  // The skip comes after the closed port checks, which do not depend on the processes running.
  // From here on a live server lets the probe pass, so that the search for the program decides.
  if (apacheRunning()) GTEST_SKIP() << "an apache2 of another test is running";
  LoopbackHttpServer server;
  run = this->run({"KORVEX_APACHE_WEB_HOST=127.0.0.1:" + std::to_string(server.port()),
                   "KORVEX_APACHE_WEB_VDIR=korvex", "CheckApacheConfig"});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_NE(run.log.find("CheckApacheConfig:  Failed to find process apache2 in list of "),
            std::string::npos)
      << run.log;
  EXPECT_TRUE(run.logged("CheckApacheConfig:  The Apache web server process \"apache2\" does not "
                         "seem to be running on the server. Please start Apache.  Error code: "
                         "0x80004005  (0x80070057)"));
  run = this->run({"StoreApacheServiceLocation"});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_EQ(run.property("APACHE_HTTPD_FULL_PATH"), "<unset>");
}

TEST_F(ApacheChecks, SkippingTheConnectTestStoresNoLocation) {
  // Both properties stay unset even when an apache2 of another test is running, so no check of
  // apacheRunning is needed.
  const ActionRun run = this->run({"KORVEX_SKIP_APACHE_CONNECT_TEST=1", "StoreApacheServiceLocation"});
  ASSERT_EQ(run.result, 0u) << run.log;
  EXPECT_EQ(run.property("APACHE_HTTPD_FULL_PATH"), "<unset>");
  EXPECT_EQ(run.property("APACHE_HTTPD_DRIVE"), "<unset>");
}

}  // namespace
}  // namespace korvex::test

namespace korvex::test {
namespace {

class CreateApacheConf : public ProductActions {
 protected:
  fs::path conf() const { return config() / "httpd.conf"; }
  ActionRun create(const std::string& cgi) {
    return run({"ProductVersion=2.7.0.0", "KorvexCGIDir=" + cgi, "KorvexXCGIDir=C:\\inetpub\\korvex\\x-cgi",
                "KorvexHTMLDir=C:\\inetpub\\korvex\\html\\", "KORVEX_APACHE_WEB_VDIR=korvex", "CreateApacheConf"});
  }
  // The data string as the deferred entry takes it: version, target file, the three directories
  // and the virtual directory, separated by bars. Six items in this order are expected.
  std::string data() const {
    return "2.7.0.0|" + conf().string() + "|C:\\inetpub\\korvex\\cgi\\|C:\\inetpub\\korvex\\x-cgi|" +
           "C:\\inetpub\\korvex\\html|korvex";
  }
};

TEST_F(CreateApacheConf, WritesTheGoldenFileWhateverTheTrailingSeparator) {
  const std::string golden = readFile(testDataPath("installer/korvex_msi_ca/httpd.conf"));
  // A trailing backslash, no separator and forward slashes have to give the same bytes in the
  // written file.
  for (const char* cgi : {"C:\\inetpub\\korvex\\cgi\\", "C:\\inetpub\\korvex\\cgi", "C:/inetpub/korvex/cgi/"}) {
    const ActionRun run = create(cgi);
    ASSERT_EQ(run.result, 0u) << run.log;
    EXPECT_TRUE(run.logged("CreateApacheConfDeferred:  Creating new Apache configuration file: " +
                           conf().string()))
        << run.log;
    EXPECT_EQ(readFile(conf()), golden) << cgi;
  }
  // The first installation had no file to keep; the later ones kept theirs.
  EXPECT_EQ(readFile(config() / "httpd.conf.bak"), golden);
  EXPECT_FALSE(fs::exists(config() / "httpd.conf.tmp"));
}

TEST_F(CreateApacheConf, TheFileItReplacesIsKeptAndPutBack) {
  writeFile(conf(), "# the site's own\n");
  // A later action fails: the rollback entry puts the old file back.
  const ActionRun run = this->run({"ProductVersion=2.7.0.0", "KorvexCGIDir=/srv/korvex/cgi/", "KorvexXCGIDir=/srv/korvex/x-cgi/",
                   "KorvexHTMLDir=/srv/korvex/html/", "KORVEX_APACHE_WEB_VDIR=korvex", "CreateApacheConf",
                   "UpdateKorvexDat"},
                  {.templateFile = (m_work / "missing.dat").string()});
  EXPECT_EQ(run.result, 1603u);
  EXPECT_EQ(readFile(conf()), "# the site's own\n");
  EXPECT_FALSE(fs::exists(config() / "httpd.conf.tmp"));

  // Two execute entries in one installation: the copy is the first file written.
  EXPECT_EQ(callEntry("CreateApacheConfDeferred", 1025, data()), 0u);
  const std::string first = readFile(conf());
  EXPECT_EQ(callEntry("CreateApacheConfDeferred", 1025, data()), 0u);
  // The .tmp file is what the second entry found and set aside, so it equals the first entry's
  // output; commit then turns it into the .bak file.
  EXPECT_EQ(readFile(config() / "httpd.conf.tmp"), first);
  EXPECT_EQ(callEntry("CreateApacheConfDeferred", 1537, data()), 0u);
  EXPECT_EQ(readFile(config() / "httpd.conf.bak"), first);
}

// A first installation wrote the file: commit keeps it, rollback removes it.
TEST_F(CreateApacheConf, WithoutAnEarlierFileCommitKeepsTheNewOneAndRollbackRemovesIt) {
  for (unsigned undo : {1537u, 1281u}) {
    // The commit round leaves its file behind, and the rollback round has to start without one as
    // well.
    fs::remove(conf());
    EXPECT_EQ(callEntry("CreateApacheConfDeferred", 1025, data()), 0u);
    EXPECT_EQ(callEntry("CreateApacheConfDeferred", undo, data()), 0u);
    EXPECT_EQ(fs::exists(conf()), undo == 1537u) << undo;
    EXPECT_FALSE(fs::exists(config() / "httpd.conf.bak")) << undo;
    EXPECT_FALSE(fs::exists(config() / "httpd.conf.new")) << undo;
  }
}

TEST_F(CreateApacheConf, SixItemsInEveryModeAndAWritableFile) {
  for (unsigned type : {1025u, 1281u, 1537u}) {
    // A seventh item is refused by the execute, rollback and commit entries alike.
    EXPECT_EQ(callEntry("CreateApacheConfDeferred", type, data() + "|extra"), 1603u) << type;
    EXPECT_TRUE(entryLogged("CreateApacheConfDeferred:  Missing or incomplete CA data  (0x80070057)"));
  }
  // A plain file where the configuration directory should be.
  writeFile(conf(), "x");
  // The item count is right here, so the failure comes from the path: a plain file cannot hold
  // another file, whatever rights the test runs with.
  const std::string blocked = "2.7.0.0|" + conf().string() + "/httpd.conf|a|b|c|korvex";
  EXPECT_EQ(callEntry("CreateApacheConfDeferred", 1025, blocked), 1603u);
  EXPECT_TRUE(entryLogged("CreateApacheConfDeferred:  Unable to write httpd.conf file: " + conf().string() +
                          "/httpd.conf  (0x80004005)"));
}

}  // namespace
}  // namespace korvex::test
