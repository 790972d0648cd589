// Reading the fragmentation rules file: the instruments it defines and the
// message every syntax error leaves.

#include "kxparser/configfiles/chemistry/kx_fragrulesfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared_messages.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

// Number of the messages whose common head messages() cuts off.
constexpr int kFragmentationError = 0x200;
using test::kServiceNotRunning;

class FragRulesFile : public testing::Test {
 protected:
  // Keeps equal messages as separate entries. The row that expects the missing title message twice
  // depends on this.
  FragRulesFile() { m_file.setCollapseRepeats(false); }

  // Writes the text over the same file each time but reads it into the one m_file, so a second
  // call adds to what is already held. Syntax errors do not make read() return false; they show up
  // only in the message list.
  kx_fragrulesfile& read(const std::string& text) {
    const std::string path = (m_dir / "fragmentation_rules").string();
    korvex::test::writeFile(path, text);
    m_file.setFileName(path);
    EXPECT_TRUE(m_file.read());
    return m_file;
  }

  // Texts of the messages, without the common head of message 0x200.
  std::vector<std::string> messages() const {
    static const std::string kHead = "Error in fragmentation rules: ";
    std::vector<std::string> result;
    // Messages are counted from 1, unlike instruments, which are counted from 0.
    for (int i = 1; i <= m_file.count(); ++i) {
      std::string text = m_file.textAt(i);
      // Messages with another number or without the head stay whole, so a row can expect them in
      // full.
      if (m_file.numberAt(i) == kFragmentationError && text.starts_with(kHead)) {
        text.erase(0, kHead.size());
      }
      result.push_back(text);
    }
    return result;
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> result;
    for (int i = 0; i < m_file.getNumberOfInstruments(); ++i) {
      result.push_back(m_file.getInstrument(i)->getTitle());
    }
    return result;
  }

  korvex::test::TempDir m_dir;
  kx_fragrulesfile m_file;
};

TEST_F(FragRulesFile, ExamplesFileDefinesEveryInstrument) {
  m_file.setFileName(
      korvex::test::testDataPath("kxparser/configfiles/fragmentation_rules_examples").string());
  ASSERT_TRUE(m_file.read());
  EXPECT_TRUE(m_file.isOk()) << m_file.lastText();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Default", "ETD-TRAP"}));

  // The lookup ignores case, so "etd-trap" finds the title "ETD-TRAP". An unknown name gives null,
  // as checked at the end.
  const kx_fragmentationrules* etd = m_file.getInstrumentByName("etd-trap");
  ASSERT_NE(etd, nullptr);
  EXPECT_TRUE(etd->isCharge1Plus());
  EXPECT_TRUE(etd->isSeriesUsed(11));
  EXPECT_TRUE(etd->isSeriesUsed(16));
  EXPECT_FALSE(etd->isSeriesUsed(13));
  EXPECT_EQ(etd->getMinInternalMass(), 100.0);
  EXPECT_EQ(etd->getMaxInternalMass(), 500.0);
  std::vector<std::string> lines;
  for (int i = 0; i < etd->propertyCount(); ++i) lines.push_back(etd->lineAt(i));
  // Stored lines are the normalised form: rule lines end in the table's own description, and mass
  // limits are written with one decimal.
  EXPECT_EQ(lines, (std::vector<std::string>{"title:ETD-TRAP", "1 # singly charged fragments",
                                             "11 # c series", "16 # z series",
                                             "minInternalMass 100.0", "maxInternalMass 500.0"}));
  EXPECT_EQ(m_file.getInstrumentByName("ESI-QUAD"), nullptr);
}

// One file text each: the messages it leaves and the instruments it keeps.
struct FragRulesSyntaxCase {
  const char* name;
  const char* text;
  // In the order they are raised and without the common head. An empty list also means that isOk
  // must be true.
  std::vector<std::string> messages;
  std::vector<std::string> instruments;
};

