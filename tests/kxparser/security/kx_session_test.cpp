/*
 * Follows sessions through loading from their XML file, changing and saving values, growing idle
 * and answering questions about rights. Most tests write a file, construct a session from its id
 * and then compare the object with the file, because a successful setValue() on a file session
 * stores at once. The command-line and security-off sessions are made by the session class itself,
 * without a prepared file. The last fixture repeats the command-line case from the engine's own
 * working directory, with relative paths.
 */
#include "kxparser/security/kx_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "kxparser/security/security_installation.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using korvex::test::SecurityInstallation;
using korvex::test::sessionDataXml;
using korvex::test::taskXml;

constexpr int kSessionFileMissing = 4355;
using korvex::test::kSessionTimedOut;
constexpr int kInvalidSessionSave = 4361;
constexpr int kCannotSaveInSessionType = 4362;

using korvex::test::now;

// Tests for equality: the owner may read and write, and a single further bit, such as read for the
// group, makes the result false.
bool isPrivate(const fs::path& file) {
  return fs::status(file).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
}

// The installation's environment is used unchanged, which makes these command-line runs: an empty
// id gives bat_scriptrunmode1 instead of a search through client details.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { m_installation.writeOptions({{"securityEnabled", "true"}}); }

  std::unique_ptr<kx_session> open(const std::string& id) {
    return std::make_unique<kx_session>(id, m_installation.environment());
  }

  SecurityInstallation m_installation;
};

