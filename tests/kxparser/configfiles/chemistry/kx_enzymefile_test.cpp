// Reading the enzymes file: the enzymes it defines and the message every
// syntax error leaves.

#include "kxparser/configfiles/chemistry/kx_enzymefile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expanded_messages.h"
#include "shared_messages.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

constexpr int kOpenFailed = 0x100;
constexpr int kSyntaxError = 0x500;
constexpr int kFirstLineNotTitle = 0x501;
constexpr int kTooManyRules = 0x503;
using test::kServiceNotRunning;

// One m_file serves the whole test, and reading adds to it, so a test that reads twice sees the
// enzymes of both texts unless it calls defaultValues() in between.
class EnzymeFile : public testing::Test {
 protected:
  // Expects true even for texts with syntax errors, because those show up as messages and not in
  // the return value. The path is set on each call, which also restores it after defaultValues()
  // has reset the file name.
  kx_enzymefile& read(const std::string& text) {
    const std::string path = (m_dir / "enzymes").string();
    korvex::test::writeFile(path, text);
    m_file.setFileName(path);
    EXPECT_TRUE(m_file.read());
    return m_file;
  }

  std::vector<std::string> titles() const {
    std::vector<std::string> result;
    for (int i = 0; i < m_file.getNumberOfEnzymes(); ++i) {
      result.push_back(m_file.getEnzyme(i)->getTitle());
    }
    return result;
  }

  korvex::test::TempDir m_dir;
  kx_enzymefile m_file;
};

TEST_F(EnzymeFile, ExamplesFileDefinesEveryEnzyme) {
  m_file.setFileName(korvex::test::testDataPath("kxparser/configfiles/enzymes_examples").string());
  ASSERT_TRUE(m_file.read());
  EXPECT_TRUE(m_file.isOk()) << m_file.lastText();
  EXPECT_EQ(titles(), (std::vector<std::string>{"Trypsin", "Trypsin/CNBr", "semiAsp-N", "NONE"}));

  const kx_enzyme* cnbr = m_file.getEnzymeByName("trypsin/cnbr");
  ASSERT_NE(cnbr, nullptr);
  ASSERT_EQ(cnbr->getNumberOfCleavageRules(), 2);
  EXPECT_EQ(cnbr->getCleave(0), "KR");
  EXPECT_EQ(cnbr->getRestrict(0), "P");
  EXPECT_EQ(cnbr->getCleave(1), "M");
  EXPECT_EQ(cnbr->getRestrict(1), "");
  // The second rule has no Restrict line in the output, unlike a rule added through addCleavage(),
  // which writes one even when it is empty.
  EXPECT_EQ(cnbr->toText(),
            "Title:Trypsin/CNBr\nCleavage[0]:KR\nRestrict[0]:P\nCterm[0]\nCleavage[1]:M\n"
            "Cterm[1]\n*\n");

  const kx_enzyme* aspN = m_file.getEnzymeByName("semiAsp-N");
  ASSERT_NE(aspN, nullptr);
  EXPECT_EQ(aspN->getTerm(0), kx_enzyme::kNTerm);
  EXPECT_EQ(aspN->getCleave(0), "BD");
  EXPECT_TRUE(aspN->isSemiSpecific());
  EXPECT_FALSE(aspN->isIndependent());

  EXPECT_TRUE(m_file.isNoneEnzymeDefined());
  // The NONE enzyme is in the list, at index 3, and sets isNoneEnzymeDefined(), but a lookup by
  // name doesn't return it in either spelling.
  EXPECT_EQ(m_file.getEnzymeByName("none"), nullptr);
  EXPECT_EQ(m_file.getEnzymeByName("NONE"), nullptr);
  EXPECT_EQ(m_file.getEnzyme(3)->getNumberOfCleavageRules(), 0);
}

// One enzyme text each: the messages it leaves and the enzymes it keeps.
struct EnzymeSyntaxCase {
  // The messages are compared as a whole list, so their number and order count as well as their
  // values.
  const char* name;
  const char* text;
  std::vector<int> messages;
  std::vector<std::string> enzymes;
};

