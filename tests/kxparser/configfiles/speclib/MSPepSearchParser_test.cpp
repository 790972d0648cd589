/*
 * Feeds rows of text cells to MSPepSearchParser and checks the typed row, validity flag and error
 * text that come back. A case lets the parser read a header, which fixes where the named columns
 * sit, then passes a data row through parseRow and reads the outcome with getRow. The cells mostly
 * come from a RowText whose defaults form an acceptable row, so a case changes just the fields it
 * is about. Modification masses and query indexes are looked up in a small Unimod configuration
 * and a query map that the fixture fills before the test body runs.
 */
#include "kxparser/configfiles/speclib/MSPepSearchParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"

namespace tessolin {
namespace {

// Given to the parser and used again in the expected peptide masses, so both sides subtract the
// same amount per charge.
constexpr double kHydrogen = 1.007825035;

using Cells = std::vector<std::string>;

// The order must match RowText::cells(), because a cell is paired with its column by position:
// thirteen names here, thirteen cells there.
const Cells kHeader = {
    "Num",   "Rank",    "Library", "Id",       "Mass", "Delta(m/z)", "Lib Precursor m/z",
    "Score", "Peptide", "Charge",  "FlankRes", "Mods", "Protein"};

// A data row in header order; fields are replaced by name in the cases.
struct RowText {
  // Query numbers count from 1 while the fixture's map is keyed from 0, so 3 is looked up as 2 and
  // gives index 102.
  std::string num = "3";
  std::string rank = "1";
  std::string library = "human_lib";
  std::string id = "17";
  std::string mass = "1000.5";
  std::string delta = "0.01";
  // Not zero, so the peptide mass is derived from this value and not from mass; a case sets it to
  // "0" to reach the other calculation.
  std::string libMz = "501.25";
  std::string score = "850.5";
  // Eight residues, which sets the limits for modifications: the text may give positions 0 to 8,
  // and the parsed ones reach 9.
  std::string peptide = "PEPTIDEK";
  std::string charge = "2";
  std::string flanks = "KA";
  // A count, then one unit after a slash per modification: "1/3,t,Phospho" holds position 3, site
  // t and the name. A bare 0 means none.
  std::string mods = "0";
  std::string protein = "sp|P1|PROT";

  Cells cells() const {
    return {num,   rank,    library, id,     mass, delta,  libMz,
            score, peptide, charge,  flanks, mods, protein};
  }
};

// The second value of a site pair is the neutral loss at that site, while delta belongs to the
// modification as a whole.
void addModification(kx_umod_configfile& unimod, const std::string& title, double delta,
                     const std::vector<std::pair<std::string, double>>& sites) {
  kx_umod_modification modification;
  modification.setTitle(title);
  kx_umod_composition composition;
  composition.setMonoMass(delta);
  modification.setDelta(&composition);
  for (const auto& [site, loss] : sites) {
    kx_umod_specificity specificity;
    specificity.setSite(site);
    // Zero stands for no neutral loss and leaves the specificity without one; the parsed record
    // then shows a loss of 0, as it does for Acetyl.
    if (loss != 0) {
      kx_umod_neutralloss neutralLoss;
      neutralLoss.setMonoMass(loss);
      specificity.appendNeutralLoss(neutralLoss);
    }
    modification.appendSpecificity(specificity);
  }
  unimod.appendModification(modification);
}

class MSPepSearchParserTest : public ::testing::Test {
 protected:
  MSPepSearchParserTest() {
    // Keys 0 to 9 serve query numbers 1 to 10, so 11 is the lowest positive number without an
    // entry; a refused-row case depends on that.
    for (int i = 0; i < 10; ++i) {
      m_queryMap[i] = 100 + i;
    }
    // The sites decide what the cases expect: Acetyl has the N-term and K, Phospho lacks P,
    // Amidated has nothing but the C-term, and the last title contains a comma that must survive
    // the splitting of a unit.
    addModification(m_unimod, "Acetyl", 42.010565, {{"N-term", 0}, {"K", 0}});
    addModification(m_unimod, "Phospho", 79.966331, {{"S", 97.976896}, {"T", 97.976896}});
    addModification(m_unimod, "Amidated", -0.984016, {{"C-term", 0}});
    addModification(m_unimod, "Label:13C(6),x", 6.020129, {{"K", 0}});
  }