const char* const kIncomplete = "Incomplete instrument definition";
const char* const kMissingTitle = "Missing instrument title";
const char* const kInvalidTitle = "Invalid title";
const char* const kInvalidNumber = "Invalid number in section";
const char* const kServiceText =
    "The Korvex service is not running. Unable to retrieve configuration file.";

// A title line, or the end of the file, while an instrument is open reports it as incomplete but
// keeps it. A title of one character is refused, and the lines up to the star then pass without
// further messages. A star with no open instrument reports a missing title, once until another
// instrument has been read. Bad rule numbers and failed validation leave a message yet do not
// discard the instrument. The service page ends the reading, so AB stays and CD is not reached.
const FragRulesSyntaxCase kFragRulesSyntaxCases[] = {
    {"Empty", "", {}, {}},
    {"OnlyComments", "# a\n\n\t \x1a\n", {}, {}},
    {"Complete", "title:AB\n8\n*\n", {}, {"AB"}},
    {"TitleTrimmed", "TITLE: \t ESI QUAD \t\n8\n*\n", {}, {"ESI QUAD"}},
    {"MissingStarAtEnd", "title:AB\n8\n", {kIncomplete}, {"AB"}},
    {"TitleReplacesOpenInstrument", "title:AB\n8\ntitle:CD\n13\n*\n", {kIncomplete}, {"AB", "CD"}},
    {"ShortTitleSilencesLaterLines", "title:A\n8\n*\n", {kInvalidTitle}, {}},
    {"StarOutsideInstrument", "title:AB\n8\n*\n*\n9\n", {kMissingTitle}, {"AB"}},
    {"MissingTitleAgainAfterClose",
     "*\ntitle:AB\n8\n*\n*\n",
     {kMissingTitle, kMissingTitle},
     {"AB"}},
    {"RuleZero", "title:AB\n8\n0\n*\n", {kInvalidNumber}, {"AB"}},
    {"RuleTwentySix", "title:AB\n8\n26\n*\n", {kInvalidNumber}, {"AB"}},
    {"LossSeriesFixed",
     "title:AB\n6\n*\n",
     {"a - NH3 series being used without specifying a series."},
     {"AB"}},
    {"NoMainSeriesStillKept",
     "title:AB\n4\n*\n",
     {"At least one of the following series must be present: a, b, c, x, y, z, (z+1), (z+2)"},
     {"AB"}},
    {"ServicePageStops",
     "title:AB\n8\n*\n<BODY><H1>Korvex search status page</H1>\ntitle:CD\n*\n",
     {kServiceText},
     {"AB"}},
    {"OtherLinesIgnored", "title:AB\nunknown line\n8\n*\n", {}, {"AB"}},
};

class FragRulesFileSyntax : public FragRulesFile,
                            public testing::WithParamInterface<FragRulesSyntaxCase> {};

