// DATAURL parts read through the upload form, downloaded from the loopback
// HTTP server; repeat searches over a small results file.
#include "nph_korvex/input/data_url_part.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_input_context.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/security/kx_session.h"
#include "kxparser/security/security_installation.h"
#include "multipart_form_text.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/input/repeat_search.h"
#include "nph_korvex/input/search_input_extensions.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/input/upload_form_events.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/io/upload_stream.h"
#include "tessolin/jobs/results_file_scrambler.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using test::LoopbackHttpServer;
using test::LoopbackResponse;
using test::taskXml;

using test::formField;
using test::kFormContentType;
using test::kFormEnd;
const std::string kPeaks = "BEGIN IONS\r\nPEPMASS=500.5\r\n100 10\r\nEND IONS\r\n";

std::string entryValue(const std::string& name) {
  for (const FormEntry& entry : getSearchData().entries) {
    if (entry.name == name) return entry.value;
  }
  return "(none)";
}

TEST(HideUrlCredentials, PasswordShownAsStar) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:pw@host/x", "http://user:*@host/x"},
      {"ftp://me:s:e:c@h/p/q", "ftp://me:*@h/p/q"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host/x", "http://host/x"},
      {"http://host/a:b@c", "http://host/a:b@c"},  // not in the authority
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hideUrlCredentials(c.url), c.shown) << c.url;
}

class DataUrlTest : public testing::Test {
 protected:
  void SetUp() override {
    m_context.env["CONTENT_TYPE"] = kFormContentType;
    tessolin::kx_connection_settings settings;
    settings.setFromOptionValues("none", "", "", "", false, false);
    // The loopback server is an internal host korvex.dat lists.
    settings.refuseInternalAddresses({"127.0.0.1"});
    m_extensions.setConnectionSettings(settings);
  }

  // Reads body through the form with the last-query copy kept.
  bool upload(const std::string& body, tessolin::kx_session* session = nullptr) {
    const fs::path path = m_dir / "body";
    test::writeFile(path, body);
    // The stream tells its observer when it goes: the observer outlives it.
    m_stream.reset();
    m_events = std::make_unique<CUploadFormEvents>(&m_context, false, true, m_dir.path().string(),
                                                   lastQuery());
    m_stream = std::make_unique<tessolin::CFileUploadStream>(m_events.get(), true, false);
    EXPECT_TRUE(m_stream->openFile(path.c_str(), "rb", true));
    return m_form.StoreUploadFile(base(), true, m_stream.get(), true, session);
  }
  std::string base() const { return (m_dir / "F000001.dat").string(); }
  std::string lastQuery() const { return (m_dir / "lastquery.asc").string(); }
  std::string temporary() const {
    const fs::path path = base() + ".tmp";
    return fs::exists(path) ? test::readFile(path) : std::string("(none)");
  }
  // A session of the security installation with security on; name is the
  // user's full name, or with fullName false the user name alone (as a
  // lab's login may write it).
  std::unique_ptr<tessolin::kx_session> session(const std::string& tasks,
                                                const std::string& name = "Ann Smith",
                                                bool fullName = true) {
    m_installation.writeOptions({{"securityEnabled", "true"}});
    // (in the order the session schema gives its elements)
    std::vector<std::pair<std::string, std::string>> values = {{"securityEnabled", "true"},
                                                               {"userID", "20"}};
    if (fullName) {
      values.insert(values.begin(), {"fullUserName", name});
    } else {
      values.emplace_back("userName", name);
    }
    m_installation.writeSession("s", test::sessionDataXml(values, tasks));
    auto made = std::make_unique<tessolin::kx_session>("s", m_installation.environment());
    EXPECT_TRUE(made->isOk()) << made->lastText();
    return made;
  }

  test::TempDir m_dir;
  test::FakeInputContext m_context;
  test::SearchMessageRecorder m_recorder;
  test::SecurityInstallation m_installation;
  SearchInputExtensions m_extensions{false, 0};
  CUploadForm m_form{&m_context, &m_extensions};
  std::unique_ptr<CUploadFormEvents> m_events;
  std::unique_ptr<tessolin::CFileUploadStream> m_stream;
  LoopbackHttpServer m_server;
};

