/*
 * Runs installer actions against a simulated session and checks their effect on files, features
 * and the action log. The fixture writes two data files, then opens a session whose Binary table
 * points at them. Each test passes a lambda to Run, which gives 0 when it succeeds and
 * kActionFailed when an MSIError ends it. The reason for a failure is then read from the last
 * action line of the log.
 */
#include "installer/msi_support/installer_actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "installer/msi_support/binary_stream.h"
#include "installer/msi_support/session_test_fixture.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace msiu::test {
namespace {

namespace fs = std::filesystem;
using korvex::test::TempDir;

class InstallerActions : public SessionTest {
 protected:
  void SetUp() override {
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the session text naming them is opened.
    std::ofstream(m_dir / "full.bin", std::ios::binary) << std::string(131072, 'k');
    std::ofstream(m_dir / "empty.bin", std::ios::binary);
    Open("[Properties]\n"
         "ProductCode={0C0FFEE0-0000-4000-8000-000000000001}\n"
         "[Features]\nWeb=2 3\nDocs=3 -1\n"
         "[DialogResults]\nShowsOk=0\nSkipsRest=234\nCancels=1602\nFails=1603\nSuspends=1604\n"
         "[Table:Feature]\nFeature*\tTitle\nWeb\tWeb server\nDocs\tHelp\nAlwaysReinstall\t\n"
         "[Table:Binary]\nName*\tData\n"
         "full\t" + (m_dir / "full.bin").string() + "\n"
         "empty\t" + (m_dir / "empty.bin").string() + "\n");
  }
  FeatureSet Remove(const std::string& value) {
    FeatureSet features;
    // An empty value sets nothing, so REMOVE keeps what it already held. The test of an empty
    // REMOVE therefore sets the property itself before calling this.
    if (!value.empty()) korvex::installer_session::setProperty(m_session, u"REMOVE", Utf16(value));
    EXPECT_EQ(Run(u"Features", [&] { features = GetFeaturesToRemove(); }), 0u);
    return features;
  }
  TempDir m_dir;
};

TEST_F(InstallerActions, DoActionPassesTheInstallersResultsAndThrowsForOthers) {
  const std::pair<const char16_t*, unsigned> cases[] = {
      {u"ShowsOk", 0}, {u"SkipsRest", 234}, {u"Cancels", 1602}, {u"Fails", 1603}, {u"Suspends", 1604}};
  for (const auto& [action, expected] : cases) {
    // 99 is none of the expected results, so if DoAction throws instead of returning, the
    // comparison fails.
    unsigned result = 99;
    Run(u"Caller", [&] { result = DoAction(action); });
    EXPECT_EQ(result, expected) << Utf8(action);
  }
  // 1626: the installer could not run it.
  EXPECT_EQ(Run(u"Caller", [] { DoAction(u"Missing"); }), kActionFailed);
  // The code is the Win32 error wrapped as an HRESULT: 1626 is 0x65a, which gives 0x8007065a.
  EXPECT_EQ(LastActionLine(), "Caller:  Calling action \"Missing\" failed  (0x8007065a)") << LastActionLine();
}

TEST_F(InstallerActions, FeaturesToRemove) {
  // "all" is matched without regard to case and stands for each row of the Feature table.
  // AlwaysReinstall is included although the [Features] section gives it no state.
  EXPECT_EQ(Remove("all"), (FeatureSet{u"AlwaysReinstall", u"Docs", u"Web"}));
  // Spaces are trimmed, the empty item is dropped and the second A merges into the set. Names are
  // not checked against the Feature table, which has neither A nor B.
  EXPECT_EQ(Remove("A , B,,A"), (FeatureSet{u"A", u"B"}));
  korvex::installer_session::setProperty(m_session, u"REMOVE", u"");
  EXPECT_EQ(Remove(""), FeatureSet{});
}

TEST_F(InstallerActions, SetFeatureStateRequestsItAndNamesAnUnknownFeature) {
  EXPECT_EQ(Run(u"Set", [] { SetFeatureState(u"Docs", 3); }), 0u);
  int installed = 0, action = 0;
  korvex::installer_session::getFeatureState(m_session, u"Docs", installed, action);
  EXPECT_EQ(action, 3);
  EXPECT_EQ(Run(u"Set", [] { SetFeatureState(u"Nothing", 3); }), kActionFailed);
  EXPECT_NE(LastActionLine().find("Failed to set state of feature \"Nothing\" to 3"), std::string::npos);
}

TEST_F(InstallerActions, ExtractsBinaryStreamsWhole) {
  const fs::path full = m_dir / "out" ;
  EXPECT_EQ(Run(u"Extract", [&] { ExtractBinaryToFile(u"full", Utf16(full.string())); }), 0u);
  EXPECT_EQ(fs::file_size(full), 131072u);
  EXPECT_EQ(korvex::test::readFile(full), std::string(131072, 'k'));
  EXPECT_EQ(fs::status(full).permissions() & fs::perms::all, fs::perms::owner_all);
  // Rewritten, not appended to, when asked to replace it.
  fs::permissions(full, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
  // The file still holds 131072 bytes here, so a size of 0 afterwards shows that none of the old
  // content stayed. The mode was changed just before, so the check below shows that replacing sets
  // it again.
  EXPECT_EQ(Run(u"Extract", [&] { ExtractBinaryToFile(u"empty", Utf16(full.string()), true); }), 0u);
  EXPECT_EQ(fs::file_size(full), 0u);
  EXPECT_EQ(fs::status(full).permissions() & fs::perms::all, fs::perms::owner_all);
  // The output file exists and replacing was not asked for, yet the error names the missing row:
  // the Binary table is searched before the file is created.
  EXPECT_EQ(Run(u"Extract", [&] { ExtractBinaryToFile(u"nothing", Utf16(full.string())); }), kActionFailed);
  EXPECT_NE(LastActionLine().find("Failed to locate row in \"Binary\" table with key: nothing"),
            std::string::npos);
  // The parent directory "no" does not exist, and extraction does not create it.
  EXPECT_EQ(Run(u"Extract", [&] { ExtractBinaryToFile(u"full", Utf16((m_dir / "no" / "x").string())); }),
            kActionFailed);
  EXPECT_NE(LastActionLine().find("Failed to create file: "), std::string::npos);
}

// Neither a file already there nor one a symbolic link at the path points
// to is written or has its mode changed.
TEST_F(InstallerActions, ExtractingNeverFollowsALinkNorOverwritesUnasked) {
  const fs::path target = m_dir / "precious";
  korvex::test::writeFile(target, "keep\n");
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const fs::path link = m_dir / "link";
  fs::create_symlink(target, link);
  // Asking for replacement makes no difference when the path is a link: both rounds fail at
  // creating the file.
  for (const bool replace : {false, true}) {
    EXPECT_EQ(Run(u"Extract", [&] { ExtractBinaryToFile(u"full", Utf16(link.string()), replace); }),
              kActionFailed);
    EXPECT_NE(LastActionLine().find("Failed to create file: "), std::string::npos);
  }
  EXPECT_EQ(Run(u"Extract", [&] { ExtractBinaryToFile(u"full", Utf16(target.string())); }), kActionFailed);
  // Checked after all three attempts, two through the link and one on the file itself, so a write
  // by any of them would show.
  EXPECT_EQ(korvex::test::readFile(target), "keep\n");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
}  // namespace msiu::test