TEST_P(FragRulesFileSyntax, LeavesItsMessagesAndInstruments) {
  read(GetParam().text);
  EXPECT_EQ(messages(), GetParam().messages);
  EXPECT_EQ(titles(), GetParam().instruments);
  // Repaired problems count too: LossSeriesFixed gives a usable instrument, and the file is still
  // not ok.
  EXPECT_EQ(m_file.isOk(), GetParam().messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, FragRulesFileSyntax, testing::ValuesIn(kFragRulesSyntaxCases),
                         [](const testing::TestParamInfo<FragRulesSyntaxCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(FragRulesFile, InstrumentLinesAreKeptAndRuleLinesRewritten) {
  // Comment and blank lines inside the instrument keep their places, while the closing star is not
  // stored. The words after a rule number are replaced by the table's description. "0 nothing" is
  // kept as plain text without an error, whereas a bare 0 is reported as an invalid number.
  read("title:AB\n# comment\n8 b ions\n\n13\n0 nothing\n*\n");
  const kx_fragmentationrules& rules = *m_file.getInstrument(0);
  std::vector<std::string> lines;
  for (int i = 0; i < rules.propertyCount(); ++i) lines.push_back(rules.lineAt(i));
  EXPECT_EQ(lines, (std::vector<std::string>{"title:AB", "# comment", "8 # b series", "",
                                             "13 # y series", "0 nothing"}));
}

TEST_F(FragRulesFile, InternalMassLines) {
  struct Case {
    const char* line;
    const char* stored;
    double min;
    double max;
  };
  // The stored line is rounded to one decimal, but the limit keeps its full value: 123.45 is shown
  // as 123.5. The separator, a tab for instance, and the spelling of the key are preserved. Text
  // that does not read as a number gives 0, and so does a value after a colon. A window from 0 to
  // 0 is not inverted, so validation leaves it alone.
  const Case cases[] = {
      {"minInternalMass 123.45", "minInternalMass 123.5", 123.45, 700.0},
      {"MAXINTERNALMASS\t650", "MAXINTERNALMASS\t650.0", 0.0, 650.0},
      {"maxInternalMass:500", "maxInternalMass:0.0", 0.0, 0.0},
      {"minInternalMass abc", "minInternalMass 0.0", 0.0, 700.0},
  };
  for (const Case& c : cases) {
    // Needs a new reader for each row. Because read() adds to the instruments held, a shared one
    // would keep returning the first row's instrument at index 0.
    kx_fragrulesfile file;
    const std::string path = (m_dir / "rules").string();
    korvex::test::writeFile(path, std::string("title:AB\n8\n") + c.line + "\n*\n");
    file.setFileName(path);
    ASSERT_TRUE(file.read());
    SCOPED_TRACE(c.line);
    const kx_fragmentationrules& rules = *file.getInstrument(0);
    // The mass line comes last in the text before the star, and the star is not stored, so it is
    // the last property.
    EXPECT_EQ(rules.lineAt(rules.propertyCount() - 1), c.stored);
    EXPECT_DOUBLE_EQ(rules.getMinInternalMass(), c.min);
    EXPECT_DOUBLE_EQ(rules.getMaxInternalMass(), c.max);
  }
}

TEST_F(FragRulesFile, InvertedWindowIsRepairedButReported) {
  read("title:AB\n8\nmaxInternalMass 500\nminInternalMass 600\n*\n");
  // The repair puts back both defaults, 0 and 700, but its message stays in the list, so the file
  // does not count as ok.
  EXPECT_EQ(messages(),
            std::vector<std::string>{"maxInternalMass less than minInternalMass - using defaults"});
  EXPECT_EQ(m_file.getInstrument(0)->getMinInternalMass(), 0.0);
  EXPECT_EQ(m_file.getInstrument(0)->getMaxInternalMass(), 700.0);
  EXPECT_FALSE(m_file.isOk());
}

TEST_F(FragRulesFile, MassLineOutsideInstrumentIsLost) {
  // No instrument is open yet, so the limit of 50 has nowhere to go. It is not carried over to AB,
  // which keeps the default minimum of 0.
  read("minInternalMass 50\ntitle:AB\n8\n*\n");
  EXPECT_EQ(m_file.getInstrument(0)->getMinInternalMass(), 0.0);
}

TEST_F(FragRulesFile, MissingFileIsReported) {
  m_file.setFileName((m_dir / "absent").string());
  // Unlike a syntax error, a file that cannot be opened makes read() itself return false.
  EXPECT_FALSE(m_file.read());
  EXPECT_FALSE(m_file.isOk());
}

TEST_F(FragRulesFile, ReadAddsToHeldInstruments) {
  read("title:AB\n8\n*\n");
  // Titles that differ only in case are both kept. Since the lookup ignores case, both match "AB"
  // and the one read first is returned.
  read("title:ab\n13\n*\n");
  EXPECT_EQ(titles(), (std::vector<std::string>{"AB", "ab"}));
  EXPECT_EQ(m_file.getInstrumentByName("AB"), m_file.getInstrument(0));
}

}  // namespace
}  // namespace tessolin
