/*
 * Feeds text to CModAliases and checks the old-to-current name pairs it keeps and the error it
 * reports. The fixture writes the text to a temporary file, has it read, and then looks names up
 * or inspects the last error. Reading stops at the first invalid or duplicate line but keeps the
 * pairs before it. Lookups have an effect too: the first old name used for a current name is
 * remembered, which later decides both the reverse lookup and the error about two old names.
 */
#include "tessolin/config/mod_aliases.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

class ModAliasesFile : public testing::Test {
 protected:
  // Reads text as the aliases file; the result of readFile.
  bool read(const std::string& text) {
    const auto path = m_dir / "mod_aliases";
    korvex::test::writeFile(path, text);
    return m_aliases.readFile(path.string());
  }

  // The current name for old, or "(none)" when old is not an old name.
  std::string currentOf(std::string old) {
    // getCurrentName replaces its argument on success, hence the copy. A successful lookup also
    // records the old name as used, so asking for two old names of one current name through here
    // sets an error.
    return m_aliases.getCurrentName(old) ? old : std::string("(none)");
  }

  void expectError(std::int32_t number, const std::string& text) {
    std::int32_t gotNumber = 0;
    std::string gotText;
    ASSERT_TRUE(m_aliases.getLastError(gotNumber, gotText));
    EXPECT_EQ(gotNumber, number);
    EXPECT_EQ(gotText, text);
  }

  void expectNoError() {
    std::int32_t number = 0;
    std::string text;
    EXPECT_FALSE(m_aliases.getLastError(number, text)) << number << " " << text;
  }

  korvex::test::TempDir m_dir;
  CModAliases m_aliases;
};

struct PairCase {
  const char* name;
  std::string line;
  std::string oldName;
  std::string newName;
};

class ModAliasesPair : public ModAliasesFile, public testing::WithParamInterface<PairCase> {};

TEST_P(ModAliasesPair, MapsOldNameToNewName) {
  const PairCase& c = GetParam();
  ASSERT_TRUE(read(c.line));
  expectNoError();
  EXPECT_EQ(currentOf(c.oldName), c.newName);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ModAliasesPair,
    testing::Values(PairCase{"SingleQuotesKeepInnerBlanks", "' Oxidation (M) ' \t=  ' Ox '\n",
                             " Oxidation (M) ", " Ox "},
                    PairCase{"DoubleQuotes", "\"Phospho (ST)\"=\"Phospho (S/T)\"\n", "Phospho (ST)",
                             "Phospho (S/T)"},
                    PairCase{"UnquotedOldKeepsBlankBeforeEquals", "Deamidation (NQ) = Deamid\n",
                             "Deamidation (NQ) ", "Deamid"},
                    PairCase{"UnquotedNewKeepsTrailingBlanks", "'a' = b c  \n", "a", "b c  "},
                    PairCase{"UnquotedOldMayHoldAQuote", "it's=its\n", "it's", "its"},
                    PairCase{"LeadingBlanksAndTabsSkipped", " \t old=new\n", "old", "new"},
                    PairCase{"WindowsLineEnd", "old=new\r\n", "old", "new"},
                    PairCase{"NoFinalLineEnd", "old=new", "old", "new"},
                    PairCase{"TextAfterQuotedNewIgnored", "'old'='new' # was renamed\n", "old",
                             "new"}),
    [](const testing::TestParamInfo<PairCase>& info) { return std::string(info.param.name); });

TEST_F(ModAliasesFile, SkipsCommentsAndEmptyLines) {
  ASSERT_TRUE(read("# aliases\n\n   \n\t# indented comment\r\n\r\nold=new\n"));
  expectNoError();
  EXPECT_EQ(currentOf("old"), "new");
  EXPECT_EQ(currentOf("# aliases"), "(none)");
}

TEST_F(ModAliasesFile, MissingFileIsNoError) {
  // A missing file reads like a file without pairs: readFile gives true and the lookup finds
  // nothing.
  EXPECT_TRUE(m_aliases.readFile((m_dir / "absent").string()));
  expectNoError();
  EXPECT_EQ(currentOf("old"), "(none)");
}

// A path that is no regular file is refused unread, naming it and why: a
// FIFO without a writer would otherwise be waited on, a device read without
// end.
TEST_F(ModAliasesFile, PathThatIsNoRegularFileIsRefused) {
  const std::string fifo = (m_dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* reason;
  } kPaths[] = {{fifo, "it is not a regular file (a FIFO)"},
                {"/dev/zero", "it is not a regular file (a device)"},
                {m_dir.path().string(), "it is a directory"}};
  for (const auto& path : kPaths) {
    SCOPED_TRACE(path.path);
    // A new object for each path, so an error left by the one before cannot pass for this one's.
    tessolin::CModAliases aliases;
    EXPECT_FALSE(aliases.readFile(path.path));
    std::int32_t number = 0;
    std::string text;
    ASSERT_TRUE(aliases.getLastError(number, text));
    EXPECT_EQ(number, tessolin::CModAliases::kUnreadableFile);
    EXPECT_EQ(text, "cannot open " + path.path + ": " + path.reason);
  }
}