  MSPepSearchParser makeParser() { return MSPepSearchParser(m_unimod, m_queryMap, kHydrogen); }

  kx_umod_configfile m_unimod;
  std::map<int, int> m_queryMap;
};

TEST_F(MSPepSearchParserTest, AcceptedRowHoldsAllFields) {
  MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
  EXPECT_TRUE(parser.hasHeaderRow());
  EXPECT_TRUE(parser.parseHeader(kHeader));
  RowText text;
  // The lower-case t still finds the T specificity, as the neutral loss checked below shows.
  // Position 3 counts from 0 and comes back as 4.
  text.mods = "1/3,t,Phospho";
  ASSERT_TRUE(parser.parseRow(text.cells())) << parser.getErrorText();
  EXPECT_TRUE(parser.isRowValid());
  EXPECT_EQ(parser.getErrorText(), "");
  const MSPepSearchParser::Row row = parser.getRow();
  EXPECT_EQ(row.queryNumber, 3);
  EXPECT_EQ(row.queryIndex, 102);
  EXPECT_EQ(row.rank, 1);
  EXPECT_EQ(row.libraryNumber, 0);
  EXPECT_EQ(row.libraryId, "17");
  EXPECT_DOUBLE_EQ(row.mass, 1000.5);
  EXPECT_DOUBLE_EQ(row.deltaMz, 0.01);
  EXPECT_DOUBLE_EQ(row.libPrecursorMz, 501.25);
  EXPECT_DOUBLE_EQ(row.score, 850.5);
  // (501.25 - 1.007825035) * 2 = 1000.48434993, so the Mass cell's 1000.5 is not what is returned.
  EXPECT_DOUBLE_EQ(row.peptideMass, (501.25 - kHydrogen) * 2);
  EXPECT_EQ(row.peptide, "PEPTIDEK");
  EXPECT_EQ(row.charge, 2);
  EXPECT_EQ(row.residueBefore, 'K');
  EXPECT_EQ(row.residueAfter, 'A');
  EXPECT_EQ(row.protein, "sp|P1|PROT");
  ASSERT_EQ(row.modifications.size(), 1u);
  EXPECT_EQ(row.modifications[0].position, 4);
  EXPECT_DOUBLE_EQ(row.modifications[0].modificationMass, 79.966331);
  EXPECT_DOUBLE_EQ(row.modifications[0].neutralLossMass, 97.976896);
  EXPECT_EQ(row.modifications[0].name, "Phospho");

  parser.reset();
  EXPECT_FALSE(parser.isRowValid());
}

// One field of an otherwise acceptable row is spoiled per case, so the error can come from that
// field's check alone. Messages are compared in full, including any input they quote.
TEST_F(MSPepSearchParserTest, RefusedRows) {
  struct Case {
    const char* label;
    // A pointer to member lets the table name the field to replace; text.*c.field then writes to
    // it in a fresh row.
    std::string RowText::*field;
    std::string value;
    std::string error;
  };
  const std::string tooBig = "99999999999";  // fits a long, not an int
  // Text without digits reads as 0 and fails the range check, not the parse check: "abc" gives
  // "rank is zero". The parse errors here come from numbers too large for their type. NaN compares
  // false with both score limits, so the range check must be written to refuse it as well. The
  // trailing slash in "2/3,T,Phospho/" opens an empty second unit, so the complaint is about the
  // missing comma and not the count.
  const Case cases[] = {
      {"num letters", &RowText::num, "x", "query number is not positive"},
      {"num zero", &RowText::num, "0", "query number is not positive"},
      {"num empty", &RowText::num, "", "query number is not positive"},
      {"num overflow", &RowText::num, "99999999999999999999999",
       "failed to parse query number as integer"},
      {"num beyond int", &RowText::num, tooBig, "failed to parse query number as integer"},
      {"num not mapped", &RowText::num, "11", "failed to find source index 11 in query map"},
      {"rank letters", &RowText::rank, "abc", "rank is zero"},
      {"rank negative", &RowText::rank, "-2", "rank is negative"},
      {"rank overflow", &RowText::rank, tooBig, "failed to parse rank as integer"},
      {"library empty", &RowText::library, "", "library name is empty"},
      {"id empty", &RowText::id, "", "library id is empty"},
      {"mass overflow", &RowText::mass, "1e999", "failed to parse mass as double"},
      {"delta overflow", &RowText::delta, "1e999", "failed to parse delta as double"},
      {"lib m/z overflow", &RowText::libMz, "-1e999", "failed to parse library m/z as double"},
      {"score overflow", &RowText::score, "1e999", "failed to parse score as double"},
      {"score above", &RowText::score, "1000.5", "score is not within range (0,1000)"},
      {"score below", &RowText::score, "-0.1", "score is not within range (0,1000)"},
      {"score nan", &RowText::score, "nan", "score is not within range (0,1000)"},
      {"peptide empty", &RowText::peptide, "", "sequence is empty"},
      {"charge overflow", &RowText::charge, tooBig, "failed to parse charge as int"},
      {"charge above", &RowText::charge, "101", "charge is outside limits [0..100]"},
      {"charge below", &RowText::charge, "-1", "charge is outside limits [0..100]"},
      {"mods count", &RowText::mods, "99999999999999999999/1,K,Acetyl",
       "failed to parse number of modifications as int in "
       "'99999999999999999999/1,K,Acetyl'"},
      {"mods units", &RowText::mods, "2/3,T,Phospho",
       "modification string claims to have 2 units, but 1 were parsed"},
      {"mods empty unit", &RowText::mods, "2/3,T,Phospho/",
       "unit does not contain comma in '2/3,T,Phospho/'"},
      {"mods position parse", &RowText::mods, "1/99999999999999999999,K,Acetyl",
       "cannot parse modification position as int in '1/99999999999999999999,K,Acetyl'"},
      {"mods position high", &RowText::mods, "1/9,K,Acetyl",
       "position of modification in the library is not within range of sequence length. "
       "(Should be between 0 and 8) in 1/9,K,Acetyl"},
      {"mods position negative", &RowText::mods, "1/-1,K,Acetyl",
       "position of modification in the library is not within range of sequence length. "
       "(Should be between 0 and 8) in 1/-1,K,Acetyl"},
      {"mods second comma", &RowText::mods, "1/7,K",
       "cannot find second comma within unit in '1/7,K'"},
      {"mods site length", &RowText::mods, "1/7,KK,Acetyl",
       "expected site to be a single character but it has 2 characters in 1/7,KK,Acetyl"},
      {"mods empty site", &RowText::mods, "1/7,,Acetyl",
       "expected site to be a single character but it has 0 characters in 1/7,,Acetyl"},
  };
  for (const Case& c : cases) {
    // A new parser per case keeps an earlier refusal from showing up in this one's state or error
    // text.
    MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
    parser.parseHeader(kHeader);
    RowText text;
    text.*c.field = c.value;
    EXPECT_FALSE(parser.parseRow(text.cells())) << c.label;
    EXPECT_FALSE(parser.isRowValid()) << c.label;
    EXPECT_EQ(parser.getErrorText(), c.error) << c.label;
  }
}

// Values are stored as the checks proceed: number, rank and library are set before the empty id
// stops the row, while mass and flanking residues keep their initial values. A refused row is
// therefore not an empty one, and callers have to ask isRowValid before they use it.
TEST_F(MSPepSearchParserTest, RefusedRowKeepsFieldsFilledBeforeTheFailingCheck) {
  MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
  parser.parseHeader(kHeader);
  RowText text;
  text.id = "";
  ASSERT_FALSE(parser.parseRow(text.cells()));
  const MSPepSearchParser::Row row = parser.getRow();
  EXPECT_EQ(row.queryIndex, 102);
  EXPECT_EQ(row.rank, 1);
  EXPECT_EQ(row.libraryNumber, 0);
  EXPECT_DOUBLE_EQ(row.mass, 0);
  EXPECT_EQ(row.residueBefore, '\0');
}

TEST_F(MSPepSearchParserTest, RowWithoutHeaderOrWithWrongCellCountIsRefused) {
  MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
  // With no header read there are no columns, so thirteen cells are already a wrong count.
  EXPECT_FALSE(parser.parseRow(RowText().cells()));
  EXPECT_EQ(parser.getErrorText(), "number of cells does not match number of columns");
  parser.parseHeader(kHeader);
  Cells shortRow = RowText().cells();
  shortRow.pop_back();
  EXPECT_FALSE(parser.parseRow(shortRow));
  EXPECT_EQ(parser.getErrorText(), "number of cells does not match number of columns");
}

TEST_F(MSPepSearchParserTest, HeaderMapsColumnsByNameAndIgnoresOthers) {
  MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
  // "Extra" and the empty name are unknown to the parser. Their cells are skipped but still count:
  // fourteen names need fourteen cells.
  const Cells header = {
      "Extra", "Score",   "Num",    "Rank", "Library",    "Id",       "",
      "Mass",  "Peptide", "Charge", "Mods", "Delta(m/z)", "FlankRes", "Lib Precursor m/z"};
  // False reports the missing column, yet the columns that were found stay mapped: the next row is
  // accepted and its protein is empty.
  EXPECT_FALSE(parser.parseHeader(header));  // no "Protein"
  const Cells row = {"junk", "12.5", "1", "2", "lib", "A1", "junk",
                     "900",  "AAK",  "1", "0", "0",   "-k", "0"};
  ASSERT_TRUE(parser.parseRow(row)) << parser.getErrorText();
  const MSPepSearchParser::Row parsed = parser.getRow();
  EXPECT_EQ(parsed.queryIndex, 100);
  EXPECT_EQ(parsed.rank, 2);
  EXPECT_DOUBLE_EQ(parsed.score, 12.5);
  EXPECT_EQ(parsed.peptide, "AAK");
  EXPECT_EQ(parsed.protein, "");
  EXPECT_EQ(parsed.residueBefore, '-');
  EXPECT_EQ(parsed.residueAfter, 'K');
  // The library m/z cell is 0, so the mass cell is used: 900 - 1 * kHydrogen.
  EXPECT_DOUBLE_EQ(parsed.peptideMass, 900 - kHydrogen);
  EXPECT_TRUE(parser.parseHeader(kHeader));
}

TEST_F(MSPepSearchParserTest, ScoreAndChargeLimitsAndPeptideMass) {
  struct Case {
    std::string score, charge, mass, libMz;
    double peptideMass;
  };
  // Scores 0 and 1000 and charges 0 and 100 lie inside their ranges. With a library m/z the
  // peptide mass is (m/z - kHydrogen) * charge, so charge 0 gives 0. Without one it is mass -
  // charge * kHydrogen: 1000.5 - 100.7825035 = 899.7174965. When mass and m/z are both 0 the
  // result is 0, not -3 * kHydrogen.
  const Case cases[] = {
      {"1000", "2", "1000.5", "501.25", (501.25 - kHydrogen) * 2},
      {"0", "100", "1000.5", "0", 1000.5 - 100 * kHydrogen},
      {"5", "0", "1000.5", "501.25", 0},
      {"5", "0", "1000.5", "0", 1000.5},
      {"5", "3", "0", "0", 0},
  };
  for (const Case& c : cases) {
    MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
    parser.parseHeader(kHeader);
    RowText text;
    text.score = c.score;
    text.charge = c.charge;
    text.mass = c.mass;
    text.libMz = c.libMz;
    ASSERT_TRUE(parser.parseRow(text.cells())) << c.score << " " << parser.getErrorText();
    EXPECT_DOUBLE_EQ(parser.getRow().peptideMass, c.peptideMass) << c.score << " " << c.charge;
  }
}

TEST_F(MSPepSearchParserTest, FlankingResidues) {
  // Two characters are split into before and after, with letters made upper case. Lengths 0, 1 and
  // 3 give '?' on both sides and do not refuse the row.
  const std::pair<std::string, std::pair<char, char>> cases[] = {
      {"k-", {'K', '-'}}, {"K", {'?', '?'}}, {"", {'?', '?'}}, {"RKA", {'?', '?'}}};
  for (const auto& [flanks, residues] : cases) {
    MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
    parser.parseHeader(kHeader);
    RowText text;
    text.flanks = flanks;
    ASSERT_TRUE(parser.parseRow(text.cells()));
    EXPECT_EQ(parser.getRow().residueBefore, residues.first) << flanks;
    EXPECT_EQ(parser.getRow().residueAfter, residues.second) << flanks;
  }
}

TEST_F(MSPepSearchParserTest, Modifications) {
  using Record = MSPepSearchParser::ModificationRecord;
  struct Case {
    std::string mods;
    std::vector<Record> records;
    std::string errorText;  // left by a failed look-up of an accepted row
  };
  // Residue positions count from 0 in the text and from 1 in the record, so 4 becomes 5. Terminal
  // modifications get 0 or length + 1: "0,a,Acetyl" gives 0 through the N-term site and
  // "7,K,Amidated" gives 8 + 1 = 9 through the C-term site. The site letter is not compared with
  // the peptide: S is accepted at index 4, where PEPTIDEK has I.
  const Case cases[] = {
      {"0", {}, ""},
      {"", {}, ""},
      {"0/3,T,Phospho", {}, ""},
      {"-1/whatever", {}, ""},
      {"1/0,a,Acetyl", {{0, 42.010565, 0, "Acetyl"}}, ""},
      {"1/7,k,Acetyl", {{8, 42.010565, 0, "Acetyl"}}, ""},
      {"2/0,P,Acetyl/4,S,Phospho",
       {{0, 42.010565, 0, "Acetyl"}, {5, 79.966331, 97.976896, "Phospho"}},
       ""},
      {"1/7,K,Amidated", {{9, -0.984016, 0, "Amidated"}}, ""},
      {"1/8,K,Amidated",
       {{9, -0.984016, 0, "Amidated"}},
       "modification 'Amidated' does not have defined specificity 'K' in Unimod configuration "
       "file"},
      {"1/8,K,Label:13C(6),x", {{9, 6.020129, 0, "Label:13C(6),x"}}, ""},
      {"1/2,X,Oxidation",
       {{3, 0, 0, "Oxidation"}},
       "failed to find 'Oxidation' in Unimod configuration file"},
      {"1/2,p,Phospho",
       {{3, 79.966331, 0, "Phospho"}},
       "modification 'Phospho' does not have defined specificity 'P' in Unimod configuration "
       "file"},
      {"1/0,P,Amidated",
       {{1, -0.984016, 0, "Amidated"}},
       "modification 'Amidated' does not have defined specificity 'P' in Unimod configuration "
       "file"},
  };
  for (const Case& c : cases) {
    MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
    parser.parseHeader(kHeader);
    RowText text;
    text.mods = c.mods;
    // A failed look-up does not refuse the row; the record is kept and the error text holds the
    // reason. An unknown name gets masses of 0, while a known one without the site keeps its mass
    // but has no neutral loss.
    ASSERT_TRUE(parser.parseRow(text.cells())) << c.mods << ": " << parser.getErrorText();
    EXPECT_TRUE(parser.isRowValid());
    EXPECT_EQ(parser.getErrorText(), c.errorText) << c.mods;
    const std::vector<Record> records = parser.getRow().modifications;
    // Has to end the test on a mismatch, since the loop below indexes both lists by the parsed
    // count.
    ASSERT_EQ(records.size(), c.records.size()) << c.mods;
    for (std::size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].position, c.records[i].position) << c.mods << " #" << i;
      EXPECT_DOUBLE_EQ(records[i].modificationMass, c.records[i].modificationMass) << c.mods;
      EXPECT_DOUBLE_EQ(records[i].neutralLossMass, c.records[i].neutralLossMass) << c.mods;
      EXPECT_EQ(records[i].name, c.records[i].name) << c.mods;
    }
  }
}