// Some errors end the reading and others don't. A repeated term, a rule left incomplete at the
// star or a flag other than 0 or 1 drops the current enzyme and those after it, but keeps earlier
// ones: in StopKeepsEarlierEnzymes, A stays while B and C are missing. A repeated Cleavage line or
// an index out of range leaves a message and reading goes on. In IndexTooLarge the Cleavage[20]
// and Cterm[20] lines each leave one message, and both A and B are kept.
const EnzymeSyntaxCase kEnzymeSyntaxCases[] = {
    {"Empty", "", {}, {}},
    {"OnlyComments", "# a\n\n \t\x1a\n#b\n", {}, {}},
    {"LastEnzymeWithoutStar", "Title:A\nCleavage:K\nCterm\n", {}, {"A"}},
    {"KeywordsInAnyCase", "title:A\nCLEAVAGE:K\ncterm\n*\n", {}, {"A"}},
    {"CommentInsideEnzyme", "Title:A\n# note\n\nCleavage:K\nCterm\n*\n", {}, {"A"}},
    {"TitleOnly", "Title:A\n*\nTitle:B\n*\n", {}, {"A", "B"}},
    {"FirstLineNotTitle", "Title:A\n*\nCleavage:K\nTitle:B\n*\n", {kFirstLineNotTitle}, {"A"}},
    {"SecondStarStartsUntitledEnzyme", "Title:A\n*\n*\nTitle:B\n*\n", {kFirstLineNotTitle}, {"A"}},
    {"ServicePage",
     "<BODY><H1>Korvex search status page</H1><P>stopped\nTitle:A\n*\n",
     {kServiceNotRunning},
     {}},
    {"CleavageTwiceAppends",
     "Title:A\nCleavage:KR\nCleavage:KR\nCterm\n*\n",
     {kSyntaxError},
     {"A"}},
    {"RestrictTwiceAppends",
     "Title:A\nCleavage:K\nRestrict:P\nRestrict:P\nCterm\n*\n",
     {kSyntaxError},
     {"A"}},
    {"TermTwiceStops", "Title:A\nCleavage:K\nCterm\nNterm\n*\nTitle:B\n*\n", {kSyntaxError}, {}},
    {"MixedModesStillApplied", "Title:A\nCleavage[0]:K\nCterm\n*\n", {kSyntaxError}, {"A"}},
    {"GapBeforeSlot", "Title:A\nCleavage[1]:K\nCterm[1]\n*\nTitle:B\n*\n", {kSyntaxError}, {}},
    {"SlotWithoutTerm", "Title:A\nCleavage[0]:K\n*\n", {kSyntaxError}, {}},
    {"RestrictWithoutTerm", "Title:A\nRestrict:P\n*\n", {kSyntaxError}, {}},
    {"TermWithoutCleave", "Title:A\nNterm\n*\n", {kSyntaxError}, {}},
    {"MissingStarChecksAtEnd", "Title:A\nCleavage:K\n", {kSyntaxError}, {}},
    {"IndexTooLarge",
     "Title:A\nCleavage[20]:K\nCterm[20]\n*\nTitle:B\n*\n",
     {kTooManyRules, kTooManyRules},
     {"A", "B"}},
    {"NegativeIndex", "Title:A\nCleavage[-1]:K\n*\nTitle:B\n*\n", {kSyntaxError}, {"A", "B"}},
    {"IndependentTwo", "Title:A\nIndependent:2\n*\nTitle:B\n*\n", {kSyntaxError}, {}},
    {"SemiSpecificMinusOne", "Title:A\nSemiSpecific:-1\n*\n", {kSyntaxError}, {}},
    {"IndependentWithoutNumber", "Title:A\nIndependent:\n*\n", {}, {"A"}},
    {"StopKeepsEarlierEnzymes",
     "Title:A\n*\nTitle:B\nIndependent:5\n*\nTitle:C\n*\n",
     {kSyntaxError},
     {"A"}},
};

