/*
 * Checks that the user of a session decides which modifications and specificities of a Unimod
 * configuration can be seen. visibilityUserOf() turns a session into a user id, the security state
 * and a list of groups; applySessionSpecificityVisibility() then changes the given configuration
 * in place by the settings files beside it. The fixture supplies users, groups, sessions, a base
 * settings file and one for group 5. Each visibility test builds a new configuration, applies a
 * session and looks at what is left.
 */
#include "kxparser/security/kx_session_visibility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/security/kx_security.h"
#include "kxparser/security/kx_session.h"
#include "kxparser/security/security_installation.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

using korvex::test::groupsFile;
using korvex::test::groupXml;
using korvex::test::SecurityInstallation;
using korvex::test::usersFile;
using korvex::test::userXml;

// These ids go into user.xml, group.xml and the session files alike. They have to agree there, or
// the membership of a session's user is not found.
constexpr int kInGroup5 = 10;
constexpr int kInNoListedGroup = 11;

// One modification entry of a visibility file with one specificity.
std::string visibilityEntry(const std::string& title, bool isPrivate, const std::string& site,
                            bool shortList) {
  // The private flag is written as yes or no, the list flags as 1 or 0. The title and site are
  // inserted without escaping, so they must not contain characters that are special in XML.
  return "<kxv:modification><kxv:title>" + title + "</kxv:title><kxv:isPrivate>" +
         (isPrivate ? "yes" : "no") + "</kxv:isPrivate><kxv:specificities><kxv:specificity>" +
         "<kxv:site>" + site + "</kxv:site><kxv:showInShortList>" + (shortList ? "1" : "0") +
         "</kxv:showInShortList><kxv:showInLongList>1</kxv:showInLongList>"
         "<kxv:useInErrorTolerant>1</kxv:useInErrorTolerant></kxv:specificity>"
         "</kxv:specificities></kxv:modification>";
}

std::string visibilityFile(const std::string& entries) {
  return "<?xml version='1.0'?>\n<kxv:specificity_visibility "
         "xmlns:kxv='http://www.korvex.org/xmlns/schema/specificity_visibility_1_0'>"
         "<kxv:modifications>" +
         entries + "</kxv:modifications></kxv:specificity_visibility>";
}

// An installation with security on, user 10 in group 5 (group 6 empty),
// user 11 in no group, and visibility settings beside its Unimod file: the
// base file makes "Secret" private and hides Oxidation on W from the short
// list; the group-5 file makes "Secret" public and shows W.
class SessionVisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_installation.writeOptions({{"securityEnabled", "true"}});
    m_installation.writeConfig(
        "user.xml",
        usersFile(kInNoListedGroup, userXml(kInGroup5, "a") + userXml(kInNoListedGroup, "b")));
    // Group 6 has no members, so the user's list has an entry with false beside the one with true.
    m_installation.writeConfig(
        "group.xml", groupsFile(groupXml(5, "five", {kInGroup5}, "") + groupXml(6, "six", {}, "")));
    m_installation.writeUserSession("in-group-5", kInGroup5, 1);
    m_installation.writeUserSession("in-no-group", kInNoListedGroup, 1);

    // The settings are read from a unimod folder beside the configuration file. The schema is
    // copied there from the config folder that lies two levels above the test data.
    const std::filesystem::path unimodDir = m_installation.path("config/unimod");
    std::filesystem::create_directories(unimodDir);
    std::filesystem::copy_file(korvex::test::testDataDir().parent_path().parent_path() /
                                   "config/unimod/specificity_visibility_1_0.xsd",
                               unimodDir / "specificity_visibility_1_0.xsd");
    korvex::test::writeFile(unimodDir / "specificity_visibility.conf",
                            visibilityFile(visibilityEntry("Secret", true, "K", true) +
                                           visibilityEntry("Oxidation", false, "W", false)));
    // The number in the file name is the group id. This file repeats both entries of the base file
    // with the opposite settings, so each result tells which file had the last word.
    korvex::test::writeFile(unimodDir / "specificity_visibility.5.conf",
                            visibilityFile(visibilityEntry("Secret", false, "K", true) +
                                           visibilityEntry("Oxidation", false, "W", true)));
  }

  // A Unimod configuration beside the settings, with Oxidation (M, W) and
  // Secret (K).
  std::unique_ptr<kx_umod_configfile> unimod() const {
    // The XML file itself is not written here. Its name gives the folder beside which the settings
    // are looked up, and the modifications are added in memory.
    auto config = std::make_unique<kx_umod_configfile>();
    config->setFileName(m_installation.path("config/unimod.xml").c_str());
    // The order of the sites matters: the tests ask for specificity 1 of Oxidation, counted from
    // 0, and mean W.
    const struct {
      const char* title;
      std::vector<const char*> sites;
    } modifications[] = {{"Oxidation", {"M", "W"}}, {"Secret", {"K"}}};
    for (const auto& m : modifications) {
      kx_umod_modification modification;
      modification.setTitle(m.title);
      for (const char* site : m.sites) {
        kx_umod_specificity specificity;
        specificity.setSite(site);
        specificity.setPosition("Anywhere");
        specificity.setClassification("Post-translational");
        modification.appendSpecificity(specificity);
      }
      config->appendModification(modification);
    }
    return config;
  }

  std::unique_ptr<kx_session> session(const std::string& id) const {
    auto opened = std::make_unique<kx_session>(id, m_installation.environment());
    // A failed load is recorded here, but the object is still returned, since a fatal assertion
    // cannot be used in a function that returns a value.
    EXPECT_TRUE(opened->isOk()) << opened->lastText();
    return opened;
  }

  SecurityInstallation m_installation;
};