TEST_F(MSPepSearchParserTest, LibrariesAreNumberedByFirstAppearanceAcrossHeaders) {
  MSPepSearchParser parser(m_unimod, m_queryMap, kHydrogen);
  const std::pair<std::string, int> rows[] = {{"b", 0}, {"a", 1}, {"b", 0}, {"c", 2}, {"a", 1}};
  int line = 0;
  for (const auto& [library, number] : rows) {
    // The header is read again before the first, third and fifth rows. If that cleared the known
    // libraries, the third row would still get 0, but "a" in the fifth would get 0 instead of 1.
    if (line++ % 2 == 0) {
      parser.parseHeader(kHeader);
    }
    RowText text;
    text.library = library;
    ASSERT_TRUE(parser.parseRow(text.cells()));
    EXPECT_EQ(parser.getRow().libraryNumber, number) << library;
  }
}

TEST_F(MSPepSearchParserTest, CommentLines) {
  MSPepSearchParser parser = makeParser();
  EXPECT_TRUE(parser.isCommentLine(">Query file"));
  EXPECT_FALSE(parser.isCommentLine(""));
  EXPECT_FALSE(parser.isCommentLine("Num\tRank"));
  // The mark counts only as the very first character, so a leading blank makes this an ordinary
  // line.
  EXPECT_FALSE(parser.isCommentLine(" >"));
}

}  // namespace
}  // namespace tessolin