class EnzymeFileSyntax : public EnzymeFile, public testing::WithParamInterface<EnzymeSyntaxCase> {};

// The return value of read() says nothing about syntax, so the messages and the remaining titles
// together describe the outcome.
TEST_P(EnzymeFileSyntax, LeavesItsMessagesAndEnzymes) {
  read(GetParam().text);
  EXPECT_EQ(test::expandedNumbers(m_file), GetParam().messages);
  EXPECT_EQ(titles(), GetParam().enzymes);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnzymeFileSyntax, testing::ValuesIn(kEnzymeSyntaxCases),
                         [](const testing::TestParamInfo<EnzymeSyntaxCase>& info) {
                           // The test framework accepts only letters, digits and underscores here,
                           // and the names have to be unique.
                           return std::string(info.param.name);
                         });

// Rule lines and the rule they give: term, cleave and restrict residues.
struct EnzymeRuleCase {
  // Holds just the lines between the title and the closing star, which the test adds itself.
  const char* lines;
  int term;
  const char* cleave;
  const char* restrict;
};

// A value ends at the first blank, so "RK extra" gives R and K, returned sorted as "KR". Blanks
// around the colon do no harm in the plain form, but in "Restrict[0] :P" the blank after the index
// makes the value come out empty. Letter case is kept, as "kr" shows, and Restrict may come before
// Cleavage.
const EnzymeRuleCase kEnzymeRuleCases[] = {
    {"Cleavage:KR\nRestrict:P\nCterm\n", kx_enzyme::kCTerm, "KR", "P"},
    {"Cleavage  :  RK extra\nNterm\n", kx_enzyme::kNTerm, "KR", ""},
    {"Cleavage[ 0]:kr\nCterm[0] ignored\n", kx_enzyme::kCTerm, "kr", ""},
    {"Cleavage[0]:KR\nRestrict[0] :P\nCterm[0]\n", kx_enzyme::kCTerm, "KR", ""},
    {"Cleavage:KR\nCleavage:KR\nCterm\n", kx_enzyme::kCTerm, "KR", ""},
    {"Restrict:\tP\nCleavage:\tFYWL\nNterm\n", kx_enzyme::kNTerm, "FLWY", "P"},
};

TEST_F(EnzymeFile, RuleLinesGiveTheirRule) {
  for (const EnzymeRuleCase& c : kEnzymeRuleCases) {
    // Without this reset the enzymes of earlier cases would pile up, and the second case would
    // already find 2 enzymes where 1 is expected.
    m_file.defaultValues();
    read(std::string("Title:E\n") + c.lines + "*\n");
    SCOPED_TRACE(c.lines);
    ASSERT_EQ(m_file.getNumberOfEnzymes(), 1);
    const kx_enzyme& enzyme = *m_file.getEnzyme(0);
    ASSERT_EQ(enzyme.getNumberOfCleavageRules(), 1);
    EXPECT_EQ(enzyme.getTerm(0), c.term);
    EXPECT_EQ(enzyme.getCleave(0), c.cleave);
    EXPECT_EQ(enzyme.getRestrict(0), c.restrict);
  }
}

// The second Cleavage line is appended to the first, not ignored, and leaves a syntax message, but
// the enzyme is still kept.
TEST_F(EnzymeFile, AppendedCleaveResiduesRepeat) {
  read("Title:A\nCleavage:KR\nCleavage:KR\nCterm\n*\n");
  // The table holds each residue once; the message names the file and line.
  EXPECT_EQ(m_file.getEnzyme(0)->getCleave(0), "KR");
  // The message quotes the offending line followed by a newline, which is part of the expected
  // text.
  EXPECT_EQ(m_file.lastText(), "Cannot read enzyme file " + m_file.getFileName() +
                                   ". Possibly wrong syntax in or before the line:Cleavage:KR\n");
}

