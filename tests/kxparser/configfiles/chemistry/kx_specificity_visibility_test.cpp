/*
 * These tests check how visibility files change the hidden, long-list, error-tolerant and private
 * settings of a Unimod configuration. The fixture builds three modifications in memory and writes
 * small XML files into a temporary directory next to a copy of the schema. A
 * kx_specificity_visibility built over the configuration, or one of the two apply calls, then
 * reads the base file and the group files. The outcome is mostly read back from the configuration
 * itself, because the settings are written into its modifications and specificities. Files have to
 * be in place before the object is built.
 */
#include "kxparser/configfiles/chemistry/kx_specificity_visibility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

// One row for addModification. The classification matters as well as the hidden flag: the "AA
// substitution" row is added with hidden false and is still expected to end up hidden.
struct SpecificityCase {
  const char* site;
  const char* position;
  const char* classification;
  bool hidden;
};

// One visibility entry as it appears in a file.
struct FileEntry {
  // Rows are filled by position in braces, so the order of the three flags is part of every call
  // that writes a file.
  std::string site;
  std::string position;  // "-": no position element
  // The inverse of isHidden: an entry with false here makes the specificity hidden, one with true
  // makes it shown.
  bool shortList;
  bool longList;
  bool errorTolerant;
};

// The two answers are not a matching pair, so the list flags in the files mix boolean spellings.
// The isPrivate arguments of the tests add 1, 0, true and no.
std::string yesNo(bool value) { return value ? "yes" : "false"; }

// A null isPrivate leaves its element out, which the schema refuses. An empty specs still writes
// the empty specificities element, and that one is needed: readFile fails on a modification
// without it. Values go in unescaped, so a title or site must not contain markup characters.
std::string modificationXml(const std::string& title, const char* isPrivate,
                            const std::vector<FileEntry>& specs) {
  std::string xml = "<kxv:modification><kxv:title>" + title + "</kxv:title>";
  if (isPrivate != nullptr) xml += std::string("<kxv:isPrivate>") + isPrivate + "</kxv:isPrivate>";
  xml += "<kxv:specificities>";
  for (const auto& s : specs) {
    xml += "<kxv:specificity><kxv:site>" + s.site + "</kxv:site>";
    // The dash is needed as a marker because an empty string would still write a position element,
    // only an empty one.
    if (s.position != "-") xml += "<kxv:position>" + s.position + "</kxv:position>";
    xml += "<kxv:showInShortList>" + yesNo(s.shortList) + "</kxv:showInShortList>";
    xml += "<kxv:showInLongList>" + yesNo(s.longList) + "</kxv:showInLongList>";
    xml += "<kxv:useInErrorTolerant>" + yesNo(s.errorTolerant) + "</kxv:useInErrorTolerant>";
    xml += "</kxv:specificity>";
  }
  return xml + "</kxv:specificities></kxv:modification>";
}