// The download is read like an uploaded file; the password is used for it
// and shown nowhere that outlives the search.
TEST_F(DataUrlTest, DownloadReadAsAFilePartWithThePasswordMasked) {
  m_server.route("/peaks.mgf", LoopbackResponse::ok("COM=From the URL\r\n" + kPeaks));
  std::string url = m_server.url("/peaks.mgf");
  url.insert(url.find("://") + 3, "ann:s3cret@");
  ASSERT_TRUE(upload(formField("COM", "form") + formField("DATAURL", url + "  ") + kFormEnd));
  EXPECT_TRUE(m_recorder.numbers().empty());
  const std::string masked = hideUrlCredentials(url);
  EXPECT_NE(masked.find("ann:*@"), std::string::npos);
  EXPECT_EQ(entryValue("DATAURL"), masked);
  EXPECT_EQ(entryValue("COM"), "From the URL");  // embedded parameters win
  EXPECT_EQ(temporary(), kPeaks);
  ASSERT_EQ(m_server.requestCount(), 1u);
  EXPECT_EQ(m_server.requests()[0].header("Authorization"), "Basic YW5uOnMzY3JldA==");
  const std::string copy = test::readFile(lastQuery());
  EXPECT_EQ(copy.find("s3cret"), std::string::npos);
  EXPECT_NE(copy.find(masked), std::string::npos);
}

TEST_F(DataUrlTest, SchemeNotPermittedStopsBeforeAnyRequest) {
  m_server.route("/peaks.mgf", LoopbackResponse::ok(kPeaks));
  auto user = session(taskXml(54, 10, {"ftp"}));
  EXPECT_FALSE(upload(formField("DATAURL", m_server.url("/peaks.mgf")) + kFormEnd, user.get()));
  ASSERT_EQ(m_recorder.numbers(), std::vector<int>{560});
  EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"Ann Smith", "20", "http"}));
  EXPECT_EQ(m_server.requestCount(), 0u);

  m_recorder.clear();
  auto allowed = session(taskXml(54, 10, {"http"}));
  EXPECT_TRUE(upload(formField("DATAURL", m_server.url("/peaks.mgf")) + kFormEnd, allowed.get()));
  EXPECT_TRUE(m_recorder.numbers().empty());
  EXPECT_EQ(temporary(), kPeaks);
}

// A URL's scheme is case-insensitive, and so is the list of those a user
// may name; a refusal names the user by the name the session has.
TEST_F(DataUrlTest, SchemesCompareWhateverTheirCaseAndARefusalNamesTheUser) {
  m_server.route("/peaks.mgf", LoopbackResponse::ok(kPeaks));
  const std::string url = m_server.url("/peaks.mgf");
  const struct {
    const char* spelled;  // the URL's scheme
    const char* listed;   // the one the user may name
    bool allowed;
  } cases[] = {
      {"HTTP", "http", true},
      {"Http", "http", true},
      {"http", "HTTP", true},
      {"HTTP", "ftp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.spelled) + " listed " + c.listed);
    m_recorder.clear();
    auto user = session(taskXml(54, 10, {c.listed}), "ann", false);
    const std::string spelled = c.spelled + url.substr(url.find(':'));
    EXPECT_EQ(upload(formField("DATAURL", spelled) + kFormEnd, user.get()), c.allowed);
    if (c.allowed) {
      EXPECT_TRUE(m_recorder.numbers().empty());
      EXPECT_EQ(temporary(), kPeaks);
      continue;
    }
    ASSERT_EQ(m_recorder.numbers(), std::vector<int>{560});
    EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"ann", "20", "http"}));
  }
}

TEST_F(DataUrlTest, DownloadLargerThanTheUsersLimit) {
  m_server.route("/big.mgf", LoopbackResponse::ok(std::string(1024 * 1024 + 10, 'x')));
  auto user = session(taskXml(54, 10, {"http"}) + taskXml(55, 1, {"1"}));
  EXPECT_FALSE(upload(formField("DATAURL", m_server.url("/big.mgf")) + kFormEnd, user.get()));
  ASSERT_EQ(m_recorder.numbers(), std::vector<int>{561});
  EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"Ann Smith", "20", "1"}));
}