// The text mixes a comment, a blank before a colon and a title with a leading blank, and all of it
// has to come back unchanged. A reader that tidied up its lines would break this comparison.
TEST_F(EnzymeFile, EnzymeIsKeptAsWritten) {
  const std::string text =
      "Title: Trypsin (KR)\n# trypsin cuts after K and R\nCleavage : KR\nRestrict:P\nCterm\n"
      "Independent:1\n*\n";
  read(text);
  ASSERT_EQ(m_file.getNumberOfEnzymes(), 1);
  const kx_enzyme& enzyme = *m_file.getEnzyme(0);
  // The title is everything after the colon, so the leading blank belongs to it and isn't trimmed.
  EXPECT_EQ(enzyme.getTitle(), " Trypsin (KR)");
  EXPECT_TRUE(enzyme.isIndependent());
  EXPECT_FALSE(enzyme.isSemiSpecific());
  EXPECT_EQ(enzyme.toText(), text);
}

// Titles that differ just in case are both kept, and the lookup returns the first of them. An
// overlong title is cut, not refused: of 80 letters, 63 remain.
TEST_F(EnzymeFile, NamesAndLimits) {
  read("Title:Trypsin\n*\ntitle:TRYPSIN\n*\nTitle:" + std::string(80, 'T') + "\n*\n");
  ASSERT_EQ(m_file.getNumberOfEnzymes(), 3);
  EXPECT_EQ(m_file.getEnzymeByName("trypsin"), m_file.getEnzyme(0));
  EXPECT_EQ(m_file.getEnzymeByName("Chymotrypsin"), nullptr);
  EXPECT_EQ(m_file.getEnzyme(2)->getTitle(), std::string(63, 'T'));
  EXPECT_FALSE(m_file.isNoneEnzymeDefined());
}

TEST_F(EnzymeFile, TwentyRulesAtMost) {
  std::string text = "Title:Many\n";
  // Writes slots 0 to 20, which is one more than allowed. Slot 20 is refused with a message, while
  // the 20 rules before it stay in the enzyme.
  for (int slot = 0; slot < 21; ++slot) {
    const std::string index = "[" + std::to_string(slot) + "]";
    text += "Cleavage" + index + ":K\nCterm" + index + "\n";
  }
  read(text + "*\n");
  EXPECT_FALSE(m_file.isOk());
  EXPECT_EQ(m_file.getEnzyme(0)->getNumberOfCleavageRules(), 20);
}

// Both texts go to the same path, so by the second read the file no longer contains A; it can only
// come from what m_file still holds. The reset drops the enzymes and also puts the default file
// name back.
TEST_F(EnzymeFile, ReadAddsAndDefaultValuesResets) {
  read("Title:A\n*\n");
  read("Title:B\n*\n");
  EXPECT_EQ(titles(), (std::vector<std::string>{"A", "B"}));
  m_file.defaultValues();
  EXPECT_EQ(m_file.getNumberOfEnzymes(), 0);
  EXPECT_EQ(m_file.getFileName(), "../config/enzymes");
}

// A file that can't be opened makes read() return false, unlike a syntax error, and leaves the
// open message as the sole entry.
TEST_F(EnzymeFile, MissingFileIsReported) {
  m_file.setFileName((m_dir / "absent").string());
  EXPECT_FALSE(m_file.read());
  EXPECT_EQ(test::expandedNumbers(m_file), std::vector<int>{kOpenFailed});
  EXPECT_FALSE(m_file.isOk());
}

// The special treatment of this title also applies to enzymes appended in memory, and "None"
// counts just like the "NONE" of the examples file.
TEST_F(EnzymeFile, AppendedNoneEnzymeIsNotFoundByName) {
  kx_enzyme none;
  none.setTitle("None");
  m_file.appendEnzyme(none);
  EXPECT_TRUE(m_file.isNoneEnzymeDefined());
  EXPECT_EQ(m_file.getEnzymeByName("None"), nullptr);
}

}  // namespace
}  // namespace tessolin
