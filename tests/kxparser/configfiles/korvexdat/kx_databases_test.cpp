/*
 * Puts database lines into a small korvex.dat and checks the entries, comments and messages that
 * reading it produces. The PARSE section written in front supplies the rules that the entries
 * refer to by number, because active entries are checked against those rules and compile the ones
 * they use. List and messages both belong to the fixture's m_datFile, so a test reads first and
 * then inspects the two together. The last test goes the other way and builds the text of a line
 * from an entry's fields.
 */
#include "kxparser/configfiles/korvexdat/kx_databases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datfile_fixture.h"

namespace tessolin {
namespace {

constexpr int kMissingRule = 0x602;
constexpr int kTooFewFields = 0x605;
// Counted from 1, column 7 is the third 1 after 1234, column 8 the threads, 11 to 13 the
// accession, description and accession reference rules, and 14 the taxonomy index.
constexpr const char* kSwissProt = "SwissProt ../sequence/sp.fasta AA 1234 1 1 1 0 0 1 6 11 0 12";
constexpr const char* kRules =
    "PARSE\nRULE_0 \"\\(x\\)\"\nRULE_6 \">\\([^ ]*\\)\"\nRULE_11 \">[^ ]* \\(.*\\)\"\nend\n";

class Databases : public test::DatFileTest {
 protected:
  const kx_databases& databases(const std::string& lines) {
    // Only one Databases section, so that its trailing comment stands.
    return *read(std::string(kRules) + "Databases\n" + lines +
                     "end\nWWW\nend\nCluster\nend\nUniGene\nend\nOptions\nend\nCron\nend\n",
                 false)
                .getDatabases();
  }
};

TEST_F(Databases, AFourteenFieldLineGivesAnActiveProteinEntry) {
  const kx_databases& list = databases(std::string(kSwissProt) + "\n");
  ASSERT_EQ(list.getNumberOfDatabases(), 1);
  const kx_databaseentry& entry = *list.getDatabase(0);
  EXPECT_TRUE(entry.isActiveFlag());
  EXPECT_EQ(entry.getName(), "SwissProt");
  EXPECT_EQ(entry.getPath(), "../sequence/sp.fasta");
  EXPECT_EQ(entry.getType(), kx_databaseentry::kProtein);
  EXPECT_TRUE(entry.isFlag6());
  EXPECT_FALSE(entry.isColumn7Off());
  EXPECT_EQ(entry.getThreads(), 0);
  EXPECT_TRUE(entry.hasReferenceRules());
  EXPECT_EQ(entry.getAccessionRule(), 6);
  EXPECT_EQ(entry.getDescriptionRule(), 11);
  EXPECT_EQ(entry.getAccessionRefRule(), 0);
  EXPECT_EQ(entry.getTaxonomyIndex(), 12);
  // The raw value is everything after the name, unchanged, so it stays available beside the parsed
  // fields.
  EXPECT_EQ(list.valueOf("SwissProt"), "../sequence/sp.fasta AA 1234 1 1 1 0 0 1 6 11 0 12");
}

struct ColumnCase {
  const char* line;
  int taxonomyIndex;
  bool referenceRules;
  bool column7Off;
};

class DatabaseColumns : public Databases, public testing::WithParamInterface<ColumnCase> {};

TEST_P(DatabaseColumns, Column7AndTheThirteenFieldFormDecideTaxonomyAndReferenceRules) {
  const kx_databaseentry& entry = *databases(std::string(GetParam().line) + "\n").getDatabase(0);
  EXPECT_EQ(entry.getTaxonomyIndex(), GetParam().taxonomyIndex);
  EXPECT_EQ(entry.hasReferenceRules(), GetParam().referenceRules);
  EXPECT_EQ(entry.isColumn7Off(), GetParam().column7Off);
}

// The first line has all 14 columns. The second lacks the last one, which gives taxonomy index -1
// but keeps the reference rules. In the third, column 7 is 0, and this overrides the 12 that is
// written in the taxonomy column.
INSTANTIATE_TEST_SUITE_P(
    Lines, DatabaseColumns,
    testing::Values(ColumnCase{"SwissProt ../sp AA 1234 1 1 1 0 0 1 6 11 0 12", 12, true, false},
                    ColumnCase{"SwissProt ../sp AA 1234 1 1 1 0 0 1 6 11 0", -1, true, false},
                    ColumnCase{"SwissProt ../sp AA 1234 1 1 0 0 0 1 6 11 0 12", -1, false, true}));

TEST_F(Databases, AHashMarksAnInactiveEntryThatOnlyAFullSearchFinds) {
  const kx_databases& list = databases(std::string("#") + kSwissProt + "\n");
  ASSERT_EQ(list.getNumberOfDatabases(), 1);
  EXPECT_FALSE(list.getDatabase(0)->isActiveFlag());
  // The second argument decides whether inactive entries take part in the search. The result is an
  // index, with -1 for no match as well as for an empty or null name.
  EXPECT_EQ(list.findDatabase("SwissProt", false), -1);
  EXPECT_EQ(list.findDatabase("SwissProt", true), 0);
  EXPECT_EQ(list.findDatabase("", true), -1);
  EXPECT_EQ(list.findDatabase(nullptr, true), -1);
}

TEST_F(Databases, CommentsGoToTheNextEntryAndShortLinesAreReported) {
  // A single hash may start an inactive entry or a remark; the line with just four words after it
  // is kept as comment. The line "short" has no hash and only five fields, so it is reported and
  // dropped, and the comments gathered before it pass on to SwissProt.
  const kx_databases& list =
      databases("## comment A\n\n## comment B\n# a few words only\nshort ../x AA 1 2\n" +
                std::string(kSwissProt) + "\n## after the last entry\n");
  ASSERT_EQ(list.getNumberOfDatabases(), 1);
  EXPECT_EQ(list.getDatabase(0)->getComment(), "## comment A\n\n## comment B\n# a few words only");
  EXPECT_EQ(list.getTrailingComment(), "## after the last entry");
  EXPECT_EQ(numbers(), std::vector<int>{kTooFewFields});
  EXPECT_EQ(m_datFile->textAt(1), "Error in the configuration file " + m_path +
                                      " - database short doesn't have enough parameters");
}

TEST_F(Databases, ASpectralLibraryKeepsOnlyItsRulesAndColumns4And5) {
  // Threads 5 and taxonomy 9 are written in the line but read back as -1 and 0. Column 7 is 0 and
  // still does not count as off for this type.
  const kx_databaseentry& entry =
      *databases("Lib ../lib.msp sl 7 8 0 0 5 1 1 6 11 3 9\n").getDatabase(0);
  EXPECT_EQ(entry.getType(), kx_databaseentry::kSpectralLibrary);
  EXPECT_EQ(entry.getColumn4(), 7);
  EXPECT_EQ(entry.getColumn5(), 8);
  EXPECT_EQ(entry.getThreads(), -1);
  EXPECT_EQ(entry.getTaxonomyIndex(), 0);
  EXPECT_EQ(entry.getAccessionRule(), 6);
  EXPECT_EQ(entry.getDescriptionRule(), 11);
  EXPECT_FALSE(entry.isColumn7Off());
}

TEST_F(Databases, ASecondLineOfTheSameNameInAnyCaseIsIgnored) {
  const kx_databases& list =
      databases(std::string(kSwissProt) + "\nswissprot ../other AA 1234 1 1 1 0 0 1 6 11 0 1\n");
  ASSERT_EQ(list.getNumberOfDatabases(), 1);
  EXPECT_EQ(list.getDatabase(0)->getPath(), "../sequence/sp.fasta");
  // Duplicates are recognised without regard to case, but the search is exact, so the dropped
  // spelling finds nothing.
  EXPECT_EQ(list.findDatabase("swissprot", false), -1);
  EXPECT_EQ(list.propertyCount(), 1);
}

TEST_F(Databases, ActiveEntriesNeedTheirRulesAndInactiveOnesAreNotChecked) {
  // Of the rules that A names, 6 exists while 99 and 7 do not, which gives two messages. B names
  // 98 and 97, also absent, and stays silent because it is inactive.
  databases(
      "A ../a AA 1234 1 1 1 0 0 1 6 99 7 0\n"
      "#B ../b AA 1234 1 1 1 0 0 1 98 97 0 0\n");
  EXPECT_EQ(numbers(), (std::vector<int>{kMissingRule, kMissingRule}));
  EXPECT_EQ(m_datFile->textAt(1),
            "In the file " + m_path + " the database A has no description rule");
  EXPECT_EQ(m_datFile->textAt(2),
            "In the file " + m_path + " the database A has no accessionRef rule");
  EXPECT_TRUE(m_datFile->getParseOptions()->getParseRule(6)->isCompiled());
  // Rule 11 is defined but no active entry refers to it. Rules are compiled on use, not when the
  // PARSE section is read.
  EXPECT_FALSE(m_datFile->getParseOptions()->getParseRule(11)->isCompiled());
  // A missing rule is reported without making the whole file fail, so isOk() alone does not reveal
  // it.
  EXPECT_TRUE(m_datFile->isOk());
}

TEST_F(Databases, ARuleThatDoesNotCompileIsReportedByTheCheck) {
  // The pattern has no \( \) group, unlike those in kRules. The file is written out here because
  // databases() would put its own rules in front.
  read("PARSE\nRULE_3 \">[^ ]*\"\nend\nDatabases\nA ../a AA 1234 1 1 1 0 0 0 3 3 0 0\nend\n");
  // The rule is compiled once for the accession and again for the description.
  EXPECT_EQ(numbers(), (std::vector<int>{0x604, 0x604}));
}

TEST(DatabaseEntry, RebuildsItsLineFromTheFields) {
  kx_databaseentry entry;
  entry.setPath("../sp");
  entry.setType(kx_databaseentry::kNucleicAcid);
  entry.setThreads(4);
  entry.setColumn7Off(true);
  // The name is left out, so 13 of the 14 columns appear, separated by tabs. Column 7 is written
  // as 0 because it was switched off, the 4 after it is the thread count, and the columns without
  // a setter call above show the defaults of a fresh entry.
  EXPECT_EQ(entry.buildLineRest(), "../sp\tNA\t1234\t1\t1\t0\t4\t0\t0\t0\t0\t0\t0");
}

}  // namespace
}  // namespace tessolin