// Loads a full file, changes it through the setters, then checks both the written text and a
// second load. The parameters are given as b, a so that the order a, b, count in the saved file
// shows they are sorted by name.
TEST_F(SessionTest, FileRoundTrip) {
  m_installation.writeSession(
      "s1", sessionDataXml({{"emailAddress", "a@example.org"},
                            {"fullUserName", "A User"},
                            {"securityEnabled", "true"},
                            {"timeout", "0"},
                            {"userID", "17"},
                            {"userName", "auser"}},
                           taskXml(1, 0) + taskXml(2, 2, {"10"}), {{"b", "2"}, {"a", "1"}}));
  auto session = open("s1");
  ASSERT_TRUE(session->isOk()) << session->lastText();
  EXPECT_EQ(session->getUserID(), 17);
  EXPECT_EQ(session->getUserType(), 1);  // absent
  EXPECT_EQ(session->getFullUserName(), "A User");
  std::string value;
  EXPECT_TRUE(session->getValue("a", value));
  EXPECT_EQ(value, "1");
  // The task list is a known name without a text of its own, so the call succeeds with an empty
  // string. A value the session does not hold gives false instead.
  EXPECT_TRUE(session->getValue(kx_session::kPermittedTasks, value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(session->getValue("_IPAddress", value));

  // Setting an empty text has the effect of removing the value: it is not written, and after the
  // reload below getValue() returns false for it.
  ASSERT_TRUE(session->setValue(kx_session::kEmailAddress, ""));
  ASSERT_TRUE(session->setInt("count", -4));
  const fs::path file = m_installation.path("sessions/s1");
  EXPECT_TRUE(isPrivate(file));
  const std::string text = korvex::test::readFile(file);
  EXPECT_EQ(text.find("emailAddress"), std::string::npos);  // empty values are left out
  const std::vector<std::string> order = {
      "<kxs:session_data>", "<kxs:fullUserName>",    "<kxs:securityEnabled>",   "<kxs:timeout>",
      "<kxs:userID>",       "<kxs:userName>",        "<kxs:custom_parameters>", "<kxs:paramName>a<",
      "<kxs:paramName>b<",  "<kxs:paramName>count<", "<kxs:permitted_tasks>"};
  // Each search starts at the previous match, so the loop checks the order of the elements and not
  // just their presence. This works because no two entries of the list are equal.
  std::size_t position = 0;
  for (const std::string& element : order) {
    const std::size_t found = text.find(element, position);
    ASSERT_NE(found, std::string::npos) << element << "\n" << text;
    position = found;
  }
  EXPECT_NE(text.find("majorVersion=\"1\""), std::string::npos);

  auto reread = open("s1");
  ASSERT_TRUE(reread->isOk()) << reread->lastText();
  int count = 0;
  EXPECT_TRUE(reread->getInt("count", count));
  EXPECT_EQ(count, -4);
  EXPECT_FALSE(reread->getValue(kx_session::kEmailAddress, value));
  // No setter touched the tasks, so the limit of 10 shows that saving carries the rights over
  // unchanged.
  EXPECT_EQ(reread->getPermittedTasks().getTaskFromID(2).getIntValues(), std::vector<int>{10});
}

// Empty blocks are written as empty elements, not left out. The next load depends on it: a file
// without its task block fails with 2055, as a later test shows.
TEST_F(SessionTest, EmptySessionStillWritesItsBlocks) {
  m_installation.writeSession("s2", sessionDataXml({{"userID", "5"}}));
  auto session = open("s2");
  ASSERT_TRUE(session->setValue(kx_session::kUserID, "6"));
  const std::string text = korvex::test::readFile(m_installation.path("sessions/s2"));
  EXPECT_NE(text.find("<kxs:custom_parameters/>"), std::string::npos) << text;
  EXPECT_NE(text.find("<kxs:permitted_tasks/>"), std::string::npos) << text;
}

// Parameters are taken in file order and a repeated name overwrites the earlier value, so p ends
// as 2.
TEST_F(SessionTest, LaterDuplicateParameterWins) {
  m_installation.writeSession(
      "s3",
      "<kxs:session_data><kxs:custom_parameters>"
      "<kxs:param><kxs:paramName>p</kxs:paramName><kxs:paramValue>1</kxs:paramValue></kxs:param>"
      "<kxs:param><kxs:paramName>p</kxs:paramName><kxs:paramValue>2</kxs:paramValue></kxs:param>"
      "</kxs:custom_parameters><kxs:permitted_tasks/></kxs:session_data>");
  auto session = open("s3");
  std::string value;
  EXPECT_TRUE(session->getValue("p", value));
  EXPECT_EQ(value, "2");
}

// The parameter block is present though empty, so the failure belongs to the absent
// permitted_tasks element. Absent rights are an error, not an empty list.
TEST_F(SessionTest, MissingTaskBlockFailsWith2055) {
  m_installation.writeSession(
      "s4",
      "<kxs:session_data><kxs:userID>4</kxs:userID><kxs:custom_parameters/></kxs:session_data>");
  auto session = open("s4");
  EXPECT_FALSE(session->isOk());
  EXPECT_EQ(session->lastNumber(), 2055);
}

TEST_F(SessionTest, TimeoutsFollowTheFileTime) {
  m_installation.writeSession("s5", sessionDataXml({{"userID", "5"}}));
  auto session = open("s5");
  ASSERT_TRUE(session->isOk()) << session->lastText();
  const fs::path file = m_installation.path("sessions/s5");
  // The last access is the later of the stored value t and the file's time, and the session
  // expires once the time since then exceeds the timeout. A file time of t + 100 means 700 idle
  // seconds: too many for 600, within 800. With t + 500 it is 300, within 600. An absent, zero or
  // negative timeout does not expire, even at 800.
  const std::int64_t t = now() - 800;
  struct Case {
    const char* timeout;  // null: absent
    std::int64_t fileTime;
    bool timedOut;
  } cases[] = {
      {nullptr, t, false},     {"0", t, false},         {"600", t + 100, true},
      {"800", t + 100, false}, {"600", t + 500, false}, {"-5", t, false},
  };
  session->setValue(kx_session::kLastAccessed, std::to_string(t));
  for (const Case& c : cases) {
    if (c.timeout != nullptr) {
      ASSERT_TRUE(session->setValue(kx_session::kTimeout, c.timeout));
    } else {
      session->removeValue(kx_session::kTimeout);
    }
    // Has to follow the change of the timeout, since saving rewrites the file and so gives it a
    // new time.
    SecurityInstallation::setFileTime(file, c.fileTime);
    EXPECT_EQ(session->getLastAccessed(), std::max(t, c.fileTime));
    EXPECT_EQ(session->isTimedOut(), c.timedOut) << (c.timeout ? c.timeout : "absent");
  }
}

// A stored access time of 0 leaves the file's time to decide alone. Against a timeout of 600, a
// file 1000 seconds old is refused and one 100 seconds old is loaded.
TEST_F(SessionTest, LoadingChecksTheIdleTimeAndStoresTheAccess) {
  m_installation.writeSession(
      "idle", sessionDataXml({{"lastAccessed", "0"}, {"timeout", "600"}, {"userID", "5"}}));
  const fs::path file = m_installation.path("sessions/idle");
  SecurityInstallation::setFileTime(file, now() - 1000);
  auto expired = open("idle");
  EXPECT_EQ(expired->lastNumber(), kSessionTimedOut);
  // A refused load must leave the file time old; if it renewed it, the next attempt would find the
  // session active again.
  EXPECT_LT(SecurityInstallation::fileTime(file), now() - 900);

  SecurityInstallation::setFileTime(file, now() - 100);
  auto active = open("idle");
  ASSERT_TRUE(active->isOk()) << active->lastText();
  EXPECT_GE(SecurityInstallation::fileTime(file), now() - 5);
}

// Task 1 is a plain right and task 2 one with a limit, which the simple question does not accept.
// Task 10 names a database that is refused, while "Other" stays open. Task 20 holds a text that is
// compared with its case, so "OK" does not match "ok".
TEST_F(SessionTest, Rights) {
  m_installation.writeUserSession("user", 8, 1,
                                  taskXml(1, 0) + taskXml(2, 2, {"10"}) + taskXml(9, 0) +
                                      taskXml(10, 10, {"Refused"}) + taskXml(20, 9, {"ok"}));
  auto session = open("user");
  ASSERT_TRUE(session->isOk()) << session->lastText();
  EXPECT_TRUE(session->isSecurityEnabled());
  EXPECT_TRUE(session->isPermittedTask(1));
  EXPECT_FALSE(session->isPermittedTask(2));  // a limit is no plain right
  EXPECT_FALSE(session->isPermittedTask(3));
  EXPECT_FALSE(session->isDatabasePermitted("Refused"));
  EXPECT_TRUE(session->isDatabasePermitted("Other"));
  EXPECT_TRUE(session->isPermittedTaskValue(20, "ok"));
  EXPECT_FALSE(session->isPermittedTaskValue(20, "OK"));
}

// Every right comes from the installation's security switch or from the
// engine's own command-line session, never from what a session file says.
TEST_F(SessionTest, SessionFilesCannotGrantEveryRight) {
  struct Case {
    const char* what;
    bool optionsOn;
    std::vector<std::pair<std::string, std::string>> values;
    // The expected answer to both questions below. The files list no tasks, so true can only come
    // from having every right.
    bool everyRight;
  } cases[] = {
      {"security on", true, {{"securityEnabled", "true"}, {"userID", "8"}}, false},
      {"no value", true, {{"userID", "8"}}, false},
      {"capitals, options on", true, {{"securityEnabled", "TRUE"}, {"userID", "8"}}, false},
      {"off, options on", true, {{"securityEnabled", "false"}, {"userID", "8"}}, false},
      {"user id 3", true, {{"securityEnabled", "true"}, {"userID", "3"}}, false},
      {"capitals, options off", false, {{"securityEnabled", "TRUE"}, {"userID", "8"}}, true},
      {"no value, options off", false, {{"userID", "8"}}, false},
  };
  // With the options on, nothing in the file opens everything, user id 3 included. With them off,
  // the session's own value counts: "TRUE" in capitals is not taken as true and leaves security
  // off, while an absent value keeps it on.
  for (const Case& c : cases) {
    if (c.optionsOn) {
      m_installation.writeOptions({{"securityEnabled", "true"}});
    } else {
      // Rows with the options off follow one another, which works because removing a file that is
      // already gone is no error.
      fs::remove(m_installation.path("config/security_options.xml"));
    }
    m_installation.writeSession("s", sessionDataXml(c.values));
    auto session = open("s");
    ASSERT_TRUE(session->isOk()) << c.what << ": " << session->lastText();
    EXPECT_EQ(session->isPermittedTask(1), c.everyRight) << c.what;
    EXPECT_EQ(session->isDatabasePermitted("db"), c.everyRight) << c.what;
  }
}

// With neither an id nor a client, the session is created for user 3 and written to a private
// file. It has rights that no task list names, but it does not keep parameters.
TEST_F(SessionTest, CommandLineSessionIsCreatedOnceAndReused) {
  const fs::path file = m_installation.path("sessions/bat_scriptrunmode1");
  auto first = open("");
  ASSERT_TRUE(first->isOk()) << first->lastText();
  EXPECT_EQ(first->getSessionID(), "bat_scriptrunmode1");
  EXPECT_EQ(first->getUserID(), 3);
  EXPECT_TRUE(first->isPermittedTask(123));
  EXPECT_FALSE(first->canSaveParameters());
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(isPrivate(file));
  EXPECT_NE(korvex::test::readFile(file).find("<kxs:userName>Commandline</kxs:userName>"),
            std::string::npos);

  // A second run reads the file it finds.
  std::string text = korvex::test::readFile(file);
  // 23 is the length of "Commandline application". Only the full name changes, so finding "Batch
  // runner" afterwards proves that the file was read and not written anew.
  text.replace(text.find("Commandline application"), 23, "Batch runner");
  korvex::test::writeFile(file, text);
  auto second = open("");
  ASSERT_TRUE(second->isOk()) << second->lastText();
  EXPECT_EQ(second->getFullUserName(), "Batch runner");
  EXPECT_FALSE(second->setValue("x", "1"));
  EXPECT_EQ(second->lastNumber(), kCannotSaveInSessionType);
}

// Without the options file the session belongs to user 0 and lives in memory only: setValue()
// succeeds, yet the sessions folder stays empty.
TEST_F(SessionTest, SecurityDisabledSession) {
  fs::remove(m_installation.path("config/security_options.xml"));
  auto session = open("");
  ASSERT_TRUE(session->isOk()) << session->lastText();
  EXPECT_EQ(session->getSessionID(), "nil_lockoffwideopenkey");
  EXPECT_EQ(session->getUserID(), 0);
  EXPECT_EQ(session->getUserType(), 0);
  EXPECT_FALSE(session->isSecurityEnabled());
  EXPECT_TRUE(session->isPermittedTask(5));
  EXPECT_TRUE(session->setValue("kept", "in memory"));
  EXPECT_TRUE(fs::is_empty(m_installation.path("sessions")));
}

// An options file that cannot be parsed is not treated like an absent one. Absent means security
// off, so taking a damaged file for that would open the installation to everyone.
TEST_F(SessionTest, UnreadableOptionsMakeEverySessionInvalid) {
  m_installation.writeConfig("security_options.xml", "<not-closed>");
  auto session = open("");
  EXPECT_FALSE(session->isOk());
  EXPECT_NE(session->getSessionID(), "nil_lockoffwideopenkey");
  EXPECT_FALSE(session->isPermittedTask(1));
}

// Each refusal adds its message after those of the load, so the load's own result has to be
// checked before setValue() is called. A session that failed to load and one of a kind that does
// not save give different numbers.
TEST_F(SessionTest, SetValueRefusals) {
  auto missing = open("no_such_session");
  EXPECT_EQ(missing->lastNumber(), kSessionTimedOut);
  EXPECT_FALSE(missing->setValue("a", "b"));
  EXPECT_EQ(missing->lastNumber(), kInvalidSessionSave);

  m_installation.writeUserSession("vsit_visitorpassid", 2, 1);
  auto guest = open("vsit_visitorpassid");
  ASSERT_TRUE(guest->isOk()) << guest->lastText();
  EXPECT_FALSE(guest->setValue(kx_session::kUserName, "me"));
  EXPECT_EQ(guest->lastNumber(), kCannotSaveInSessionType);
}

TEST_F(SessionTest, SecurityLogNamesSessionsByDigest) {
  const fs::path log = m_installation.path("logs/security.log");
  m_installation.writeOptions({{"securityEnabled", "true"}, {"logLevel", "6"}});
  // Both ids in this test contain the word "secret", so one search of the log covers the session
  // that loads and the one that fails.
  const std::string id = "secret-bearer-token";
  m_installation.writeUserSession(id, 9, 1);
  auto session = open(id);
  ASSERT_TRUE(session->isOk()) << session->lastText();
  auto missing = open("another-secret");
  EXPECT_FALSE(missing->isOk());

  const std::string text = korvex::test::readFile(log);
  // With position 0, rfind() can only match at the start of the text, so the heading has to be the
  // first line of the log.
  EXPECT_EQ(
      text.rfind("Date, IP_address, Error_number, Severity, session_name, user_id, message\n", 0),
      0u);
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  const std::string name = kx_session::logName(id);
  EXPECT_EQ(name.size(), 16u);
  // The digest has to stand in the session column and in the message alike. The user id is still
  // -1 in this entry, although the file names user 9.
  EXPECT_NE(text.find(",4914,6,\"" + name + "\",-1,\"Loading session (" + name + ")\""),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(",4357,1,\"\",-1,\"Session has timed out\""), std::string::npos) << text;
  // The command-line id is the same in each run and is logged as it stands, without a digest.
  EXPECT_EQ(kx_session::logName("bat_scriptrunmode1"), "bat_scriptrunmode1");
}

// A given id becomes a file name in the sessions folder, so path parts, a leading dot, backslashes
// and control characters are refused. "../config/stolen" and "./ok" point to existing files, which
// shows that the name is the reason. Unlike a bad cookie, a bad given id does not fall back to
// another session.
TEST_F(SessionTest, GivenIdsThatAreNoFileNamesAreRefused) {
  m_installation.writeUserSession("ok", 9, 1);
  m_installation.writeConfig("stolen", "x");
  for (const char* id : {"../config/stolen", ".hidden", "a\\b", "a\tb", "./ok"}) {
    auto session = open(id);
    EXPECT_FALSE(session->isOk()) << id;
    EXPECT_EQ(session->lastNumber(), kSessionTimedOut) << id;
  }
}

}  // namespace
}  // namespace tessolin