class ModAliasesInvalidLine : public ModAliasesFile,
                              public testing::WithParamInterface<std::string> {};

TEST_P(ModAliasesInvalidLine, StopsWithTheLineAsRead) {
  const std::string& bad = GetParam();
  // The bad line brings its own line end, which keeps after=2 on a separate line; the reported
  // text includes that line end.
  EXPECT_FALSE(read("first=1\n" + bad + "after=2\n"));
  expectError(CModAliases::kInvalidLine, bad);
  EXPECT_EQ(currentOf("first"), "1") << "pairs before the bad line stay";
  EXPECT_EQ(currentOf("after"), "(none)") << "reading stops at the bad line";
}

// Three kinds of fault: an empty name on either side, quoted or not; no equals sign, even after a
// closed quote; and a quote that is never closed.
INSTANTIATE_TEST_SUITE_P(Lines, ModAliasesInvalidLine,
                         testing::Values("old=\n", "old =  \t\n", "no equals sign\n", "=new\n",
                                         "'old=new\n", "'old' new\n", "''=new\n", "old=''\n",
                                         "old='new\n"));

TEST_F(ModAliasesFile, DuplicateOldNameStopsReading) {
  // The quotes in the third line are no part of the name, so it repeats the a of the first line.
  // The error text is the name alone, not the line.
  EXPECT_FALSE(read("a=1\nb=2\n'a' = 3\nc=4\n"));
  expectError(CModAliases::kDuplicateOldName, "a");
  EXPECT_EQ(currentOf("a"), "1");
  EXPECT_EQ(currentOf("b"), "2");
  EXPECT_EQ(currentOf("c"), "(none)");
}

TEST_F(ModAliasesFile, LongLineIsReadAsPiecesOfLines) {
  // 200 characters: the first 123 form one line, the other 77 the next.
  const std::string first = "long=" + std::string(118, 'y');
  const std::string second = "tail=" + std::string(72, 'z');
  // 5 + 118 characters fill the first piece exactly, so the cut falls right before tail= and both
  // halves are valid pairs.
  ASSERT_EQ(first.size(), CModAliases::kMaxPieceLength);
  ASSERT_TRUE(read(first + second + "\n"));
  EXPECT_EQ(currentOf("long"), std::string(118, 'y'));
  EXPECT_EQ(currentOf("tail"), std::string(72, 'z'));
}

TEST_F(ModAliasesFile, LongLineWithoutSecondPairIsInvalid) {
  // 4 + 119 characters use up the first piece. The 77 left have no equals sign, and only they,
  // with the line end, are reported.
  const std::string rest = std::string(77, 'x') + "\n";
  EXPECT_FALSE(read("old=" + std::string(119, 'n') + rest));
  expectError(CModAliases::kInvalidLine, rest);
}

TEST_F(ModAliasesFile, TranslatesBothWaysAndRemembersTheFirstOldName) {
  ASSERT_TRUE(read("Old A=Current\nOld B=Current\nOther=Else\n"));

  std::string name = "Old A";
  EXPECT_TRUE(m_aliases.getCurrentName(name));
  EXPECT_EQ(name, "Current");
  expectNoError();

  // Old A was the first name used for Current, so Old B is still translated but raises the error.
  m_aliases.clearError();
  name = "Old B";
  EXPECT_TRUE(m_aliases.getCurrentName(name)) << "still translates";
  EXPECT_EQ(name, "Current");
  expectError(CModAliases::kTwoOldNamesUsed, "Current");

  m_aliases.clearError();
  name = "Old A";
  EXPECT_TRUE(m_aliases.getCurrentName(name));
  expectNoError();  // the same old name again is fine

  name = "Current";
  // The reverse lookup gives the first old name used, although Old B has been asked for since.
  EXPECT_TRUE(m_aliases.getOldName(name));
  EXPECT_EQ(name, "Old A");

  name = "Else";
  // The pair Other=Else was read, but Other was never looked up, so Else has no old name to give
  // and stays unchanged.
  EXPECT_FALSE(m_aliases.getOldName(name)) << "never asked for by an old name";
  EXPECT_EQ(name, "Else");

  name = "Current";
  EXPECT_FALSE(m_aliases.getCurrentName(name)) << "current names are not old names";
  name = "old a";
  EXPECT_FALSE(m_aliases.getCurrentName(name)) << "names are case-sensitive";
  EXPECT_EQ(name, "old a");
}

TEST(ModAliases, ProcessHasOneInstance) { EXPECT_EQ(&getModAliases(), &getModAliases()); }

}  // namespace
}  // namespace tessolin