// Both groups of the file appear in the list, each paired with whether the user belongs to it. A
// user in no group therefore gets two entries with false, not an empty list.
TEST_F(SessionVisibilityTest, TheUsersGroupsComeFromTheSecurityFiles) {
  const auto member = session("in-group-5");
  const kx_visibility_user user = visibilityUserOf(*member);
  EXPECT_TRUE(user.securityEnabled);
  EXPECT_EQ(user.userId, kInGroup5);
  EXPECT_EQ(user.groups, (std::vector<std::pair<int, bool>>{{5, true}, {6, false}}));
  EXPECT_EQ(visibilityUserOf(*session("in-no-group")).groups,
            (std::vector<std::pair<int, bool>>{{5, false}, {6, false}}));
}

// The group's settings win over the base file: "Secret" becomes public and stays, and W is shown
// again. The null check comes first because a modification that remained private would not be
// found by name.
TEST_F(SessionVisibilityTest, AUserInGroup5GetsTheGroup5File) {
  const auto config = unimod();
  applySessionSpecificityVisibility(*config, *session("in-group-5"));
  ASSERT_NE(config->getModificationByName("Secret"), nullptr);
  EXPECT_FALSE(config->getModificationByName("Secret")->isPrivateForUser());
  EXPECT_FALSE(config->getModificationByName("Oxidation")->getSpecificity(1)->isHidden());
}

// The two settings act differently. A private modification can no longer be found and is not
// counted, so two become one, while a hidden specificity keeps its place and is only marked.
TEST_F(SessionVisibilityTest, AUserInNoListedGroupGetsTheBaseFileOnly) {
  const auto config = unimod();
  applySessionSpecificityVisibility(*config, *session("in-no-group"));
  EXPECT_EQ(config->getModificationByName("Secret"), nullptr);
  EXPECT_EQ(config->getNumberOfModifications(), 1);
  EXPECT_TRUE(config->getModificationByName("Oxidation")->getSpecificity(1)->isHidden());
}

// The session still opens with a broken group.xml, but its group list is empty, although the
// fixture put this user in group 5. Without a known group the base file alone applies, so the
// failure hides "Secret" and does not reveal it.
TEST_F(SessionVisibilityTest, UnreadableGroupsLeaveTheBaseFileInForce) {
  m_installation.writeConfig("group.xml", "<not-xml");
  const auto member = session("in-group-5");
  EXPECT_TRUE(visibilityUserOf(*member).groups.empty());
  const auto config = unimod();
  applySessionSpecificityVisibility(*config, *member);
  EXPECT_EQ(config->getModificationByName("Secret"), nullptr);
}

}  // namespace
}  // namespace tessolin
