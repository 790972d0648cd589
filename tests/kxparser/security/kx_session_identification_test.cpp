/*
 * Checks how a session object decides which session a request belongs to, and whether that session
 * fits the client that sent it. Each test puts session files into a test installation, sets fields
 * of the shared environment, constructs a session and reads back its id, last message number or
 * rights. The constructor does the whole search and check, so files and environment must be
 * complete before open() is called. Failures are expected as message numbers on the object, which
 * stays usable for queries after a refusal.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "kxparser/security/kx_session.h"
#include "kxparser/security/security_installation.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using korvex::test::SecurityInstallation;
using korvex::test::sessionDataXml;

using korvex::test::kSessionTimedOut;
// Message numbers as lastNumber() returns them. The tests compare numbers rather than texts, so a
// renumbering in the session code has to be repeated here.
constexpr int kOtherAddress = 4358;
constexpr int kNotLoggedIn = 4360;
constexpr int kOtherComputer = 4369;
constexpr int kOtherWebLogin = 4370;
constexpr int kOtherUserAgent = 4371;
constexpr int kLastAccessNotStored = 4382;
constexpr int kCommandLineInCgi = 4383;

using korvex::test::now;

// A CGI request from 10.1.2.3, whose reverse lookup gives host.example.org.
class IdentificationTest : public ::testing::Test {
 protected:
  // The remote address is what makes this a CGI request; BindingChecks clears it to get a
  // command-line run. The lookup knows just this one address, so a test that changes remoteAddr
  // loses the host name too.
  void SetUp() override {
    m_installation.writeOptions({{"securityEnabled", "true"}});
    m_environment = m_installation.environment();
    m_environment.remoteAddr = "10.1.2.3";
    m_environment.reverseLookup = [](const std::string& address) -> std::optional<std::string> {
      if (address == "10.1.2.3") return "host.example.org";
      return std::nullopt;
    };
  }

  // An empty id leaves the choice to the session, which then searches the environment; any other
  // id names the session directly. The environment is used as it stands at the call, so tests
  // change m_environment first.
  std::unique_ptr<kx_session> open(const std::string& id = "") {
    return std::make_unique<kx_session>(id, m_environment);
  }

  SecurityInstallation m_installation;
  // Tests alter this freely: the framework builds a new fixture for each test, so no change
  // carries over to the next one.
  kx_session_environment m_environment;
};

// Each row offers files and client details, and the id that comes back shows which source was
// used. The rows show that the computer's address is preferred to its name, the full name to its
// first label, and that the guest session vsit_visitorpassid is taken when nothing else fits.
TEST_F(IdentificationTest, SourcesInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // session files present, each of a user of its type
    std::optional<std::string> cookie;
    std::optional<std::string> remoteUser;
    std::optional<std::string> agent;
    // Empty means that no session is found, so the row expects kNotLoggedIn instead of an id.
    std::string expected;
  } cases[] = {
      {"cookie between others",
       {"abc@def_1", "vsit_visitorpassid"},
       "lang=en; KORVEX_SESSION=abc%40def_1; other=x",
       std::nullopt,
       std::nullopt,
       "abc@def_1"},
      {"cookie name matched exactly",
       {"abc", "vsit_visitorpassid"},
       "XKORVEX_SESSION=abc",
       std::nullopt,
       std::nullopt,
       "vsit_visitorpassid"},
      {"cookie file missing",
       {"vsit_visitorpassid"},
       "KORVEX_SESSION=gone",
       std::nullopt,
       std::nullopt,
       "vsit_visitorpassid"},
      {"web server login",
       {"jsmith_webserverauth", "vsit_visitorpassid"},
       std::nullopt,
       "DOMAIN\\jsmith",
       std::nullopt,
       "jsmith_webserverauth"},
      {"leading backslash only",
       {"\\jsmith_webserverauth"},
       std::nullopt,
       "\\jsmith",
       std::nullopt,
       ""},
      {"computer by address",
       {"10.1.2.3_computeripaddress", "HOST.EXAMPLE.ORG_computername"},
       std::nullopt,
       "DOMAIN\\nobody",
       std::nullopt,
       "10.1.2.3_computeripaddress"},
      {"computer by name",
       {"HOST.EXAMPLE.ORG_computername", "HOST_computername"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "HOST.EXAMPLE.ORG_computername"},
      {"computer by short name",
       {"HOST_computername"},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       "HOST_computername"},
      {"user agent",
       {"Firefox_agentstring", "vsit_visitorpassid"},
       std::nullopt,
       std::nullopt,
       "Mozilla/5.0 Firefox/120",
       "Firefox_agentstring"},
      {"user agent not matching",
       {"Firefox_agentstring", "vsit_visitorpassid"},
       std::nullopt,
       std::nullopt,
       "Mozilla/5.0 Chrome/120",
       "vsit_visitorpassid"},
      {"nothing at all", {}, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  // Takes the user type from the suffix, so that a file's content agrees with the kind its name
  // claims: jsmith_webserverauth gets 6, Firefox_agentstring gets 5, and an id with no listed
  // suffix, such as abc, gets 1.
  const auto typeOf = [](const std::string& id) {
    if (id.ends_with("_webserverauth")) return 6;
    if (id.ends_with("_computeripaddress") || id.ends_with("_computername")) return 3;
    if (id.ends_with("_agentstring")) return 5;
    return 1;
  };
  for (const Case& c : cases) {
    // Emptied for each row, because a file left from an earlier row could be found by a later one.
    // A remaining guest file, for example, would give the row "nothing at all" a session.
    fs::remove_all(m_installation.path("sessions"));
    fs::create_directories(m_installation.path("sessions"));
    for (const std::string& id : c.files) {
      // A name that the session class itself would not accept is left out, so a row can list such
      // an id and still expect no session.
      if (kx_session::isUsableSessionID(id)) m_installation.writeUserSession(id, 20, typeOf(id));
    }
    // All three are assigned in each row, nullopt included, so no client detail survives from the
    // row before.
    m_environment.httpCookie = c.cookie;
    m_environment.remoteUser = c.remoteUser;
    m_environment.httpUserAgent = c.agent;
    auto session = open();
    if (c.expected.empty()) {
      EXPECT_EQ(session->lastNumber(), kNotLoggedIn) << c.what;
    } else {
      EXPECT_TRUE(session->isOk()) << c.what << ": " << session->lastText();
      EXPECT_EQ(session->getSessionID(), c.expected) << c.what;
    }
  }
}

// findCookie() returns the value still percent-encoded and compares the whole cookie name, so a
// longer name ending in the wanted one does not match. An absent cookie gives nullopt.
TEST_F(IdentificationTest, CookieTexts) {
  EXPECT_EQ(kx_session::findCookie("a=1; KORVEX_SESSION=x%2Fy; b=2", "KORVEX_SESSION"), "x%2Fy");
  EXPECT_EQ(kx_session::findCookie("KORVEX_SESSION=last", "KORVEX_SESSION"), "last");
  EXPECT_EQ(kx_session::findCookie("XKORVEX_SESSION=1", "KORVEX_SESSION"), std::nullopt);
  EXPECT_EQ(kx_session::findCookie("", "KORVEX_SESSION"), std::nullopt);

  // Decoding replaces a percent sign only when two hex digits follow. A plus sign stays a plus
  // sign, and cut-off or non-hex sequences pass unchanged. In "%%41" the first percent sign is
  // followed by "%4", so it is kept, and the remaining "%41" becomes "A", giving "%A".
  struct Case {
    const char* text;
    std::string decoded;
  } cases[] = {
      {"x%2Fy", "x/y"}, {"%41%62", "Ab"}, {"a+b", "a+b"}, {"50%", "50%"},
      {"%4", "%4"},     {"%zz1", "%zz1"}, {"%0a", "\n"},  {"%%41", "%A"},
  };
  for (const Case& c : cases) EXPECT_EQ(kx_session::urlDecode(c.text), c.decoded) << c.text;
}

// A cookie is a client's text: it cannot name a file outside the sessions
// folder, nor the command-line session.
TEST_F(IdentificationTest, CookiesThatAreNoSessionNames) {
  // The guest session is the fallback: getting it back shows that a cookie was passed over and the
  // search went on. The file in config gives the first cookie an existing target, so its rejection
  // cannot be explained by an absent file.
  m_installation.writeUserSession("vsit_visitorpassid", 2, 1);
  m_installation.writeConfig("stolen", "x");
  // Decoded, these are ../config/stolen, ./bat_scriptrunmode1, a name with a zero byte inside, and
  // a backslash followed by x. The check therefore has to look at the decoded text, as the encoded
  // one contains no slash.
  for (const char* cookie :
       {"KORVEX_SESSION=..%2Fconfig%2Fstolen", "KORVEX_SESSION=.%2Fbat_scriptrunmode1",
        "KORVEX_SESSION=a%00b", "KORVEX_SESSION=%5Cx"}) {
    m_environment.httpCookie = cookie;
    auto session = open();
    EXPECT_TRUE(session->isOk()) << cookie << ": " << session->lastText();
    EXPECT_EQ(session->getSessionID(), "vsit_visitorpassid") << cookie;
  }
  // This id is a well-formed name, so it is not passed over like those above. In a CGI request it
  // ends the search with its own message, and the session file must not be created on the way.
  m_environment.httpCookie = "KORVEX_SESSION=bat_scriptrunmode1";
  auto commandLine = open();
  EXPECT_EQ(commandLine->lastNumber(), kCommandLineInCgi);
  EXPECT_FALSE(fs::exists(m_installation.path("sessions/bat_scriptrunmode1")));
}

// The same refusal when the caller passes the id. The rights are checked as well, because in a
// command-line run this id would grant tasks that no file lists.
TEST_F(IdentificationTest, CommandLineSessionIdInCgiIsRefused) {
  auto session = open("bat_scriptrunmode1");
  EXPECT_EQ(session->lastNumber(), kCommandLineInCgi);
  EXPECT_FALSE(session->isPermittedTask(1));
}

TEST_F(IdentificationTest, ClientAddressCheck) {
  m_installation.writeSession(
      "bound",
      sessionDataXml({{"ipAddress", "10.0.0.1"}, {"userID", "4"}, {"verifyAddress", "true"}}));
  EXPECT_EQ(open("bound")->lastNumber(), kOtherAddress);
  m_environment.remoteAddr = "10.0.0.1";
  EXPECT_TRUE(open("bound")->isOk());
}

// Sessions bound to a client are checked however their id reached the
// engine: the caller, a cookie, or the client's own details.
TEST_F(IdentificationTest, BindingChecks) {
  m_installation.writeUserSession("jsmith_webserverauth", 30, 6);
  m_installation.writeUserSession("10.9.9.9_computeripaddress", 31, 3);
  m_installation.writeUserSession("Firefox_agentstring", 32, 5);
  m_installation.writeUserSession("Safari_agentstring", 33, 5);
  m_environment.remoteUser = "DOMAIN\\other";
  m_environment.httpUserAgent = "Mozilla/5.0 Safari/17";
  struct Case {
    const char* id;
    bool byCookie;
    int message;
  } cases[] = {
      {"jsmith_webserverauth", false, kOtherWebLogin},
      {"jsmith_webserverauth", true, kOtherWebLogin},
      {"10.9.9.9_computeripaddress", true, kOtherComputer},
      {"10.9.9.9_computeripaddress", false, kOtherComputer},
      {"Firefox_agentstring", true, kOtherUserAgent},
      {"Firefox_agentstring", false, kOtherUserAgent},
  };
  for (const Case& c : cases) {
    // Cleared first, so that a row opened by id does not also carry the previous row's cookie. A
    // row by cookie passes an empty id instead, since a given id would be used without a search.
    m_environment.httpCookie = std::nullopt;
    if (c.byCookie) m_environment.httpCookie = std::string("KORVEX_SESSION=") + c.id;
    auto session = open(c.byCookie ? "" : c.id);
    EXPECT_EQ(session->lastNumber(), c.message) << c.id << (c.byCookie ? " by cookie" : "");
    EXPECT_FALSE(session->isOk());
  }

  auto agent = open("Safari_agentstring");
  EXPECT_TRUE(agent->isOk()) << agent->lastText();
  // Fitting the client is not enough to save: a session of this kind opens normally but still
  // refuses to store parameters.
  EXPECT_FALSE(agent->canSaveParameters());
  m_environment.remoteUser = "jsmith";
  EXPECT_TRUE(open("jsmith_webserverauth")->isOk());
  m_environment.remoteAddr = "10.9.9.9";
  EXPECT_TRUE(open("10.9.9.9_computeripaddress")->isOk());

  // A command-line run has no client to bind to.
  m_environment.remoteAddr = std::nullopt;
  // Without an address the computer check still runs and fails, and the message names localhost in
  // its place.
  auto commandLine = open("10.9.9.9_computeripaddress");
  EXPECT_EQ(commandLine->lastNumber(), kOtherComputer);
  EXPECT_NE(commandLine->lastText().find("with ip address localhost"), std::string::npos);
}

// An id without a file gives the same message as an expired session. The count of 1 shows that no
// second message tells the two cases apart.
TEST_F(IdentificationTest, NamedSessions) {
  EXPECT_EQ(open("missing")->lastNumber(), kSessionTimedOut);
  EXPECT_EQ(open("missing")->count(), 1);

  // The guest session is special: no idle time, nothing saved.
  m_installation.writeSession("vsit_visitorpassid",
                              sessionDataXml({{"lastAccessed", "0"}, {"timeout", "1"}}));
  auto guest = open("vsit_visitorpassid");
  EXPECT_TRUE(guest->isOk()) << guest->lastText();
  EXPECT_FALSE(guest->canSaveParameters());
}

// With no options file, security is off and an empty id gives nil_lockoffwideopenkey, even for a
// CGI request. A given id is still looked up: "named" loads its file and "other" fails for lack of
// one, while the guest id, also without a file here, gives the open session.
TEST_F(IdentificationTest, SecurityOff) {
  fs::remove(m_installation.path("config/security_options.xml"));
  m_installation.writeSession("named",
                              sessionDataXml({{"securityEnabled", "true"}, {"userID", "12"}}));
  m_environment.httpCookie = "KORVEX_SESSION=named";
  EXPECT_EQ(open()->getSessionID(), "nil_lockoffwideopenkey");  // no cookie is read
  auto named = open("named");
  ASSERT_TRUE(named->isOk()) << named->lastText();
  EXPECT_EQ(named->getUserID(), 12);
  EXPECT_FALSE(named->isPermittedTask(1));  // its own value decides
  EXPECT_EQ(open("vsit_visitorpassid")->getSessionID(), "nil_lockoffwideopenkey");
  EXPECT_EQ(open("other")->lastNumber(), kSessionTimedOut);
}

TEST_F(IdentificationTest, LastAccessThatCannotBeStoredIsAWarning) {
  m_installation.writeUserSession("user", 9, 1);
  // Replaces the step that stores the access time and returns an error number. Such a failure
  // leaves the session valid, with the warning as its last message.
  m_environment.touchFile = [](const std::string&) { return 30; };
  auto session = open("user");
  EXPECT_TRUE(session->isOk());
  EXPECT_EQ(session->lastNumber(), kLastAccessNotStored);
  // Error 30 (EROFS), in the system's words and no Windows function's.
  EXPECT_NE(session->lastText().find(std::generic_category().message(30)), std::string::npos);
  EXPECT_EQ(session->lastText().find("SetFileTime"), std::string::npos);
  EXPECT_EQ(session->lastText().find("/sessions/user"), std::string::npos);  // by digest

  // An empty function brings back the built-in way of storing the time. The file is first set an
  // hour back, so a recent time can only come from opening the session; five seconds are allowed
  // for a slow run.
  m_environment.touchFile = {};
  const fs::path file = m_installation.path("sessions/user");
  SecurityInstallation::setFileTime(file, now() - 3600);
  EXPECT_TRUE(open("user")->isOk());
  EXPECT_GE(SecurityInstallation::fileTime(file), now() - 5);
}

}  // namespace
}  // namespace tessolin