namespace tessolin {
namespace {

// The engine runs in cgi/ and finds everything through "..": the schema
// location handed to the reader must work from there too.
class EngineLayoutTest : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process. It is put back in TearDown(), which also
  // runs after a failed assertion, so that later tests do not start inside this installation.
  void SetUp() override { m_previous = std::filesystem::current_path(); }
  void TearDown() override { std::filesystem::current_path(m_previous); }

  std::filesystem::path m_previous;
  korvex::test::SecurityInstallation m_installation;
};

TEST_F(EngineLayoutTest, CommandLineSessionFromTheWorkingDirectory) {
  // A default environment looks below "..", which from cgi/ is the installation itself. The schema
  // therefore has to lie in its config folder and not just where the test support keeps it.
  std::filesystem::copy_file(m_installation.files().schemaFile(),
                             m_installation.path("config/korvex_security_1_0.xsd"));
  m_installation.writeOptions({{"securityEnabled", "true"}});
  std::filesystem::current_path(m_installation.path("cgi"));
  kx_session_environment environment;  // base "..", no CGI variables
  kx_session first("", environment);
  ASSERT_TRUE(first.isOk()) << first.lastText();
  // The first session creates the command-line file and the second reads it, so both writing and
  // reading are tried with relative paths.
  kx_session second("", environment);
  ASSERT_TRUE(second.isOk()) << second.lastText();
  EXPECT_EQ(second.getUserID(), 3);
}

}  // namespace
}  // namespace tessolin