// Holds one configuration with known indexes and the directory its visibility files live in. The
// tests look specificities up by index, so the order in SetUpModifications is part of what they
// expect.
class SpecificityVisibilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // copy_file does not create directories, so this has to come before the copy.
    std::filesystem::create_directories(m_dir / "unimod");
    // The schema the installation ships, beside the files as there.
    std::filesystem::copy_file(korvex::test::testDataDir().parent_path().parent_path() /
                                   "config/unimod/specificity_visibility_1_0.xsd",
                               m_dir / "unimod" / "specificity_visibility_1_0.xsd");
    SetUpModifications();
  }

  // Separate from SetUp so that a test can rebuild the configuration without copying the schema a
  // second time.
  void SetUpModifications() {
    // No unimod.xml is written or read here. The name is needed because the visibility base is
    // derived from it: m_dir/unimod.xml gives m_dir/unimod/specificity_visibility.
    m_unimod.setFileName((m_dir / "unimod.xml").c_str());
    // Oxidation becomes index 0, with M as specificity 0 (shown) and W as specificity 1 (hidden).
    // Secret becomes index 1 and Ala->Gly index 2.
    addModification("Oxidation", {{"M", "Anywhere", "Post-translational", false},
                                  {"W", "Anywhere", "Post-translational", true}});
    addModification("Secret", {{"K", "Anywhere", "Chemical derivative", false}});
    addModification("Ala->Gly", {{"A", "Anywhere", "AA substitution", false}});
  }

  void addModification(const std::string& title, const std::vector<SpecificityCase>& specs) {
    kx_umod_modification modification;
    modification.setTitle(title);
    for (const auto& s : specs) {
      kx_umod_specificity specificity;
      specificity.setSite(s.site);
      specificity.setPosition(s.position);
      specificity.setClassification(s.classification);
      specificity.setHidden(s.hidden);
      modification.appendSpecificity(specificity);
    }
    m_unimod.appendModification(modification);
  }

  // Asks the configuration on each call, so it is useful only after setFileName has been called on
  // the current m_unimod.
  std::string base() const { return m_unimod.getSpecificityVisibilityBase(); }

  // suffix: "" for the base file, else the group id.
  void writeVisibility(const std::string& suffix, const std::string& modifications) {
    // An empty suffix gives specificity_visibility.conf, and "5" gives
    // specificity_visibility.5.conf. These are the names the class reports through getFileNames.
    const std::string name = suffix.empty() ? base() + ".conf" : base() + "." + suffix + ".conf";
    korvex::test::writeFile(
        name,
        "<?xml version='1.0'?>\n"
        "<kxv:specificity_visibility "
        "xmlns:kxv='http://www.korvex.org/xmlns/schema/specificity_visibility_1_0'>"
        "<kxv:modifications>" +
            modifications + "</kxv:modifications></kxv:specificity_visibility>");
  }

  // The base file makes Secret private and hides Oxidation on M.
  void writePrivateBase() {
    // W is listed as shown, the reverse of the hidden flag it got in SetUpModifications, and M
    // also loses error-tolerant use. A test can therefore tell from either site whether the base
    // file was applied.
    writeVisibility("", modificationXml("Secret", "1", {{"K", "Anywhere", true, true, true}}) +
                            modificationXml("Oxidation", "no",
                                            {{"M", "Anywhere", false, true, false},
                                             {"W", "Anywhere", true, true, true}}));
  }

  // The title must exist, as the result of the lookup is used without a check. After Secret has
  // been dropped it can no longer be asked for here.
  kx_umod_specificity* specificityOf(const char* title, int index) {
    return m_unimod.getModificationByName(title)->getSpecificity(index);
  }

  korvex::test::TempDir m_dir;
  // Visibility is written into this object, so a second kx_specificity_visibility in one test
  // starts from the flags the first one left.
  kx_umod_configfile m_unimod;
};

// The directory part of the file name is kept as written, backslashes included, and
// "/unimod/specificity_visibility" is added. A bare file name has an empty directory part, so its
// result begins with the slash.
TEST_F(SpecificityVisibilityTest, BaseNameFollowsTheUnimodDirectory) {
  kx_umod_configfile config;
  config.setFileName("../config/unimod.xml");
  EXPECT_EQ(config.getSpecificityVisibilityBase(), "../config/unimod/specificity_visibility");
  config.setFileName("unimod.xml");
  EXPECT_EQ(config.getSpecificityVisibilityBase(), "/unimod/specificity_visibility");
  config.setFileName("c:\\korvex\\config\\unimod.xml");
  EXPECT_EQ(config.getSpecificityVisibilityBase(),
            "c:\\korvex\\config/unimod/specificity_visibility");
}

TEST_F(SpecificityVisibilityTest, WithoutBaseFileTheUnimodValuesStand) {
  // Neither the base file nor one for group 7 exists, and that is no failure: the three
  // modifications stay.
  m_unimod.applySpecificityVisibility({7});
  EXPECT_EQ(m_unimod.getNumberOfModifications(), 3);
  const kx_umod_specificity* substitution = specificityOf("Ala->Gly", 0);
  // Nothing but the classification sets this one apart. It leaves the short and the long list but
  // stays available to error-tolerant use.
  EXPECT_TRUE(substitution->isHidden());
  EXPECT_FALSE(substitution->getShowInLongList());
  EXPECT_TRUE(substitution->getUseInErrorTolerant());
  EXPECT_FALSE(specificityOf("Oxidation", 0)->isHidden());
  EXPECT_TRUE(specificityOf("Oxidation", 1)->isHidden());
  // Hidden concerns the short list alone; a hidden specificity can still be in the long list.
  EXPECT_TRUE(specificityOf("Oxidation", 1)->getShowInLongList());
}

struct UserCase {
  // Becomes part of the test name, where GoogleTest accepts no blanks or punctuation.
  const char* name;
  std::vector<int> groupIds;  // used when session is false
  bool session;
  // Filled as the security switch, the user id, and pairs of a group id and a flag. A pair whose
  // flag is false does not count: OrdinaryUser lists group 2 that way and still loses Secret.
  kx_visibility_user user;
  bool dropped;
};

class PrivateModificationTest : public SpecificityVisibilityTest,
                                public ::testing::WithParamInterface<UserCase> {};