// Without the administrator's word a loopback address is never reached,
// and the message says what it says of any address that cannot be reached.
TEST_F(DataUrlTest, InternalAddressesAreRefused) {
  m_server.route("/server-status", LoopbackResponse::ok(kPeaks));
  tessolin::kx_connection_settings settings;
  settings.setFromOptionValues("none", "", "", "", false, false);
  m_extensions.setConnectionSettings(settings);
  EXPECT_FALSE(upload(formField("DATAURL", m_server.url("/server-status")) + kFormEnd));
  EXPECT_EQ(m_server.requestCount(), 0u);
  ASSERT_EQ(m_recorder.numbers(), std::vector<int>{558});
  const std::string refused = m_recorder.messages[0].args[1];

  m_recorder.clear();
  EXPECT_FALSE(upload(formField("DATAURL", "http://127.0.0.1:1/x") + kFormEnd));
  ASSERT_EQ(m_recorder.numbers(), std::vector<int>{558});
  EXPECT_EQ(m_recorder.messages[0].args[1], refused);
}

// An answer other than 200 is named by its status alone: no word the server
// sent reaches the page or the log.
TEST_F(DataUrlTest, FailureQuotesNothingOfTheAnswer) {
  m_server.route("/denied", LoopbackResponse::withStatus(403, "Internal secret text"));
  EXPECT_FALSE(upload(formField("DATAURL", m_server.url("/denied")) + kFormEnd));
  ASSERT_EQ(m_recorder.numbers(), std::vector<int>{558});
  EXPECT_EQ(m_recorder.messages[0].args[1], "the server answered with HTTP status 403");
}

TEST_F(DataUrlTest, FailuresName558WithTheMaskedUrl) {
  m_server.route("/gone.mgf", LoopbackResponse::withStatus(404, "Not Found"));
  std::string url = m_server.url("/gone.mgf");
  url.insert(url.find("://") + 3, "ann:s3cret@");
  for (const std::string& target : {url, std::string("file:///etc/passwd")}) {
    SCOPED_TRACE(target);
    m_recorder.clear();
    EXPECT_FALSE(upload(formField("DATAURL", target) + kFormEnd));
    ASSERT_EQ(m_recorder.numbers(), std::vector<int>{558});
    EXPECT_EQ(m_recorder.messages[0].args[0], hideUrlCredentials(target));
    EXPECT_EQ(m_recorder.messages[0].args[1].find("s3cret"), std::string::npos);
    EXPECT_EQ(test::readFile(lastQuery()).find("s3cret"), std::string::npos);
  }
}

// ------------------------------------------------------------- repeat searches

class RepeatSearchTest : public testing::Test {
 protected:
  void SetUp() override {
    getSearchData().instrumentNames.clear();
    fs::create_directories(m_data / "20261213");
    fs::copy_file(test::testDataPath("kxparser/resfile/small_mime.dat"), results());
    m_settings.dataDirectories = {m_data.string()};
    m_form.baseName = (m_dir / "F000002.dat").string();
    m_form.intermediateFile = results();
  }
  std::string results() const { return (m_data / "20261213" / "F000001.dat").string(); }
  std::string temporary() const {
    const fs::path path = m_form.baseName + ".tmp";
    return fs::exists(path) ? test::readFile(path) : std::string("(none)");
  }
  // The reader's own lines for queries.
  std::string expected(const std::vector<int>& queries) const {
    tessolin::kx_korvexresfile reader(results().c_str(), 0, "");
    std::string text;
    for (const int query : queries) text += reader.getRepeatSearchString(query) + "\n";
    return text;
  }
  bool repeat(std::set<std::int32_t> queries) {
    m_form.repeatQueries = std::move(queries);
    m_recorder.clear();
    return appendRepeatedQueries(m_form, m_settings);
  }

  test::TempDir m_dir;
  fs::path m_data = m_dir / "data";
  test::FakeInputContext m_context;
  test::SearchMessageRecorder m_recorder;
  CUploadForm m_form{&m_context};
  RepeatSettings m_settings;
};

TEST_F(RepeatSearchTest, AllQueriesFromOne) {
  ASSERT_TRUE(repeat({-1}));
  EXPECT_EQ(temporary(), expected({1, 2, 3}));
  EXPECT_FALSE(expected({1}).empty());
  EXPECT_TRUE(m_form.repeatQueries.empty());
  EXPECT_TRUE(m_recorder.numbers().empty());
}

