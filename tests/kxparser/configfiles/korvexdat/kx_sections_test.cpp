// The PARSE, WWW, Processors and Files sections of korvex.dat.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datfile_fixture.h"

namespace tessolin {
namespace {

// Each test hands a complete configuration text to read() and then looks at two results: the
// message numbers, in the order they were raised, and the option objects that m_datFile holds for
// the section. Sections are read from top to bottom, so a processor list can only name databases
// whose section came earlier. Refused lines are tested as closely as accepted ones, because a
// section may keep the raw line even when no entry comes of it. Texts are fetched with textAt,
// which counts from 1, so textAt(1) belongs to the first number.
class Sections : public test::DatFileTest {};

struct SectionRuleCase {
  std::string line;
  int message;  // 0: accepted
};

class ParseRules : public Sections, public testing::WithParamInterface<SectionRuleCase> {};

TEST_P(ParseRules, AreAcceptedOrReported) {
  read("PARSE\n" + GetParam().line + "\nend\n");
  // A message of 0 becomes an empty vector, so an accepted line must raise nothing at all, and a
  // refused line exactly one message.
  EXPECT_EQ(numbers(),
            GetParam().message ? std::vector<int>{GetParam().message} : std::vector<int>{})
      << GetParam().line;
}

// The keyword is matched in either case and slot 0 is valid, while 256 and -1 fall outside the
// range. The last case has 127 characters between the quotes, one more than the longest text
// accepted in the next test.
INSTANTIATE_TEST_SUITE_P(Lines, ParseRules,
                         testing::Values(SectionRuleCase{"RULE_12 \">\\([^ ]*\\)\"", 0},
                                         SectionRuleCase{"rule_0 \"x\\(y\\)\"", 0},
                                         SectionRuleCase{"RULE_256 \"a\"", 0x60B},
                                         SectionRuleCase{"RULE_-1 \"a\"", 0x60B},
                                         SectionRuleCase{"PATTERN_1 \"a\"", 0x60A},
                                         SectionRuleCase{"RULE_5 \"no closing", 0x60D},
                                         SectionRuleCase{"RULE_5 no quotes", 0x60D},
                                         SectionRuleCase{"RULE_5 \"" + std::string(127, 'a') + "\"",
                                                         0x60E}));

TEST_F(Sections, ParseRuleSlotsKeepTheFirstDefinitionAndTheWholeQuotedText) {
  const std::string longest(126, 'a');
  // The rule text runs from the first quote to the last one on the line, so RULE_3 keeps its inner
  // quotes and loses only the trailing note.
  read(
      "PARSE\nRULE_12 \"first\"\nRULE_12 \"second\"\nRULE_3 \">\"\\(x\\)\" y\"  # note\n"
      "RULE_4 \"" +
      longest + "\"\nRULE_256 \"a\"\nRULE_5 \"" + longest + "b\"\nend\n");
  const kx_parseoptions& parse = *m_datFile->getParseOptions();
  EXPECT_EQ(parse.getParseRule(12)->getNameString(), "first");
  EXPECT_EQ(parse.getParseRule(3)->getNameString(), ">\"\\(x\\)\" y");
  EXPECT_EQ(parse.getParseRule(4)->getNameString(), longest);
  EXPECT_FALSE(parse.getParseRule(5)->isActiveFlag());
  // Reading the PARSE section stores the pattern without compiling it, unlike the patterns of a
  // taxonomy section.
  EXPECT_FALSE(parse.getParseRule(3)->isCompiled());
  // In input order these come from the second RULE_12, from RULE_256 and from RULE_5 with its 127
  // characters.
  ASSERT_EQ(numbers(), (std::vector<int>{0x60C, 0x60B, 0x60E}));
  EXPECT_EQ(m_datFile->textAt(1), "In the file " + m_path +
                                      ": parsing rule 12 has been defined twice: Second one is: "
                                      "RULE_12 \"second\"");
  EXPECT_EQ(m_datFile->textAt(2), "In the file " + m_path +
                                      ": all parsing rules must have numbers between 1 and 256: "
                                      "Rule invalid: RULE_256 \"a\"");
  EXPECT_NE(m_datFile->textAt(3).find("parse string (128)"), std::string::npos);
  // All six RULE lines count as properties, including the three that were refused.
  EXPECT_EQ(parse.propertyCount(), 6);
  EXPECT_EQ(parse.defaultDelimiter(), "\t");
}

TEST_F(Sections, WWWEntriesAreReadAndStoredInNormalisedForm) {
  read(
      "WWW\nMy_DB_2_SEQ  \"1\"  \"host name\"  \"8080\"  \"/get?acc=#ACC#\"\n"
      "DB_REP\t\"2\"\t\"h\"\t\"80\"\t\"\"\nDB_SEQUENCE \"3\" \"h\" \"81\" \"r\"\nend\n");
  const kx_wwwoptions& www = *m_datFile->getWWWOptions();
  ASSERT_EQ(www.getNumberOfEntries(), 3);
  const kx_wwwentry& first = *www.getEntry(0);
  // Only the last part of the name gives the kind, so the other underscores stay in the database
  // name.
  EXPECT_EQ(first.getDatabaseName(), "My_DB_2");
  EXPECT_EQ(first.getKind(), kx_wwwentry::kSeq);
  EXPECT_EQ(first.getNumber(), 1);
  EXPECT_EQ(first.getHost(), "host name");
  EXPECT_EQ(first.getPort(), 8080);
  EXPECT_EQ(first.getRequestText(), "/get?acc=#ACC#");
  // The stored line is rebuilt: two blanks after the name and tabs between the quoted fields,
  // whatever separated them in the input.
  EXPECT_EQ(www.lineAt(0), "My_DB_2_SEQ  \"1\"\t\"host name\"\t\"8080\"\t\"/get?acc=#ACC#\"");
  EXPECT_EQ(www.getEntry(1)->getKind(), kx_wwwentry::kRep);
  EXPECT_EQ(www.getEntry(2)->getKind(), kx_wwwentry::kSeq);
  EXPECT_TRUE(numbers().empty());
}

class BadWWWLine : public Sections, public testing::WithParamInterface<const char*> {};

TEST_P(BadWWWLine, IsReportedAndStoredAsRead) {
  read("WWW\n" + std::string(GetParam()) + "\nend\n");
  EXPECT_EQ(numbers(), std::vector<int>{0x61E}) << GetParam();
  // A refused line adds no entry but is still stored, so line indexes and entry indexes can
  // differ.
  EXPECT_EQ(m_datFile->getWWWOptions()->getNumberOfEntries(), 0);
  EXPECT_EQ(m_datFile->getWWWOptions()->lineAt(0), GetParam());
  EXPECT_EQ(m_datFile->textAt(1), "Error in WWW section of " + m_path + ": " + GetParam());
}

// In turn: a suffix in mixed case, no underscore before it, no fields, a first field that is not a
// number, and a last field without its closing quote.
INSTANTIATE_TEST_SUITE_P(Lines, BadWWWLine,
                         testing::Values("DB_Seq \"1\" \"h\" \"80\" \"r\"",
                                         "DBSEQ \"1\" \"h\" \"80\" \"r\"", "DB_SEQ",
                                         "DB_SEQ \"x\" \"h\" \"80\" \"r\"",
                                         "DB_SEQ \"1\" \"h\" \"80\" \"r"));

constexpr const char* kThreeDatabases =
    "Databases\n"
    "Two ../a AA 1234 1 1 1 2 0 0 1 1 0 0\n"
    "Default ../b AA 1234 1 1 1 -1 0 0 1 1 0 0\n"
    "#Off ../c AA 1234 1 1 1 2 0 0 1 1 0 0\n"
    "end\nPARSE\nRULE_1 \">\\([^ ]*\\)\"\nend\n";

TEST_F(Sections, ProcessorsListsAndThreadLimits) {
  read(std::string(kThreeDatabases) +
       "Processor\nProcessorSet=0,1,2,3\nprocessorset=4\nTwo=0,1,2\nTwo = 0, 1, 2, 3\n"
       "Default=5,6\nOff=1\nLater=1\nend\n");
  const kx_processoroptions& processors = *m_datFile->getProcessorOptions();
  ASSERT_EQ(processors.getNumberOfProcessorSet(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(processors.getProcessorSet(i), i);

  // Each accepted line gets its own entry, even when a database is named twice. Off is commented
  // out in the Databases section and Later is not in it, so neither gets one.
  ASSERT_EQ(processors.getNumberOfDatabaseEntries(), 3);
  // Two has 2 threads, yet three processors are stored for it, both from the list of three and
  // from the list of four. Default has -1 in the same column and keeps only the 5 of its 5,6,
  // without a message.
  const std::vector<int> expectedCounts = {3, 3, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(processors.getDatabaseProcessors(i)->getNumberOfProcessors(), expectedCounts[i]);
  }
  EXPECT_EQ(processors.getDatabaseProcessors(2)->getDatabaseName(), "Default");
  EXPECT_EQ(processors.getDatabaseProcessors(2)->getProcessor(0), 5);
  ASSERT_EQ(numbers(), (std::vector<int>{0x61D, 0x61D, 0x619, 0x619}));
  EXPECT_EQ(m_datFile->textAt(1), "In the file " + m_path +
                                      ": there are 2 threads for database 'Two'. Too many "
                                      "processors named");
  EXPECT_EQ(m_datFile->textAt(3), "Invalid line in " + m_path + " file starting with: Off");
  EXPECT_EQ(processors.propertyCount(), 7);
}

TEST_F(Sections, ProcessorsBeforeTheDatabasesSectionDoNotKnowTheDatabase) {
  // The same name is listed further down, but it is not yet known when this line is read.
  read("Processors\nTwo=0\nend\n" + std::string(kThreeDatabases));
  EXPECT_EQ(numbers(), std::vector<int>{0x619});
}

TEST_F(Sections, TheFilesSectionIsSkippedUpToAnIndentedEndLine) {
  // The mod_file line must leave the default path unchanged. The message for Unknown shows that
  // the indented END did close the section.
  read("# about files\nFiles\nmod_file ../config/other\n   END\nUnknown\n");
  EXPECT_EQ(numbers(), std::vector<int>{0x625});
  EXPECT_EQ(m_datFile->textAt(1),
            "Expecting a comment or section name, but found \"Unknown\" in "
            "the file: " +
                m_path + ".");
  EXPECT_EQ(m_datFile->getFileLocations()->getModFile(), "../config/mod_file");
  EXPECT_EQ(m_datFile->getFileLocations()->getEnzymesFile(), "../config/enzymes");
}

}  // namespace
}  // namespace tessolin
