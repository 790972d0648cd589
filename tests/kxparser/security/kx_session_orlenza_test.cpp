/*
 * Checks that a session of user type 2 is confirmed with the Orlenza server when it is opened. The
 * fixture runs a loopback server, writes its URL into the options and stores a session whose id
 * carries the connection. Constructing the session sends the check, so a test sets the reply with
 * route() first and then reads the session's messages, the request count and the log.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kxparser/security/kx_session.h"
#include "kxparser/security/security_installation.h"
#include "support/loopback_http_server.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

using korvex::test::LoopbackHttpServer;
using korvex::test::LoopbackResponse;
using korvex::test::SecurityInstallation;

using korvex::test::kSessionTimedOut;
constexpr int kOrlenzaUnreachable = 4373;
constexpr int kOrlenzaRefused = 4377;

// The login check of Orlenza server users, against a stand-in of the
// server's login-check page on the loopback interface.
class OrlenzaTest : public ::testing::Test {
 protected:
  // In the query this id becomes jsmith|conn427: the @ turns into a bar, sent as %7C, and the
  // underscore is dropped. A change here needs the same change in kCheckPath.
  static constexpr const char* kSessionID = "jsmith@conn42_7";
  // The query begins with "/", and the client joins it to the base URL with
  // another one.
  static constexpr const char* kCheckPath =
      "/quenrik//rc?command=page&page=korvex_login_check&connectionid=jsmith%7Cconn427"
      "&action=check";

  void SetUp() override {
    m_installation.writeOptions({{"securityEnabled", "true"},
                                 {"logLevel", "6"},
                                 {"orlenzaAppServerURL", m_server.url("/quenrik")}});
    m_installation.writeUserSession(kSessionID, 40, 2);
  }

  std::unique_ptr<kx_session> open(const std::string& id = kSessionID) {
    return std::make_unique<kx_session>(id, m_installation.environment());
  }

  // Messages are numbered from 1 to count(). The whole list is searched because kSessionTimedOut
  // is added after the specific reason, so lastNumber() would not show that reason.
  bool hasMessage(const kx_session& session, int number) {
    for (int i = 1; i <= session.count(); ++i) {
      if (session.numberAt(i) == number) return true;
    }
    return false;
  }

  std::string log() { return korvex::test::readFile(m_installation.path("logs/security.log")); }

  LoopbackHttpServer m_server;
  SecurityInstallation m_installation;
};

TEST_F(OrlenzaTest, LoggedInUserKeepsTheSession) {
  // The 1500 filler characters and the 14 of "logged_in=true" make the 1514 that the log reports.
  // They also put the marker at the end of a long body, so a partly read reply would fail the
  // login.
  m_server.route(kCheckPath, LoopbackResponse::ok(std::string(1500, 'x') + "logged_in=true"));
  auto session = open();
  EXPECT_TRUE(session->isOk()) << session->lastText();
  ASSERT_EQ(m_server.requestCount(), 1u);

  EXPECT_EQ(m_server.requests()[0].method, "GET");
  // Neither the session id nor the reply body reaches the log.
  const std::string text = log();
  EXPECT_EQ(text.find("conn42"), std::string::npos) << text;
  EXPECT_EQ(text.find("xxxx"), std::string::npos);
  EXPECT_NE(text.find("(1514 characters, not logged)"), std::string::npos) << text;
  EXPECT_NE(text.find(",4884,6,"), std::string::npos);
}

// The reply lacks the login marker, so the session is refused. The log quotes just the text of the
// error element; the closing quote in the expected string shows that nothing follows it.
TEST_F(OrlenzaTest, RefusedLoginQuotesTheServersError) {
  m_server.route(kCheckPath, LoopbackResponse::ok("<html><div class=error>Connection expired</div>"
                                                  "private details</html>"));
  auto session = open();
  EXPECT_FALSE(session->isOk());
  EXPECT_EQ(session->lastNumber(), kSessionTimedOut);
  ASSERT_TRUE(hasMessage(*session, kOrlenzaRefused));
  EXPECT_NE(log().find("Error return is: Connection expired\""), std::string::npos) << log();
  EXPECT_EQ(log().find("private details"), std::string::npos);
}

// A reply with status 500 counts as an unreachable server, not as a refused login.
TEST_F(OrlenzaTest, UnreachableServer) {
  LoopbackResponse failure;
  failure.status = 500;
  failure.reason = "Internal Server Error";
  m_server.route(kCheckPath, failure);
  auto session = open();
  EXPECT_FALSE(session->isOk());
  EXPECT_TRUE(hasMessage(*session, kOrlenzaUnreachable));
  EXPECT_EQ(session->lastNumber(), kSessionTimedOut);
}

// With no @ part there is no connection to ask about. The result is the same as a refusal by the
// server, but the request count of zero shows that the session decided alone.
TEST_F(OrlenzaTest, IdWithoutConnectionPartIsRefusedWithoutARequest) {
  m_installation.writeUserSession("jsmith_7", 40, 2);
  auto session = open("jsmith_7");
  EXPECT_FALSE(session->isOk());
  EXPECT_TRUE(hasMessage(*session, kOrlenzaRefused));
  EXPECT_EQ(session->lastNumber(), kSessionTimedOut);
  EXPECT_EQ(m_server.requestCount(), 0u);
}

}  // namespace
}  // namespace tessolin