TEST_F(RepeatSearchTest, NumbersInAscendingOrderOnce) {
  test::writeFile(m_form.baseName + ".tmp", "typed line\n");
  ASSERT_TRUE(repeat({5, 3, 5, 1}));  // a set: 1, 3, 5; 5 is past the end
  EXPECT_EQ(temporary().substr(0, 11), "typed line\n");
  const std::string text = temporary();
  EXPECT_NE(text.find(expected({1, 3})), std::string::npos) << text;
}

TEST_F(RepeatSearchTest, Refusals) {
  EXPECT_FALSE(repeat({-1, 3}));
  EXPECT_EQ(m_recorder.numbers(), std::vector<int>{534});

  m_form.intermediateFile.clear();
  EXPECT_FALSE(repeat({1}));
  EXPECT_EQ(m_recorder.numbers(), std::vector<int>{398});

  m_form.intermediateFile = (m_data / "missing.dat").string();
  EXPECT_FALSE(repeat({1}));
  EXPECT_EQ(m_recorder.numbers(), std::vector<int>{12});

  EXPECT_TRUE(repeat({}));  // nothing to repeat: the name is not looked at
}

// With security on, a user repeats only the queries of a search of their
// own, unless they may act for other users; a file that is someone else's
// and one that is not there get the same answer.
TEST_F(RepeatSearchTest, OnlyTheUsersOwnSearchesWithSecurityOn) {
  // The fixture's file names user 20.
  std::string text = test::readFile(results());
  text.replace(text.find("_sessionid=abc"), 14, "USERID=20");
  test::writeFile(results(), text);
  test::SecurityInstallation installation;
  installation.writeOptions({{"securityEnabled", "true"}});
  const struct {
    int user;
    std::string tasks;
    const char* file;
    bool repeated;
  } cases[] = {
      {20, "", "F000001.dat", true},
      {21, "", "F000001.dat", false},
      {21, "", "F000009.dat", false},  // not there
      {21, taskXml(22, 0), "F000001.dat", true},
  };
  std::string refusal;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.user) + " " + c.file);
    installation.writeUserSession("s", c.user, 1, c.tasks);
    const tessolin::kx_session session("s", installation.environment());
    ASSERT_TRUE(session.isOk()) << session.lastText();
    m_form.intermediateFile = (m_data / "20261213" / c.file).string();
    m_form.repeatQueries = {-1};
    m_recorder.clear();
    EXPECT_EQ(appendRepeatedQueries(m_form, m_settings, &session), c.repeated);
    if (c.repeated) continue;
    ASSERT_EQ(m_recorder.numbers(), std::vector<int>{12});
    if (refusal.empty()) refusal = m_recorder.messages[0].args[2];
    EXPECT_EQ(m_recorder.messages[0].args[2], refusal);
  }
}

// A results file outside the data directory is never opened.
TEST_F(RepeatSearchTest, ConfinedToTheDataDirectory) {
  const fs::path outside = m_dir / "elsewhere.dat";
  fs::copy_file(results(), outside);
  fs::create_symlink(m_dir.path(), m_data / "link");
  const std::vector<std::string> names = {
      outside.string(),
      (m_data / ".." / "elsewhere.dat").string(),
      (m_data / "link" / "elsewhere.dat").string(),
      "/etc/passwd",
      m_data.string(),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    m_form.intermediateFile = name;
    EXPECT_FALSE(repeat({1}));
    ASSERT_EQ(m_recorder.numbers(), std::vector<int>{12});
    EXPECT_EQ(m_recorder.messages[0].args[0], name);
  }
  m_form.intermediateFile = (m_data / "x" / ".." / "20261213" / "F000001.dat").string();
  EXPECT_TRUE(repeat({1}));
}

TEST_F(RepeatSearchTest, ScrambledNameIsUnscrambled) {
  std::vector<char> scrambled(results().size() + 1, '\0');
  tessolin::encryptResultsFileName(results().c_str(), scrambled.data(), tessolin::kScrambleName);
  ASSERT_NE(std::string(scrambled.data()), results());
  m_form.intermediateFile = scrambled.data();
  m_settings.encryptUrl = true;
  ASSERT_TRUE(repeat({2}));
  EXPECT_EQ(temporary(), expected({2}));
  m_form.intermediateFile = results();  // a plain name stays plain
  ASSERT_TRUE(repeat({1}));
}

}  // namespace
}  // namespace korvex
