/*
 * Tests how security options, users and groups are loaded from an installation's files and looked
 * up afterwards. Each test writes the files it needs into its own installation, then constructs
 * the object and checks both the data and the recorded errors. Users and the task catalogue matter
 * to groups, whose members and tasks are filtered against them. A recorded error and a failed load
 * are separate things here: isOk can be true while lastNumber is set.
 */
#include "kxparser/security/kx_security.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/security/kx_security_options.h"
#include "kxparser/security/security_installation.h"

namespace tessolin {
namespace {

using korvex::test::groupsFile;
using korvex::test::groupXml;
using korvex::test::securityDocument;
using korvex::test::SecurityInstallation;
using korvex::test::taskXml;
using korvex::test::usersFile;
using korvex::test::userXml;

using korvex::test::kFailedToLoadSecurity;

class SecurityTest : public ::testing::Test {
 protected:
  // Defines tasks 1, 2 and 11 only, so a group test can use any other id as an undefined task.
  void writeCatalogue() {
    m_installation.writeConfig(
        "security_tasks.xml",
        securityDocument("security_tasks", "<kxs:tasks>" + taskXml(1, 0) + taskXml(2, 2) +
                                               taskXml(11, 11) + "</kxs:tasks>"));
  }

  SecurityInstallation m_installation;
};

TEST_F(SecurityTest, OptionDefaultsWithoutAFile) {
  // A missing options file is not a failure: the defaults apply and no error is recorded.
  const kx_security_options options(m_installation.files());
  EXPECT_FALSE(options.isSecurityEnabled());
  EXPECT_FALSE(options.loadFailed());
  EXPECT_EQ(options.getLogLevel(), 3);
  EXPECT_EQ(options.getLogFileName(), m_installation.path("logs/security.log").string());
  EXPECT_EQ(options.getSessionTimeout(), 21600);
  EXPECT_EQ(options.getMinimumPasswordLength(), 5);
  EXPECT_EQ(options.getOrlenzaDatabaseName(), "orlenza");
  EXPECT_EQ(static_cast<const kx_errs&>(options).count(), 0);

  // The engine's own installation layout.
  const kx_security_options engine;
  EXPECT_EQ(engine.getFileName(), "../config/security_options.xml");
  EXPECT_EQ(kx_security_files().schemaFile(), "../config/korvex_security_1_0.xsd");
}

TEST_F(SecurityTest, OptionsFromTheFile) {
  m_installation.writeOptions({{"logFileName", "../logs/audit.log"},
                               {"securityEnabled", "Yes"},
                               {"sessionTimeout", "600"},
                               {"logLevel", "6"},
                               {"useSessionCookies", "no"},
                               {"orlenzaAppServerURL", "http://127.0.0.1:1/q"}});
  const kx_security_options options(m_installation.files());
  EXPECT_TRUE(options.isSecurityEnabled());
  EXPECT_EQ(options.getSessionTimeout(), 600);
  EXPECT_EQ(options.getLogLevel(), 6);
  EXPECT_FALSE(options.isUseSessionCookies());
  // The name is returned just as written in the file. It becomes a usable path only through
  // resolve, which takes it relative to the cgi directory.
  EXPECT_EQ(options.getLogFileName(), "../logs/audit.log");
  EXPECT_EQ(m_installation.files().resolve(options.getLogFileName()),
            m_installation.path("cgi/../logs/audit.log").string());
  EXPECT_EQ(options.getOrlenzaAppServerURL(), "http://127.0.0.1:1/q");
  EXPECT_EQ(options.getDefaultPasswordExpiryTime(), 365);  // not in the file
}

TEST_F(SecurityTest, UnreadableOptionsFileFails) {
  // One value that is not a number fails the load as a whole, and security then reads as disabled.
  m_installation.writeOptions({{"sessionTimeout", "soon"}});
  kx_security_options options(m_installation.files());
  EXPECT_TRUE(options.loadFailed());
  EXPECT_FALSE(options.isSecurityEnabled());
  EXPECT_EQ(options.lastNumber(), kFailedToLoadSecurity);
}

TEST_F(SecurityTest, NothingToLoad) {
  kx_security security(m_installation.files());
  EXPECT_TRUE(security.getAllGroupIDs().empty());
  // With no user or group file, numbering starts at 1001. An existing but empty user file whose
  // last id is 0 gives 1 instead, as the next test shows.
  EXPECT_EQ(security.getNextUserID(), 1001);
  EXPECT_EQ(security.getNextGroupID(), 1001);
  // Only the missing catalogue is reported.
  EXPECT_TRUE(security.isOk());
  EXPECT_EQ(security.lastNumber(), kFailedToLoadSecurity);
}

TEST_F(SecurityTest, NextUserID) {
  // The next id is one more than the larger of the stored last id and the highest id in use: 1500
  // and 1700 give 1701, while 10 and 5 give 11. The stored value keeps the ids of removed users
  // from being handed out again.
  struct Case {
    int lastUserId;
    std::vector<int> ids;
    int expected;
  } cases[] = {{1500, {1700, 3}, 1701}, {10, {1, 2, 3, 4, 5}, 11}, {0, {}, 1}};
  for (const Case& c : cases) {
    std::string users;
    for (const int id : c.ids) users += userXml(id, "u" + std::to_string(id));
    m_installation.writeConfig("user.xml", usersFile(c.lastUserId, users));
    kx_security security(m_installation.files());
    EXPECT_EQ(security.getNextUserID(), c.expected) << c.lastUserId;
  }
}

TEST_F(SecurityTest, UsersAreReadWithoutShowingPasswords) {
  // Two kinds of duplicate are set up, and they resolve in opposite ways: for a repeated parameter
  // name the later value 2 wins, while for a repeated user id the first user stays.
  m_installation.writeConfig(
      "user.xml",
      usersFile(2, userXml(2, "jsmith",
                           "<kxs:custom_parameters><kxs:param><kxs:paramName>a</kxs:paramName>"
                           "<kxs:paramValue>1</kxs:paramValue></kxs:param><kxs:param>"
                           "<kxs:paramName>a</kxs:paramName><kxs:paramValue>2</kxs:paramValue>"
                           "</kxs:param></kxs:custom_parameters>") +
                       userXml(2, "second")));
  m_installation.writeOptions({{"logLevel", "6"}});
  kx_security security(m_installation.files());
  ASSERT_TRUE(security.isOk()) << security.lastText();
  const kx_security_user user = security.getUserFromID(2);
  EXPECT_EQ(user.getName(), "jsmith");  // the first of two with one id stays
  EXPECT_EQ(user.getEmailAddress(), "jsmith@example.org");
  EXPECT_TRUE(user.isAccountEnabled());
  EXPECT_EQ(user.getPasswordExpiry(), 1700000000);
  EXPECT_EQ(user.getEncryptedPassword(), "x1y2");
  EXPECT_EQ(user.getCustomParameters().at("a"), "2");
  // Lookups leave a message too, with one number for a user found and another for one not found,
  // so lastNumber has to be read directly after the call it belongs to.
  EXPECT_EQ(security.lastNumber(), 0x1305);
  EXPECT_EQ(security.getUserFromID(3).getID(), -1);
  EXPECT_EQ(security.lastNumber(), 0x1306);
  // Messages are numbered from 1. None of them, including those of the lookups above, may contain
  // the stored password.
  for (int i = 1; i <= security.count(); ++i) {
    EXPECT_EQ(security.textAt(i).find("x1y2"), std::string::npos) << security.textAt(i);
  }
}

TEST_F(SecurityTest, UserWithoutAccountEnabledFailsTheLoad) {
  std::string user = userXml(5, "broken");
  const std::string element = "<kxs:accountEnabled>YES</kxs:accountEnabled>";
  // If the element's text ever changes, find returns npos and erase throws, so the test cannot
  // pass by accident with an intact user.
  user.erase(user.find(element), element.size());
  m_installation.writeConfig("user.xml", usersFile(5, userXml(4, "first") + user));
  kx_security security(m_installation.files());
  EXPECT_EQ(security.lastNumber(), kFailedToLoadSecurity);
  // Unlike a missing catalogue, a broken user makes isOk false. User 4, read before the broken
  // one, is still available.
  EXPECT_FALSE(security.isOk());
  EXPECT_TRUE(security.userExists(4));
  EXPECT_FALSE(security.userExists(5));
}

TEST_F(SecurityTest, GroupsKeepKnownMembersAndDefinedTasks) {
  writeCatalogue();
  m_installation.writeConfig("user.xml", usersFile(7, userXml(2, "a") + userXml(7, "b")));
  m_installation.writeConfig(
      "group.xml",
      groupsFile(groupXml(3, "admins", {2, 7, 99},
                          taskXml(1, 0) + taskXml(11, 11, {"50", "60"}) + taskXml(42, 0)) +
                 groupXml(1, "guests", {}, "")));
  kx_security security(m_installation.files());
  ASSERT_TRUE(security.isOk()) << security.lastText();
  // Ids come back in ascending order, although group 3 is written first.
  EXPECT_EQ(security.getAllGroupIDs(), (std::vector<int>{1, 3}));

  const kx_security_group admins = security.getGroupFromID(3);
  EXPECT_EQ(admins.getName(), "admins");
  EXPECT_EQ(admins.getUserIDs(), (std::set<int>{2, 7}));
  EXPECT_TRUE(admins.isUserInGroup(7));
  EXPECT_FALSE(admins.isUserInGroup(99));
  // For this type the values in the file, 50 and 60, are replaced by the group's actual members.
  EXPECT_EQ(admins.getPermittedTasks().getTaskFromID(11).getIntValues(), (std::vector<int>{2, 7}));
  EXPECT_TRUE(admins.getPermittedTasks().isTaskPermitted(1));
  EXPECT_FALSE(admins.getPermittedTasks().hasTask(42));  // not in the catalogue

  // An unknown id gives an empty group with id -1.
  const kx_security_group none = security.getGroupFromID(8);
  EXPECT_EQ(none.getID(), -1);
  EXPECT_FALSE(none.isUserInGroup(2));
}

TEST_F(SecurityTest, GroupCopiesRefreshMemberTasks) {
  kx_security_group group;
  kx_security_tasks tasks;
  // The task is set while the group has no members and carries no values. The copy made after
  // addUser must list member 4 in it.
  tasks.addTask(kx_security_task(11, kx_security_task::kGroupMembers));
  group.setPermittedTasks(tasks);
  EXPECT_TRUE(group.addUser(4));
  // A user already in the group and a negative id are both refused.
  EXPECT_FALSE(group.addUser(4));
  EXPECT_FALSE(group.addUser(-2));
  const kx_security_group copy = group;
  EXPECT_EQ(copy.getPermittedTasks().getTaskFromID(11).getIntValues(), std::vector<int>{4});
}

}  // namespace
}  // namespace tessolin