// Being private removes a modification from the list for ordinary users, while hiding a
// specificity applies to everyone. Both ways of naming the user, by group ids or by session, must
// give the same result.
TEST_P(PrivateModificationTest, DroppedOnlyForOrdinaryUsers) {
  writePrivateBase();
  const UserCase& c = GetParam();
  if (c.session) {
    m_unimod.applyUserSpecificityVisibility(c.user);
  } else {
    m_unimod.applySpecificityVisibility(c.groupIds);
  }
  EXPECT_EQ(m_unimod.getModificationByName("Secret") == nullptr, c.dropped);
  // Without Secret at index 1, two modifications are left and Ala->Gly moves from index 2 to 1.
  EXPECT_EQ(m_unimod.getNumberOfModifications(), c.dropped ? 2 : 3);
  // The title index follows the shortened list.
  EXPECT_EQ(m_unimod.getModificationIndexByName("Ala->Gly"), c.dropped ? 1 : 2);
  // Expected in the administrator cases too: the entry for M applies whether or not Secret is
  // kept.
  EXPECT_TRUE(specificityOf("Oxidation", 0)->isHidden());
  EXPECT_FALSE(specificityOf("Oxidation", 0)->getUseInErrorTolerant());
}

// Secret is kept by any one of these: group 2 among the groups, user id 2 or 3, an empty group
// list, or security switched off. Group 5 alone is an ordinary group.
INSTANTIATE_TEST_SUITE_P(
    Users, PrivateModificationTest,
    ::testing::Values(UserCase{"OrdinaryGroup", {5}, false, {}, true},
                      UserCase{"AdministratorsGroup", {5, 2}, false, {}, false},
                      UserCase{"EmptyGroupList", {}, false, {}, false},
                      UserCase{"OrdinaryUser", {}, true, {true, 10, {{2, false}, {5, true}}}, true},
                      UserCase{"UserInGroup2", {}, true, {true, 10, {{2, true}, {5, true}}}, false},
                      UserCase{"UserId2", {}, true, {true, 2, {}}, false},
                      UserCase{"UserId3", {}, true, {true, 3, {}}, false},
                      UserCase{"SecurityOff", {}, true, {false, 10, {{5, true}}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpecificityVisibilityTest, GroupFilesReplaceTheBaseAndCombine) {
  writePrivateBase();
  // isPrivate: AND over the groups; list flags: OR over the groups.
  writeVisibility("5",
                  modificationXml("Secret", "true", {}) +
                      modificationXml("Oxidation", "0", {{"M", "Anywhere", true, false, false}}));
  writeVisibility("6",
                  modificationXml("Secret", "false", {}) +
                      modificationXml("Oxidation", "0", {{"M", "Anywhere", false, false, true}}));
  // For M, groups 5 and 6 give short list true or false = shown, long list false or false = off,
  // error tolerant false or true = on. The base has the long list on for M, so its off result
  // shows that group values replace the base instead of joining it.
  kx_specificity_visibility both(m_unimod, base(), std::vector<int>{5, 6});
  EXPECT_TRUE(both.hidesPrivateModifications());
  const kx_umod_modification* secret = m_unimod.getModificationByName("Secret");
  // True and false give false for these groups, while the default still carries the base file's
  // value. The two are kept apart.
  EXPECT_FALSE(secret->isPrivateForUser());
  EXPECT_TRUE(secret->isPrivateByDefault());
  EXPECT_FALSE(specificityOf("Oxidation", 0)->isHidden());
  EXPECT_FALSE(specificityOf("Oxidation", 0)->getShowInLongList());
  EXPECT_TRUE(specificityOf("Oxidation", 0)->getUseInErrorTolerant());

  kx_specificity_visibility one(m_unimod, base(), std::vector<int>{5});
  // Secret is private for this user and can still be found: building the object sets flags and
  // leaves the list at its full length.
  EXPECT_TRUE(m_unimod.getModificationByName("Secret")->isPrivateForUser());
  EXPECT_FALSE(specificityOf("Oxidation", 0)->isHidden());
  EXPECT_FALSE(specificityOf("Oxidation", 0)->getUseInErrorTolerant());

  // A group that hides what the base file shows.
  writeVisibility("7", modificationXml("Oxidation", "0", {{"W", "Anywhere", false, true, true}}));
  kx_specificity_visibility hiding(m_unimod, base(), std::vector<int>{7});
  // The base shows W, so a group file can take away as well as add.
  EXPECT_TRUE(specificityOf("Oxidation", 1)->isHidden());
  writeVisibility("8", modificationXml("Oxidation", "0", {{"W", "Anywhere", true, true, true}}));
  kx_specificity_visibility shownAgain(m_unimod, base(), std::vector<int>{7, 8});
  // Group 7 says false and group 8 says true, and one group that shows the site is enough.
  EXPECT_FALSE(specificityOf("Oxidation", 1)->isHidden());
}

// Entries with the same title in one file follow the same rules as several groups. Secret on K has
// short list false or true = shown and long list false or false = off; yes and yes stays private,
// while yes and no for Oxidation does not.
TEST_F(SpecificityVisibilityTest, RepeatedEntriesInOneFileCombine) {
  writeVisibility(
      "", modificationXml("Secret", "yes", {{"K", "Anywhere", false, false, false}}) +
              modificationXml("Secret", "yes", {{"K", "Anywhere", true, false, false}}) +
              modificationXml("Oxidation", "yes", {}) + modificationXml("Oxidation", "no", {}));
  kx_specificity_visibility visibility(m_unimod, base(), std::vector<int>{});
  EXPECT_TRUE(m_unimod.getModificationByName("Secret")->isPrivateByDefault());
  EXPECT_FALSE(specificityOf("Secret", 0)->isHidden());
  EXPECT_FALSE(specificityOf("Secret", 0)->getShowInLongList());
  EXPECT_FALSE(m_unimod.getModificationByName("Oxidation")->isPrivateByDefault());
}

TEST_F(SpecificityVisibilityTest, FindSpecificityMatchesPositionsOnlyWhenBothGiven) {
  kx_visibility_modification entry;
  // With true as the last argument a miss adds an entry. The second call has another position, so
  // it adds index 1 instead of returning index 0.
  entry.findSpecificity("M", "Anywhere", true);
  entry.findSpecificity("M", "Protein N-term", true);
  struct Case {
    const char* site;
    const char* position;
    int index;  // -1: none
  };
  for (const Case& c : {Case{"M", "", 0}, Case{"M", "Protein N-term", 1}, Case{"M", "Anywhere", 0},
                        Case{"M", "Any C-term", -1}, Case{"K", "", -1}}) {
    const kx_visibility_specificity* found = entry.findSpecificity(c.site, c.position, false);
    // The entries lie in one vector, so the distance from its start is the index of the match.
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - entry.specificities.data()), c.index)
        << c.site << " " << c.position;
  }
  // Two of the searches above missed, and with false as the last argument a miss adds nothing.
  EXPECT_EQ(entry.specificities.size(), 2U);
  // A new one starts from the pattern: long list and error tolerant on.
  const kx_visibility_specificity* added = entry.findSpecificity("K", "", true);
  EXPECT_FALSE(added->showInShortList);
  EXPECT_TRUE(added->showInLongList);
  EXPECT_TRUE(added->useInErrorTolerant);
}

// The entry names W without a position and still reaches the W specificity at "Anywhere". Both
// values change from the fixture's: hidden becomes false and the long list goes off.
TEST_F(SpecificityVisibilityTest, PositionlessEntryAppliesToTheFirstSiteMatch) {
  writeVisibility("", modificationXml("Oxidation", "no", {{"W", "-", true, false, false}}));
  kx_specificity_visibility visibility(m_unimod, base(), std::vector<int>{});
  EXPECT_FALSE(specificityOf("Oxidation", 1)->isHidden());
  EXPECT_FALSE(specificityOf("Oxidation", 1)->getShowInLongList());
}

TEST_F(SpecificityVisibilityTest, UnknownTitleIsKeptButNotApplied) {
  writeVisibility("", modificationXml("Nowhere", "yes", {{"C", "Anywhere", true, true, true}}));
  kx_specificity_visibility visibility(m_unimod, base(), std::vector<int>{9});
  // Three entries stand for the configuration's own modifications and the unknown title comes
  // after them. The check stops the test here because back() needs a non-empty list.
  ASSERT_EQ(visibility.getModifications().size(), 4U);
  EXPECT_EQ(visibility.getModifications().back().title, "Nowhere");
  EXPECT_EQ(m_unimod.getNumberOfModifications(), 3);
  // The base name comes first. The file of group 9 was not written, yet its name is listed.
  EXPECT_EQ(visibility.getFileNames(),
            (std::vector<std::string>{base() + ".conf", base() + ".9.conf"}));
}

// Whichever file is refused, no file's settings apply and the object says it
// is not loaded, with the reader's message.
TEST_F(SpecificityVisibilityTest, AFileAgainstTheSchemaLeavesVisibilityNotLoaded) {
  // The null leaves isPrivate out, which is what the schema refuses.
  const std::string badEntry = modificationXml("Oxidation", nullptr, {});
  const struct {
    const char* name;
    std::string base;   // "": a good base file
    std::string group;  // "": a good group-5 file
  } cases[] = {
      {"no isPrivate in the base file", badEntry, ""},
      {"no isPrivate in a group file", "", badEntry},
      {"base file not well-formed", "<not-xml", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The next case needs untouched flags. The new object has no file name, so SetUpModifications
    // must run before base() is used again.
    m_unimod = kx_umod_configfile();
    SetUpModifications();
    writePrivateBase();
    // The valid private entry for Secret stands before the bad one, so the later check on Secret
    // shows that nothing from the start of a refused file is kept.
    if (!c.base.empty()) writeVisibility("", modificationXml("Secret", "yes", {}) + c.base);
    // Written directly, without the root element that writeVisibility would put around it.
    if (c.base == "<not-xml") korvex::test::writeFile(base() + ".conf", c.base);
    // The good group file shows W. When the base file is refused, W must stay hidden, so this file
    // may not apply either.
    writeVisibility("5", c.group.empty() ? modificationXml("Oxidation", "0",
                                                           {{"W", "Anywhere", true, true, true}})
                                         : c.group);
    kx_specificity_visibility visibility(m_unimod, base(), std::vector<int>{5});
    EXPECT_FALSE(visibility.isLoaded());
    EXPECT_FALSE(visibility.hidesPrivateModifications());
    ASSERT_FALSE(visibility.errs().isOk());
    // 2049 is 0x801, the number used for failures of the XML library.
    EXPECT_EQ(visibility.errs().numberAt(1), 2049);
    EXPECT_FALSE(m_unimod.getModificationByName("Secret")->isPrivateByDefault());
    EXPECT_TRUE(specificityOf("Oxidation", 1)->isHidden());
    EXPECT_FALSE(specificityOf("Oxidation", 0)->isHidden());
  }
}

// The files themselves are well-formed. Without the schema there is nothing to check them against,
// so they are not applied, and the message names the file concerned.
TEST_F(SpecificityVisibilityTest, WithoutTheSchemaNothingIsLoaded) {
  std::filesystem::remove(m_dir / "unimod" / "specificity_visibility_1_0.xsd");
  writePrivateBase();
  kx_specificity_visibility visibility(m_unimod, base(), std::vector<int>{});
  EXPECT_FALSE(visibility.isLoaded());
  ASSERT_FALSE(visibility.errs().isOk());
  EXPECT_NE(visibility.errs().textAt(1).find(base() + ".conf"), std::string::npos)
      << visibility.errs().textAt(1);
  EXPECT_NE(m_unimod.getModificationByName("Secret"), nullptr);
  EXPECT_FALSE(m_unimod.getModificationByName("Secret")->isPrivateByDefault());
}

TEST_F(SpecificityVisibilityTest, TheShippedSchemaAcceptsAFullFile) {
  writePrivateBase();
  // Group 7 has no file, which must count neither as an error nor as not loaded.
  kx_specificity_visibility visibility(m_unimod, base(), std::vector<int>{7});
  EXPECT_TRUE(visibility.isLoaded());
  EXPECT_TRUE(visibility.errs().isOk()) << visibility.errs().lastText();
  EXPECT_TRUE(visibility.hidesPrivateModifications());
}

TEST_F(SpecificityVisibilityTest, ReadFileOutcomes) {
  // Built while no files exist, so the outcomes below come from the direct readFile calls.
  kx_specificity_visibility visibility(m_unimod, base(), std::vector<int>{});
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool complete;
  };
  // Kept in a variable because the case below stores a pointer into its text.
  const std::string ok = modificationXml("Oxidation", "no", {});
  for (const Case& c :
       {Case{"absent", nullptr, true}, Case{"good", ok.c_str(), true},
        Case{"noSpecificities",
             "<kxv:modification><kxv:title>X</kxv:title><kxv:isPrivate>1</kxv:isPrivate>"
             "</kxv:modification>",
             false}}) {
    const std::string name = c.name;
    if (c.content != nullptr) writeVisibility(name, c.content);
    // An absent file counts as complete, since visibility files are optional. False is for a file
    // that exists and cannot be used.
    EXPECT_EQ(visibility.readFile(base() + "." + name + ".conf"), c.complete) << c.name;
  }
  // The namespace is the right one, so the root element's name alone makes the file unusable.
  korvex::test::writeFile(base() + ".wrongroot.conf",
                          "<kxv:other xmlns:kxv='http://www.korvex.org/xmlns/schema/"
                          "specificity_visibility_1_0'/>");
  EXPECT_FALSE(visibility.readFile(base() + ".wrongroot.conf"));
}

}  // namespace
}  // namespace tessolin
