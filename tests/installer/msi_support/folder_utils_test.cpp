/*
 * Checks the making of folders, GUID texts, the quoting of command line arguments and the joining
 * of strings. Folder calls run inside a session action and hand their result out through a
 * captured variable, so a test sees both the action's outcome and the function's own value.
 * Quoting is checked by sending the quoted text through the project's Windows command line
 * splitter and comparing what comes back.
 */
#include "installer/msi_support/folder_utils.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "installer/msi_support/session_test_fixture.h"
#include "platform/windows_command_line.h"
#include "support/temp_dir.h"

namespace msiu::test {
namespace {

namespace fs = std::filesystem;
using korvex::test::TempDir;

class FolderUtils : public SessionTest {
 protected:
  TempDir m_dir;
};

TEST_F(FolderUtils, CreateDirectoryMakesParentsAndToleratesAnExistingOneOnlyWhenAsked) {
  const std::u16string deep = Utf16((m_dir / "a" / "b" / "c").string());
  unsigned result = 99;
  EXPECT_EQ(Run(u"Make", [&] { result = CreateDirectory(deep, false); }), 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b" / "c"));
  // With true an existing folder is no error, but the result still tells it apart from a new one:
  // 183 is the Windows code for "already exists". The same code, 0xb7 in hexadecimal, ends the
  // HRESULT in the failure line below.
  EXPECT_EQ(Run(u"Make", [&] { result = CreateDirectory(deep, true); }), 0u);
  EXPECT_EQ(result, 183u);
  EXPECT_EQ(Run(u"Make", [&] { CreateDirectory(deep, false); }), kActionFailed);
  EXPECT_EQ(LastActionLine(), "Make:  Can't create directory: " + Utf8(deep) + "  (0x800700b7)");
  // A plain file stands where a parent folder is needed. The tolerance for existing folders does
  // not cover this, so the action fails even with true.
  std::ofstream(m_dir / "file");
  EXPECT_EQ(Run(u"Make", [&] { CreateDirectory(Utf16((m_dir / "file" / "x").string()), true); }),
            kActionFailed);
}

TEST_F(FolderUtils, GuidsAndUniqueTemporaryFolders) {
  // The fixed 4 and the choice of 8, 9, A or B are the version and variant digits of a random
  // GUID.
  const std::regex guid("\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  const std::u16string first = NewGuidString();
  EXPECT_TRUE(std::regex_match(Utf8(first), guid)) << Utf8(first);
  EXPECT_NE(first, NewGuidString());

  // Points the temporary folder at the test's own directory, so whatever is made there is removed
  // with it. The variable belongs to the whole process and is therefore unset right after the
  // call.
  ASSERT_EQ(::setenv("TMPDIR", m_dir.path().c_str(), 1), 0);
  std::u16string made;
  EXPECT_EQ(Run(u"Temp", [&] { made = CreateUniqueTempDir(false); }), 0u);
  ::unsetenv("TMPDIR");
  const fs::path folder = Utf8(made);
  EXPECT_EQ(folder.parent_path(), m_dir.path());
  EXPECT_TRUE(std::regex_match(folder.filename().string(), guid));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(QuoteArgument, QuotesAsTheInstallerDoesAndTheSplitterGivesTheTextBack) {
  // One quote becomes five: an outer pair, and three for the quote inside. An empty text still
  // gets its pair, or the argument would vanish from the command line.
  EXPECT_EQ(QuoteArgument(u"\""), u"\"\"\"\"\"");
  EXPECT_EQ(QuoteArgument(u""), u"\"\"");
  EXPECT_EQ(QuoteArgument(u"a b"), u"\"a b\"");
  const char* texts[] = {"",           " ",           "a b",        "\"",      "\"\"", "say \"hi\"",
                         "end\"",      "C:\\dir\\",   "a\\\\",      "a\\\"b",  "a&b | c", "\\\\server\\share"};
  for (const char* text : texts) {
    // A program name comes first so that the quoted text is read as an ordinary argument, item 1.
    // Backslashes at the end of a text are the delicate case, because they stand directly before
    // the closing quote.
    const std::string line = "prog " + Utf8(QuoteArgument(Utf16(text)));
    const auto items = korvex::platform::splitWindowsCommandLine(line);
    ASSERT_EQ(items.size(), 2u) << line;
    EXPECT_EQ(items[1], text) << line;
  }
}

TEST(JoinStrings, PutsTheSeparatorBetweenNeighboursOnly) {
  EXPECT_EQ(JoinStrings({}, u"|"), u"");
  EXPECT_EQ(JoinStrings({u"a"}, u"|"), u"a");
  // An empty item still counts as a neighbour, which gives two separators in a row.
  EXPECT_EQ(JoinStrings({u"a", u"", u"c"}, u", "), u"a, , c");
}

}  // namespace
}  // namespace msiu::test
