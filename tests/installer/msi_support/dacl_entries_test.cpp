/*
 * Checks that access entries written in Windows terms end up in the POSIX access lists of a real
 * folder. The first test maps masks to permission bits without a session. The others fill a
 * DaclEntries list, apply it inside a session action and read the folder's lists back as text. The
 * session fixture maps SIDs to local accounts, so entries by name and by SID can reach the same
 * group.
 */
#include "installer/msi_support/dacl_entries.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/acl.h>

#include <filesystem>

#include "installer/msi_support/msi_error.h"
#include "session_test_fixture.h"
#include "support/access_list_text.h"
#include "support/temp_dir.h"

namespace msiu::test {
namespace {

TEST(DaclEntries, AccessMasksBecomePosixBits) {
  struct Case {
    std::uint32_t mask;
    unsigned bits;
  };
  // Bits add up from read 4, write 2 and execute 1, so 5 is r-x and 7 is rwx. The last mask has no
  // counterpart among the three and must give 0, not an error.
  for (const Case& c : {Case{kAccessReadExecute, 5}, Case{kAccessFullControl, 7},
                        Case{0x80000000, 4}, Case{0x10000000, 7}, Case{0x00000002, 2},
                        Case{0x00000020, 1}, Case{0x000D0000, 0}}) {
    EXPECT_EQ(PosixPermissionsOf(c.mask), c.bits) << std::hex << c.mask;
  }
}

class ApplyDacl : public SessionTest {
 protected:
  void SetUp() override {
    // The third SID maps to an account name that should not exist on the machine, so a SID can be
    // found in the fixture and still fail to resolve.
    Open("[Properties]\nA=1\n[Accounts]\nS-1-5-32-545=daemon\nS-1-5-32-544=root\n"
         "S-1-5-32-546=nobody-kx\n");
    if (getgrnam("daemon") == nullptr) GTEST_SKIP() << "no group daemon";
    std::filesystem::create_directory(m_dir / "top");
    // A folder without default entries yields an empty list here, not null, so null means that the
    // query itself failed. A skip in SetUp also keeps the test body from running.
    acl_t probe = acl_get_file((m_dir / "top").c_str(), ACL_TYPE_DEFAULT);
    if (probe == nullptr) GTEST_SKIP() << "the temporary folder keeps no access lists";
    acl_free(probe);
  }
  std::string Top() const { return (m_dir / "top").string(); }
  // The text of the error the grant throws inside an action, "" for none.
  std::u16string Apply(const std::string& path, const DaclEntries& entries) {
    std::u16string text;
    EXPECT_EQ(Run(u"TestAction",
                  [&] {
                    // The error is caught inside the action body, so the action ends with success
                    // even when the grant fails, and the failure tests can compare the plain text.
                    try {
                      ApplyDaclEntries(Utf16(path), SE_FILE_OBJECT, entries, true);
                    } catch (const MSIError& error) {
                      text = error.GetText();
                    }
                  }),
              kActionSucceeded);
    return text;
  }
  korvex::test::TempDir m_dir;
};

TEST_F(ApplyDacl, ReadExecuteAndFullControlGoIntoBothLists) {
  DaclEntries entries;
  // Inheritance by files and subfolders is expressed on a POSIX folder by its default list, so the
  // group must show up in both the access list and the default list.
  entries.AddByName(u"daemon", kAccessReadExecute, GRANT_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  EXPECT_EQ(Apply(Top(), entries), u"");
  EXPECT_NE(korvex::test::accessListText(Top()).find("group:daemon:r-x\n"), std::string::npos);
  EXPECT_NE(korvex::test::accessListText(Top(), true).find("group:daemon:r-x\n"), std::string::npos);

  entries.Clear();
  entries.AddBySid(u"S-1-5-32-545", kAccessFullControl, GRANT_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT);
  EXPECT_EQ(Apply(Top(), entries), u"");
  EXPECT_NE(korvex::test::accessListText(Top()).find("group:daemon:rwx\n"), std::string::npos);
  // Giving one group rwx must not widen what everyone else gets, so the entry for others still
  // reads r-x.
  EXPECT_NE(korvex::test::accessListText(Top()).find("other::r-x\n"), std::string::npos);
}

TEST_F(ApplyDacl, TwoSidsAddedInARowBothApply) {
  DaclEntries entries;
  entries.AddBySid(u"S-1-5-32-545", kAccessReadExecute, GRANT_ACCESS, 0);
  entries.AddBySid(u"S-1-5-32-544", kAccessFullControl, GRANT_ACCESS, 0);
  EXPECT_EQ(Apply(Top(), entries), u"");
  const std::string text = korvex::test::accessListText(Top());
  EXPECT_NE(text.find("group:daemon:r-x\n"), std::string::npos) << text;
  EXPECT_NE(text.find("group:root:rwx\n"), std::string::npos) << text;
}

TEST_F(ApplyDacl, FailuresNameThePath) {
  DaclEntries entries;
  entries.AddByName(u"daemon", kAccessFullControl, GRANT_ACCESS, 3);
  const std::string missing = (m_dir / "none").string();
  EXPECT_EQ(Apply(missing, entries), u"Failed to retrieve DACL for: " + Utf16(missing));

  // Three accounts that cannot be resolved: an unknown name, a SID mapped to a missing account and
  // a SID that the fixture does not list. The path exists, so the text differs from the one for a
  // missing path. The plus signs turn the lambdas into plain function pointers, which gives the
  // braced list one element type.
  for (const auto add : {+[](DaclEntries& e) { e.AddByName(u"no-such-account-kx", 7, 1, 3); },
                         +[](DaclEntries& e) { e.AddBySid(u"S-1-5-32-546", 7, 1, 3); },
                         +[](DaclEntries& e) { e.AddBySid(u"S-1-5-32-547", 7, 1, 3); }}) {
    entries.Clear();
    add(entries);
    EXPECT_EQ(Apply(Top(), entries), u"Failed to set entries in DACL for: " + Utf16(Top()));
  }
  // Every failing entry asked for inheritance, so an empty default list shows that nothing was
  // written before the error.
  EXPECT_EQ(korvex::test::accessListText(Top(), true), "");
}

}  // namespace
}  // namespace msiu::test
