// The Taxonomy_<n> sections of korvex.dat, read through kx_datfile.

#include "kxparser/configfiles/korvexdat/kx_taxonomyreader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datfile_fixture.h"
#include "expanded_messages.h"
#include "kxparser/common/kx_errs.h"
#include "shared_messages.h"

namespace tessolin {
namespace {

// Most tests write a Taxonomy_<n> section, read it through m_datFile, and compare the resulting
// kx_taxonomyrules object and the message numbers with what the lines should give. The tests based
// on plain TEST work without a dat file, on the rules object, on the file move that consults it,
// or on the reader itself. A faulty line does not end the section: it is reported, and the lines
// after it are still read. What a faulty line leaves behind depends on its key, so many tests
// check the stored value next to the message.
constexpr int kInvalidEntry = 0x60F;
constexpr int kTaxIDIncompatible = 0x610;
constexpr int kTooManyPrefixes = 0x611;
constexpr int kTooManySuffixes = 0x612;
constexpr int kTooManyNoBreaks = 0x613;
constexpr int kDuplicateSection = 0x61F;
using test::kUnexpectedLine;

class Taxonomy : public test::DatFileTest {
 protected:
  // Reads the lines as section Taxonomy_1 and returns its object.
  const kx_taxonomyrules& readSection(const std::string& lines) {
    // The closing line is appended directly, so the given lines must finish with a newline, or
    // "end" would become part of the last one.
    read("Taxonomy_1\n" + lines + "end\n");
    // The pointer is dereferenced unchecked, which relies on section 1 being available after the
    // read. The reference points into the object reached through m_datFile.
    return *m_datFile->getTaxonomyRules(1);
  }
};

TEST_F(Taxonomy, EveryKeyReachesItsGetter) {
  const kx_taxonomyrules& rules = readSection(
      "Enabled 1\n"
      "Identifier   NCBI nr   \n"
      "ErrorLevel 2\n"
      "FromRefFile 0\n"
      "ConcatRefFileLines 0\n"
      "DescriptionLineSep 1\n"
      "GencodeFiles NCBI:gencode.dmp\n"
      "MitochondrialTranslation 1\n"
      "SrcDatabaseRule \"^>\\(gi\\)|\"\n"
      "DoThisRuleFirst \"^\\(x\\)\"\n"
      "AccFromSpeciesLine \"AC \\([^;]*\\)\"\n"
      "SpeciesFiles NCBI:names.dmp, GI2TAXID:gi_taxid.bin\n"
      "StrStrFiles\tSWISSPROT:speclist.txt\n"
      "NodesFiles NCBI:nodes.dmp\n"
      "RULE_1 GI2TAXID CHOP:PS \">gi|\\([0-9]*\\)\"\n"
      "rule_two\tNCBI,CHOP:w \"\\[\\(.*\\)\\]\"\n"
      "DefaultRule EXPLICIT CHOP: \"\\(.*\\)\"\n"
      "StrStrRule SWISSPROT CHOP:W \"OS \\(.*\\)\"\n"
      "NoBreakDescLineIf  sp,tr\n"
      "PrefixRemoves sp tr\n"
      "SuffixRemoves (human)\n"
      "QuickRefSearch \"MOUSE\" trailing\n"
      "PDBRegex \"^\\(....\\)\"\n"
      "Unknown kept as a stored line\n");
  EXPECT_TRUE(rules.isSectionAvailable());
  EXPECT_TRUE(rules.isEnabledFlag());
  // Blanks around the value are cut while the one inside stays. The raw line checked further down
  // still has them all.
  EXPECT_EQ(rules.getIdentifier(), "NCBI nr");
  EXPECT_EQ(rules.getErrorLevel(), 2);
  EXPECT_FALSE(rules.isFromRefFile());
  EXPECT_FALSE(rules.isConcatRefFileLines());
  // The number is used as a character code, so 1 gives the character with code 1 and not the
  // digit.
  EXPECT_EQ(rules.getDescriptionLineSep(), '\x01');
  ASSERT_EQ(rules.getNumberOfGencodeFiles(), 1);
  EXPECT_EQ(rules.getGencodeFile(0)->getKind(), 1);
  EXPECT_EQ(rules.getGencodeFile(0)->getFile(), "gencode.dmp");
  EXPECT_TRUE(rules.isMitochondrialTranslation());
  EXPECT_EQ(rules.getSrcDatabaseRule()->getNameString(), "^>\\(gi\\)|");
  // A pattern held directly by the section is compiled on reading but not marked active, whereas
  // the patterns inside rule lines are both.
  EXPECT_TRUE(rules.getSrcDatabaseRule()->isCompiled());
  EXPECT_FALSE(rules.getSrcDatabaseRule()->isActiveFlag());
  EXPECT_EQ(rules.getDoThisRuleFirst()->getNameString(), "^\\(x\\)");
  EXPECT_EQ(rules.getAccFromSpeciesLine()->getNameString(), "AC \\([^;]*\\)");

  ASSERT_EQ(rules.getNumberOfSpeciesFiles(), 2);
  EXPECT_EQ(rules.getSpeciesFile(0)->getKind(), kx_taxonomyrules::kNcbi);
  EXPECT_EQ(rules.getSpeciesFile(0)->getFile(), "names.dmp");
  EXPECT_EQ(rules.getSpeciesFile(1)->getKind(), kx_taxonomyrules::kGi2TaxId);
  EXPECT_EQ(rules.getSpeciesFile(1)->getFile(), "gi_taxid.bin");
  ASSERT_EQ(rules.getNumberOfStrStrFiles(), 1);
  EXPECT_EQ(rules.getStrStrFile(0)->getKind(), kx_taxonomyrules::kSwissProt);
  ASSERT_EQ(rules.getNumberOfNodesFiles(), 1);
  EXPECT_EQ(rules.getNodesFile(0)->getFile(), "nodes.dmp");

  ASSERT_EQ(rules.getNumberOfRules(), 2);
  const kx_taxonomyrule& first = *rules.getRule(0);
  EXPECT_EQ(first.getLabel(), "1");
  EXPECT_EQ(first.getKind(), kx_taxonomyrules::kGi2TaxId);
  // The letters after CHOP: are combined as bits, here 1 and 2 to give 3, and W adds 4.
  EXPECT_EQ(first.getChopFlags(), kx_taxonomyrule::kChopP | kx_taxonomyrule::kChopS);
  EXPECT_TRUE(first.getRule()->isActiveFlag());
  EXPECT_TRUE(first.getRule()->isCompiled());
  // The label is whatever follows the underscore and need not be a number. This line also shows a
  // comma working as separator between kind and flags.
  EXPECT_EQ(rules.getRule(1)->getLabel(), "two");
  EXPECT_EQ(rules.getRule(1)->getChopFlags(), kx_taxonomyrule::kChopW);
  EXPECT_EQ(rules.getDefaultRule()->getKind(), kx_taxonomyrules::kExplicit);
  EXPECT_EQ(rules.getDefaultRule()->getChopFlags(), 0);
  EXPECT_TRUE(rules.getDefaultRule()->getRule()->isActiveFlag());
  EXPECT_EQ(rules.getStrStrRule()->getRule()->getNameString(), "OS \\(.*\\)");

  ASSERT_EQ(rules.getNumberOfNoBreakDescLineIf(), 2);
  // Texts in these lists are turned to upper case. Prefixes also gain a trailing blank and
  // suffixes a leading one, so that "sp" is stored as "SP " and "(human)" as " (HUMAN)".
  EXPECT_EQ(rules.getNoBreakDescLineIf(1), "TR");
  ASSERT_EQ(rules.getNumberOfPrefixRemoves(), 2);
  EXPECT_EQ(rules.getPrefixRemove(0), "SP ");
  EXPECT_EQ(rules.getPrefixRemove(1), "TR ");
  ASSERT_EQ(rules.getNumberOfSuffixRemoves(), 1);
  EXPECT_EQ(rules.getSuffixRemove(0), " (HUMAN)");
  EXPECT_EQ(rules.getQuickRefSearch(), "MOUSE");
  // A regex line replaces the pattern of its own kind only, so the SWISSPROT default is still in
  // place.
  EXPECT_EQ(rules.getKindRegex(kx_taxonomyrules::kPdb), "^\\(....\\)");
  EXPECT_EQ(rules.getKindRegex(kx_taxonomyrules::kSwissProt),
            kx_taxonomyrules::kDefaultSwissProtRegex);
  // The value -1 stands for a section without a TaxID.
  EXPECT_EQ(rules.getTaxID(), -1);

  // All 24 lines are stored, the one with the unknown key included, and that one raises no
  // message.
  EXPECT_EQ(rules.propertyCount(), 24);
  EXPECT_EQ(rules.lineAt(1), "Identifier   NCBI nr   ");
  EXPECT_EQ(rules.defaultDelimiter(), "\t");
  EXPECT_TRUE(numbers().empty()) << m_datFile->lastText();
}

TEST(TaxonomyRules, DefaultsAndCopies) {
  kx_taxonomyrules rules;
  EXPECT_FALSE(rules.isEnabledFlag());
  EXPECT_EQ(rules.getErrorLevel(), 1);
  EXPECT_TRUE(rules.isConcatRefFileLines());
  EXPECT_EQ(rules.getTaxID(), -1);
  // The length pins the default pattern, so a lost or doubled backslash in the literal would show
  // up here.
  EXPECT_EQ(std::string(kx_taxonomyrules::kDefaultSwissProtRegex).size(), 35u);
  EXPECT_EQ(rules.getKindRegex(kx_taxonomyrules::kSwissProt),
            kx_taxonomyrules::kDefaultSwissProtRegex);
  EXPECT_EQ(rules.getKindRegex(kx_taxonomyrules::kNcbi), "");
  // Kinds outside the known range give an empty text, so callers may pass any number.
  EXPECT_EQ(rules.getKindRegex(6), "");
  EXPECT_EQ(rules.getKindRegex(-1), "");

  kx_taxonomyrule rule;
  rule.getRule()->setPattern(">\\(.*\\)");
  rule.getRule()->setEnabled(true);
  rule.getRule()->compile(nullptr);
  rules.addRule(rule);
  rules.setTaxID(9606);
  rules.addRawLine("TaxID 9606");
  // The copy is taken before clear() and must carry over the compiled state of its rule, the TaxID
  // and the raw lines.
  const kx_taxonomyrules copy(rules);
  EXPECT_TRUE(copy.getRule(0)->getRule()->isCompiled());
  EXPECT_EQ(copy.getTaxID(), 9606);
  EXPECT_EQ(copy.lineAt(0), "TaxID 9606");

  rules.clear();
  EXPECT_EQ(rules.getNumberOfRules(), 0);
  EXPECT_EQ(rules.propertyCount(), 0);
  // Clearing brings back the -1 default and does not leave the 9606 set above.
  EXPECT_EQ(rules.getTaxID(), -1);
}

TEST_F(Taxonomy, NumbersMissingOrOutOfRange) {
  const kx_taxonomyrules& rules =
      readSection("Enabled\nConcatRefFileLines\nErrorLevel -3\nDescriptionLineSep -1\nTaxID\n");
  EXPECT_FALSE(rules.isEnabledFlag());
  EXPECT_TRUE(rules.isConcatRefFileLines());
  EXPECT_EQ(rules.getErrorLevel(), 1);
  EXPECT_EQ(rules.getDescriptionLineSep(), 0);
  EXPECT_EQ(rules.getTaxID(), -1);
  ASSERT_EQ(numbers(), (std::vector<int>{kInvalidEntry, kInvalidEntry}));
  EXPECT_EQ(m_datFile->textAt(1), "Invalid entry in the configuration file " + m_path +
                                      " - taxonomy section: ErrorLevel -3");
}

TEST_F(Taxonomy, SectionNumbersOutsideTheSlotsAreSkipped) {
  // The refused section is skipped as a whole, so its body and its end line raise no further
  // messages. The comment above it goes too and must not be attached to Taxonomy_0, which is a
  // valid slot.
  read("# dropped\nTaxonomy_65\nEnabled 1\nend\nTaxonomy_0\nEnabled 1\nend\n");
  ASSERT_EQ(numbers(), std::vector<int>{kInvalidEntry});
  EXPECT_EQ(m_datFile->textAt(1), "Invalid entry in the configuration file " + m_path +
                                      " - taxonomy section: Taxonomy_65");
  ASSERT_NE(m_datFile->getTaxonomyRules(0), nullptr);
  EXPECT_TRUE(m_datFile->getTaxonomyRules(0)->isEnabledFlag());
  EXPECT_EQ(m_datFile->getTaxonomyRules(0)->leadingComments(), "");
}

TEST_F(Taxonomy, ADuplicateSectionIsRefusedAndItsLinesReportedOneByOne) {
  read("Taxonomy_3\nIdentifier first\nend\nTaxonomy_3\nIdentifier second\n# note\nend\n");
  // Here the body is not skipped: after the refusal its lines are read as if they stood outside a
  // section. The identifier and the end line are each unexpected there, while the comment line is
  // allowed, which makes three messages in all.
  ASSERT_EQ(numbers(), (std::vector<int>{kDuplicateSection, kUnexpectedLine, kUnexpectedLine}));
  EXPECT_EQ(m_datFile->textAt(1), "A taxonomy rule with duplicate number 3 has been encountered");
  EXPECT_NE(m_datFile->textAt(2).find("\"Identifier second\""), std::string::npos);
  EXPECT_NE(m_datFile->textAt(3).find("\"end\""), std::string::npos);
  // The first definition wins, and nothing of the second reaches it.
  EXPECT_EQ(m_datFile->getTaxonomyRules(3)->getIdentifier(), "first");
}

struct TaxonomyRuleCase {
  std::string value;
  int messages;  // how many 0x60F
  int kind;
  int chopFlags;
};

class RuleValues : public Taxonomy, public testing::WithParamInterface<TaxonomyRuleCase> {};

TEST_P(RuleValues, GiveAKindFlagsAndAPatternOrAreReported) {
  const TaxonomyRuleCase& c = GetParam();
  const kx_taxonomyrules& rules =
      readSection("RULE_x " + c.value + "\nDefaultRule " + c.value + "\n");
  EXPECT_EQ(test::expandedNumbers(*m_datFile), std::vector<int>(2 * c.messages, kInvalidEntry))
      << c.value;
  // A listed rule is added only when its whole line is good, so a fault leaves the list empty.
  EXPECT_EQ(rules.getNumberOfRules(), c.messages == 0 ? 1 : 0) << c.value;
  // The default rule keeps what was read before a fault.
  EXPECT_EQ(rules.getDefaultRule()->getKind(), c.kind) << c.value;
  EXPECT_EQ(rules.getDefaultRule()->getChopFlags(), c.chopFlags) << c.value;
  EXPECT_EQ(rules.getDefaultRule()->getRule()->isActiveFlag(), c.messages == 0) << c.value;
}

// Kind names and the word CHOP must be in upper case, but the flag letters may be in either case
// and separators may repeat. Reading goes from left to right, so "ncbi" fails with nothing stored,
// and "CHOP:X" fails with the kind already set. Missing quotes cost two messages for each line, a
// text of 128 characters only one, and both leave the flag value 4 from CHOP:W.
INSTANTIATE_TEST_SUITE_P(
    Taxonomy, RuleValues,
    testing::Values(
        TaxonomyRuleCase{"NCBI CHOP:PS \"\\(.*\\)\"", 0, kx_taxonomyrules::kNcbi, 3},
        TaxonomyRuleCase{"ACC2TAXID,,CHOP:spw \"\\(.*\\)\"", 0, kx_taxonomyrules::kAcc2TaxId, 7},
        TaxonomyRuleCase{"PDB CHOP: \"\\(.*\\)\"", 0, kx_taxonomyrules::kPdb, 0},
        TaxonomyRuleCase{"ncbi CHOP:P \"\\(.*\\)\"", 1, 0, 0},
        TaxonomyRuleCase{"SWISSPROT CHOP:X \"\\(.*\\)\"", 1, kx_taxonomyrules::kSwissProt, 0},
        TaxonomyRuleCase{"SWISSPROT chop:P \"\\(.*\\)\"", 1, kx_taxonomyrules::kSwissProt, 0},
        TaxonomyRuleCase{"EXPLICIT CHOP:W no quotes", 2, kx_taxonomyrules::kExplicit, 4},
        TaxonomyRuleCase{"EXPLICIT CHOP:W \"" + std::string(128, 'a') + "\"", 1,
                         kx_taxonomyrules::kExplicit, 4}));

TEST_F(Taxonomy, ARuleWithoutQuotesNamesTheTextAfterItsFlagsAndTheLine) {
  readSection("RULE_1 NCBI CHOP:P none\n");
  ASSERT_EQ(numbers(), (std::vector<int>{kInvalidEntry, kInvalidEntry}));
  // The first message quotes what is left after the flags, including its leading blank, hence the
  // two blanks after the colon. The second quotes the whole line.
  EXPECT_NE(m_datFile->textAt(1).find("taxonomy section:  none"), std::string::npos);
  EXPECT_NE(m_datFile->textAt(2).find("taxonomy section: RULE_1 NCBI CHOP:P none"),
            std::string::npos);
}

struct FileListCase {
  std::string line;
  int entries;
  bool reported;
};

class FileLists : public Taxonomy, public testing::WithParamInterface<FileListCase> {};

TEST_P(FileLists, TakeEntriesUpToOneWithAPrefixTheListDoesNotAllow) {
  const FileListCase& c = GetParam();
  const kx_taxonomyrules& rules = readSection(c.line + "\n");
  // Each case fills just one of the four lists, so the sum is the size of that list.
  const int entries = rules.getNumberOfSpeciesFiles() + rules.getNumberOfNodesFiles() +
                      rules.getNumberOfStrStrFiles() + rules.getNumberOfGencodeFiles();
  EXPECT_EQ(entries, c.entries) << c.line;
  EXPECT_EQ(numbers(), c.reported ? std::vector<int>{kInvalidEntry} : std::vector<int>{}) << c.line;
}

// Blanks, commas and tabs may be mixed between entries. With FOO in second place the first entry
// is kept and the valid PDB entry behind it is never reached, giving 1. A prefix without a file
// name is refused as well. Unlike in rule lines, "ncbi" in lower case is accepted here, and each
// list has its own set of allowed prefixes.
INSTANTIATE_TEST_SUITE_P(
    Taxonomy, FileLists,
    testing::Values(FileListCase{"SpeciesFiles NCBI:a SWISSPROT:b,PDB:c\tGI2TAXID:d ACC2TAXID:e", 5,
                                 false},
                    FileListCase{"SpeciesFiles NCBI:a.dmp FOO:b.dmp PDB:c.txt", 1, true},
                    FileListCase{"SpeciesFiles NCBI:", 0, true},
                    FileListCase{"NodesFiles ncbi:nodes.dmp", 1, false},
                    FileListCase{"NodesFiles SWISSPROT:x", 0, true},
                    FileListCase{"StrStrFiles NCBI:a PDB:b SWISSPROT:c", 3, false},
                    FileListCase{"StrStrFiles GI2TAXID:x", 0, true},
                    FileListCase{"GencodeFiles PDB:x", 0, true}));

TEST_F(Taxonomy, QuotedValuesNeedTwoQuotesAndAFittingLength) {
  const kx_taxonomyrules& rules = readSection(
      "SrcDatabaseRule \"\\(ok\\)\"\n"
      "SrcDatabaseRule \"unclosed\n"
      "DoThisRuleFirst \"" +
      std::string(128, 'a') +
      "\"\n"
      "Identifier " +
      std::string(128, 'i') +
      "\n"
      "QuickRefSearch " +
      std::string(128, 'q') + "\n");
  // The second SrcDatabaseRule line has no closing quote and is refused, so the value from the
  // first line survives.
  EXPECT_EQ(rules.getSrcDatabaseRule()->getNameString(), "\\(ok\\)");
  EXPECT_EQ(rules.getDoThisRuleFirst()->getNameString(), "");
  EXPECT_EQ(rules.getIdentifier(), "");
  EXPECT_EQ(rules.getQuickRefSearch(), "");
  // One message comes from the unclosed quote and three from texts of 128 characters, which are
  // dropped whole and not cut to fit.
  EXPECT_EQ(test::expandedNumbers(*m_datFile), std::vector<int>(4, kInvalidEntry));
  EXPECT_EQ(m_datFile->textAt(1), "Invalid entry in the configuration file " + m_path +
                                      " - taxonomy section: SrcDatabaseRule \"unclosed");
}

struct LimitCase {
  std::string key;
  int limit;
  int message;
};

class TextListLimits : public Taxonomy, public testing::WithParamInterface<LimitCase> {};

TEST_P(TextListLimits, StopAtTheLimitWithAMessage) {
  const LimitCase& c = GetParam();
  // Lines of 50 texts stop one short of the limit, the next line reaches it
  // and is cut there, the last finds the list full.
  std::string lines;
  // With a limit of 100 this writes w1 to w50 on one line and w51 to w99 on the next, one text
  // short of the limit. "last" then takes the final place, "extra" raises the first message and
  // "more" the second.
  for (int i = 1; i < c.limit; ++i) {
    if (i % 50 == 1) lines += (i > 1 ? "\n" : "") + c.key;
    lines += " w" + std::to_string(i);
  }
  const kx_taxonomyrules& rules =
      readSection(lines + "\n" + c.key + " last extra\n" + c.key + " more\n");
  // A key other than the first two is counted as SuffixRemoves, so a new case for another list
  // needs its own branch here.
  const int count = c.key == "NoBreakDescLineIf" ? rules.getNumberOfNoBreakDescLineIf()
                    : c.key == "PrefixRemoves"   ? rules.getNumberOfPrefixRemoves()
                                                 : rules.getNumberOfSuffixRemoves();
  EXPECT_EQ(count, c.limit);
  ASSERT_EQ(numbers(), (std::vector<int>{c.message, c.message}));
  EXPECT_NE(m_datFile->textAt(1).find("In taxonomy section of " + m_path + ", max "),
            std::string::npos);
  EXPECT_NE(m_datFile->textAt(1).find("(" + std::to_string(c.limit) + ") exceeded"),
            std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Taxonomy, TextListLimits,
                         testing::Values(LimitCase{"NoBreakDescLineIf", 300, kTooManyNoBreaks},
                                         LimitCase{"PrefixRemoves", 100, kTooManyPrefixes},
                                         LimitCase{"SuffixRemoves", 100, kTooManySuffixes}));

struct TaxIDCase {
  std::string lines;
  std::string reported;  // empty: no message
};

class TaxIDConflicts : public Taxonomy, public testing::WithParamInterface<TaxIDCase> {};

TEST_P(TaxIDConflicts, AreReportedOnceNamingTheFirstLine) {
  readSection(GetParam().lines);
  // Without a message there is no text to compare, so these cases end here.
  if (GetParam().reported.empty()) {
    EXPECT_TRUE(numbers().empty()) << GetParam().lines;
    return;
  }
  ASSERT_EQ(numbers(), std::vector<int>{kTaxIDIncompatible}) << GetParam().lines;
  EXPECT_EQ(m_datFile->textAt(1),
            "Incompatible TAXID with some other taxonomy rule parameters in taxonomy section of " +
                m_path + ": " + GetParam().reported);
}

// The order of TaxID and the conflicting line does not matter, as the first two cases show.
// FromRefFile conflicts only when it is switched on, and neither numbered rules nor species files
// conflict. The last case has no TaxID, so there is nothing to be incompatible with.
INSTANTIATE_TEST_SUITE_P(
    Taxonomy, TaxIDConflicts,
    testing::Values(
        TaxIDCase{"TaxID 9606\nDefaultRule NCBI CHOP: \"\\(.*\\)\"\nQuickRefSearch x\n",
                  "DefaultRule NCBI CHOP: \"\\(.*\\)\""},
        TaxIDCase{"FromRefFile 1\nTaxID 9606\n", "FromRefFile 1"},
        TaxIDCase{"FromRefFile 0\nTaxID 9606\n", ""},
        TaxIDCase{"TaxID 9606\nRULE_1 NCBI CHOP: \"\\(.*\\)\"\nSpeciesFiles NCBI:names.dmp\n", ""},
        TaxIDCase{"PrefixRemoves sp\n", ""}));

TEST(TaxonomyFiles, AMoveLeavesTheNodesAndSpeciesFilesInPlace) {
  korvex::test::TempDir from;
  korvex::test::TempDir to;
  for (const char* name : {"nodes.dmp", "names.dmp", "other.txt"}) {
    korvex::test::writeFile(from / name, "x");
  }
  kx_taxonomyrules rules;
  rules.addNodesFile(kx_taxonomyfile(kx_taxonomyrules::kNcbi, "nodes.dmp"));
  rules.addSpeciesFile(kx_taxonomyfile(kx_taxonomyrules::kNcbi, "names.dmp"));
  // Nodes files come before species files, under the names they were added with and without a
  // directory.
  EXPECT_EQ(rules.filesToKeep(), (std::vector<std::string>{"nodes.dmp", "names.dmp"}));

  std::string errorText;
  EXPECT_TRUE(
      kx_filesystem::moveAllFiles(from.path().string(), to.path().string(), errorText, &rules));
  EXPECT_TRUE(std::filesystem::exists(from / "nodes.dmp"));
  EXPECT_TRUE(std::filesystem::exists(from / "names.dmp"));
  EXPECT_TRUE(std::filesystem::exists(to / "other.txt"));
  EXPECT_TRUE(errorText.empty());
}

TEST(TaxonomyReader, ReadsLinesIntoTheObjectItIsGiven) {
  kx_errs errors;
  kx_taxonomyrules rules;
  kx_taxonomyreader reader(errors, "korvex.dat", rules);
  kx_taxonomyrule rule;
  // Leading blanks before the kind are skipped, and the result is written to the rule passed in,
  // not added to the rules object.
  EXPECT_TRUE(reader.parseTaxonomyRule("  NCBI CHOP:P \"a\\(b\\)\"", 0, &rule));
  EXPECT_EQ(rule.getRule()->getNameString(), "a\\(b\\)");
  std::string value = "kept";
  // A single quote is not enough. The call reports an error and leaves the target as it was.
  EXPECT_FALSE(reader.readQuotedValue("one \" quote", value));
  EXPECT_EQ(value, "kept");
  EXPECT_TRUE(reader.readQuotedValue("a \"b\" c \"d\" e", value));
  // The value spans from the first quote to the last, so the inner quotes and the text between
  // them belong to it.
  EXPECT_EQ(value, "b\" c \"d");
  // Only the failed call has added an error to the shared list.
  EXPECT_EQ(errors.count(), 1);
}

}  // namespace
}  // namespace tessolin
