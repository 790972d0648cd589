/*
 * Runs small in-memory peak lists through the generic reader and compares the query lines, message
 * numbers and return value with expected ones. A fixture holds the input context, message recorder
 * and search parameters, and its read() makes a reader for each call and gathers the lines it
 * hands over. A table of named cases drives most block checks through read(); separate tests cover
 * dropped blocks, overlong lines and number texts. The last tests call the line helpers directly,
 * and the line cursor is also compared with a byte-by-byte model on random text.
 */
#include "nph_korvex/input/generic_peak_list.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fake_input_context.h"
#include "nph_korvex/input/peak_lines.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/params/search_parameters.h"

namespace korvex {
namespace {

// The recorder is not passed to the reader, yet its messages are what the tests compare, so it has
// to exist before read() runs. It keeps its messages between calls; a test that reads more than
// once must clear it itself.
class GenericPeakListTest : public ::testing::Test {
 protected:
  GenericPeakListTest() {
    // This is the charge that shows up as "2+" in cases where neither PEPMASS nor CHARGE names
    // one, such as FROM(500.300000,2+).
    m_search.charges = {2};
    m_search.searchKind = kSearchSq;
  }

  // Reads text as a tandem (or PMF) peak list; the query lines made.
  std::vector<std::string> read(const std::string& text, bool pmf = false) {
    // Set on every call, so a PMF read does not leave its kind behind for a tandem read in the
    // same test.
    m_search.searchKind = pmf ? kSearchPmf : kSearchSq;
    GenericPeakListReader reader(m_context, m_search);
    std::vector<std::string> lines;
    // Copies each pool line into a string of its own, so the result does not depend on the pool
    // after the callback returns.
    const auto collect = [&lines](QueryLinePool& pool, int) {
      for (int i = 0; i < pool.count(); ++i) lines.push_back(pool.line(i));
      return true;
    };
    m_result = pmf ? reader.readPmfText(text, 1, collect)
                   : reader.readTandemText(text, 1, [&collect](QueryLinePool& pool, int line, int) {
                       // The tandem callback takes one more int than the PMF one; dropping it here
                       // lets both share collect.
                       return collect(pool, line);
                     });
    return lines;
  }

  test::FakeInputContext m_context;
  test::SearchMessageRecorder m_recorder;
  CSearchParameters m_search;
  bool m_result = false;
};

struct BlockCase {
  const char* name;
  const char* text;
  bool pmf;
  // Numbers in the order reported; an empty list requires that nothing was reported. A message
  // does not imply zero lines: IonMobilityUnpaired expects 616 and still one line.
  std::vector<int> messages;
  // Query lines expected, and texts the first must hold or lack.
  int lines;
  // Plain substrings, looked up in the first line only and not looked at when no lines are
  // expected.
  std::vector<const char*> holds;
  std::vector<const char*> lacks;
};

// The block keywords, the items outside blocks and the messages that stop
// the reading.
const BlockCase kBlockCases[] = {
    {"PepmassChargeWinsOverCharge",
     "BEGIN IONS\nPEPMASS=500.3 2000 2+\nCHARGE=3+\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"FROM(500.300000,2+)", "INTENSITY(2000.000000)", "IONS(200"},
     {"3+"}},
    {"BlockChargeForPepmassWithout",
     "BEGIN IONS\nPEPMASS=500.3\nCHARGE=3+\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"FROM(500.300000,3+)"},
     {}},
    {"SearchChargeWhenBlockHasNone",
     "BEGIN IONS\nPEPMASS=500.3\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"FROM(500.300000,2+)"},
     {}},
    {"TwoPepmassOneLine",
     "BEGIN IONS\nPEPMASS=500.3\nPEPMASS=600.4\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"FROM(500.300000,2+)", "FROM[1](600.400000,2+)"},
     {}},
    {"ToluDa",
     "BEGIN IONS\nPEPMASS=500.3\nTOL=2\nTOLU=Da\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"peptol(2.000000,Da)"},
     {}},
    {"ToluKDa",
     "BEGIN IONS\nPEPMASS=500.3\nTOLU=kDa\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"kDa"},
     {}},
    {"ToluUnknownKeepsUnit",
     "BEGIN IONS\nPEPMASS=500.3\nTOLU=xyz\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {},
     {"peptol"}},
    {"TitleTwice",
     "BEGIN IONS\nTITLE=a\nTITLE=b\nPEPMASS=500.3\n200 10\nEND IONS\n",
     false,
     {500},
     0,
     {},
     {}},
    {"IndexedScans",
     "BEGIN IONS\nSCANS[2]=17\nPEPMASS=500.3\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"SCANS[2](17)"},
     {}},
    {"IndexedScansWithoutBracket",
     "BEGIN IONS\nSCANS[2=17\nPEPMASS=500.3\n200 10\nEND IONS\n",
     false,
     {500},
     0,
     {},
     {}},
    {"UnknownKeyword",
     "BEGIN IONS\nPEPMASS=500.3\nFOO=1\n200 10\nEND IONS\n",
     false,
     {500},
     0,
     {},
     {}},
    {"EndRightAfterPepmass",
     "BEGIN IONS\nPEPMASS=500.3\nEND IONS\n",
     false,
     {},
     1,
     {"FROM(500.300000,2+)"},
     {"IONS("}},
    {"NoPepmassBeforePeaks", "BEGIN IONS\nTITLE=a\n200 10\nEND IONS\n", false, {91}, 0, {}, {}},
    {"NoPepmassAtEnd", "BEGIN IONS\nTITLE=a\nEND IONS\n", false, {91}, 0, {}, {}},
    {"PepmassWithoutNumber", "BEGIN IONS\nPEPMASS=abc\n200 10\nEND IONS\n", false, {91}, 0, {}, {}},
    {"FileEndsInBlock", "BEGIN IONS\nPEPMASS=500.3\n200 10\n", false, {112}, 0, {}, {}},
    {"MissingIntensity", "BEGIN IONS\nPEPMASS=500.3\n200\nEND IONS\n", false, {430}, 0, {}, {}},
    {"ZeroMzOncePerSet",
     "BEGIN IONS\nPEPMASS=500.3\n0 1\nx 2\n200 10\nEND IONS\n",
     false,
     {511},
     1,
     {},
     {}},
    {"BareMassTandem", "1234.5\n", false, {}, 1, {"INTENSITY(0.000000)"}, {}},
    {"BareMassPmf", "1234.5\n", true, {}, 1, {"FROM(1234.500000,2+)"}, {"INTENSITY"}},
    {"MassAndIntensityPmf", "1234.5;100\n", true, {}, 1, {"INTENSITY(100.000000)"}, {}},
    {"BeginIonsInPmf", "BEGIN IONS\nPEPMASS=500.3\nEND IONS\n", true, {552}, 0, {}, {}},
    {"MassLineWithoutNumber", "abc\n", false, {88}, 0, {}, {}},
    {"SingleLineQueryKeptAsIs",
     "# comment\n1000.5 FROM(500.25,2+) TITLE(x)\n",
     false,
     {},
     1,
     {"1000.5 FROM(500.25,2+) TITLE(x)"},
     {}},
    {"BeginIonsWithParenthesisIsASingleLine", "BEGIN IONS TITLE(x)\n", false, {88}, 0, {}, {}},
    {"SeqTooLongRefused",
     "BEGIN IONS\nPEPMASS=500.3\nSEQ=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nEND "
     "IONS\n",
     false,
     {500},
     0,
     {},
     {}},
    {"ItModsAndInstrument",
     "BEGIN IONS\nPEPMASS=500.3\nIT_MODS= Oxidation (M) ,Phospho (ST)\nINSTRUMENT= ESI-TRAP  \n"
     "SEQ=PEPT\nTAG=1000,AB,2000\n200 1\nEND IONS\n",
     false,
     {},
     1,
     {"IT_MODS(Oxidation%20%28M%29,Phospho%20%28ST%29)", "INSTRUMENT(ESI%2dTRAP)", "seq(PEPT)",
      "tag(1000,AB,2000)"},
     {}},
    {"IonMobilityPaired",
     "BEGIN IONS\nPEPMASS=500.3 2000 2+\nION_MOBILITY=500.3 2000 2+ 0.85\n200 10\nEND IONS\n",
     false,
     {},
     1,
     {"ION_MOBILITY(0.85"},
     {}},
    {"IonMobilityUnpaired",
     "BEGIN IONS\nPEPMASS=500.3 2000 2+\nION_MOBILITY=600.3 0.85\n200 10\nEND IONS\n",
     false,
     {616},
     1,
     {},
     {"ION_MOBILITY("}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BlockCase. Without it a failing case would be printed as raw bytes instead of its name.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Each case gets a fresh fixture, so the recorder starts empty and messages of one case cannot
// reach the next.
class GenericBlockTableTest : public GenericPeakListTest,
                              public ::testing::WithParamInterface<BlockCase> {};

TEST_P(GenericBlockTableTest, ReadsAsTheFormatSays) {
  const BlockCase& c = GetParam();
  const std::vector<std::string> lines = read(c.text, c.pmf);
  EXPECT_EQ(m_recorder.numbers(), c.messages);
  // Has to be an ASSERT: the checks below index lines[0], which exists only if the count was right
  // and not zero.
  ASSERT_EQ(static_cast<int>(lines.size()), c.lines);
  if (lines.empty()) return;
  for (const char* text : c.holds) EXPECT_NE(lines[0].find(text), std::string::npos) << lines[0];
  for (const char* text : c.lacks) EXPECT_EQ(lines[0].find(text), std::string::npos) << lines[0];
}

// The case name becomes part of the test name, so names in the table must be unique and made of
// letters and digits, without spaces.
INSTANTIATE_TEST_SUITE_P(Cases, GenericBlockTableTest, ::testing::ValuesIn(kBlockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The only peak of the first block has m/z 0 and is refused with 511, which leaves a block without
// peaks and so no query line. Reading still goes on to the second block and succeeds. Compare
// EndRightAfterPepmass, where a block with no peak lines at all does give a line, and
// ZeroMzOncePerSet, where one good peak keeps the block.
TEST_F(GenericPeakListTest, ItemsAfterADroppedPeaklessBlockAreRead) {
  const std::vector<std::string> lines = read(
      "BEGIN IONS\nPEPMASS=500.3\n0 1\nEND IONS\nBEGIN IONS\nPEPMASS=600.3\n200 1\nEND IONS\n");
  EXPECT_EQ(m_recorder.numbers(), std::vector<int>{511});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("FROM(600.300000"), std::string::npos);
  EXPECT_TRUE(m_result);
}

TEST_F(GenericPeakListTest, OverlongBlockIsDroppedAndTheNextRead) {
  // The block is grown past the limit before its END IONS is added, so its length alone makes it
  // too long; each line in it is valid.
  std::string text = "BEGIN IONS\nPEPMASS=500.3\n";
  while (text.size() <= kMaxGenericBlockLength) text += "200.123456 10.5\n";
  text += "END IONS\nBEGIN IONS\nPEPMASS=600.3\n200 1\nEND IONS\n";
  const std::vector<std::string> lines = read(text);
  // ASSERT because messages[0] is read next; one message for the whole block is also part of the
  // check.
  ASSERT_EQ(m_recorder.messages.size(), 1u);
  EXPECT_EQ(m_recorder.messages[0].number, 31);
  EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"10000", "1"}));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INDEX(1)"), std::string::npos) << lines[0];
}

// The seven characters before the run of x push the line over the limit by themselves. In both
// search kinds the reader must stop with message 60 and a false result, and must not hand over the
// line cut at the limit.
TEST_F(GenericPeakListTest, OverlongLineStopsWithoutACutLine) {
  const std::string longLine = "1000.5 " + std::string(kMaxPeakListLineLength, 'x') + "\n";
  for (const bool pmf : {false, true}) {
    // The recorder outlives both passes; without this the PMF pass would find the tandem message
    // as well and see two numbers instead of one.
    m_recorder.clear();
    EXPECT_TRUE(read(longLine, pmf).empty());
    EXPECT_EQ(m_recorder.numbers(), std::vector<int>{60});
    EXPECT_FALSE(m_result);
  }
}

TEST_F(GenericPeakListTest, SecondTitleReportsTheLineNumber) {
  read("\nBEGIN IONS\nTITLE=a\nTITLE=b\nPEPMASS=500.3\nEND IONS\n");
  ASSERT_EQ(m_recorder.messages.size(), 1u);
  EXPECT_EQ(m_recorder.messages[0].args[0], "4");
  EXPECT_FALSE(m_result);
}

// The number texts of a peak line and what the query line makes of them:
// how each is read (strtod's reading, a leading "+", hexadecimal, a comma
// that ends the number, exponents, many digits) and written back ("%.6f"
// and "%.6g"), and the line numbers of the messages with comment and blank
// lines in the block, which the reading of a block has never counted.
TEST_F(GenericPeakListTest, PeakNumberTextsReadAndWriteAsTheyAlwaysHave) {
  struct Case {
    const char* peaks;
    // Written as m/z:intensity:charge, with charge 0 where the peak line gives none; "100.5 20 2+"
    // becomes 100.500000:20:2.
    const char* ions;                                // the IONS term's peaks
    std::vector<std::vector<std::string>> messages;  // number, then its words
  };
  // The m/z is written with six decimals and the intensity with six significant digits, so 1234567
  // becomes 1.23457e+06 and 999999.5 rounds up to 1e+06. 100.0000015 ends in 1, not 2, because the
  // nearest double lies just below the halfway point. An intensity that overflows, is negative or
  // is no number becomes 1 with message 8, while a missing one gives message 430 and no query
  // line.
  const Case cases[] = {
      {"100.5 20", "100.500000:20:0", {}},
      {"+100.5 +20", "100.500000:20:0", {}},
      {"1e2 5E1", "100.000000:50:0", {}},
      {"1.5e+2 2.5e-1", "150.000000:0.25:0", {}},
      {"0x1p7 0X1P1", "128.000000:2:0", {}},
      {"100,5 20", "100.000000:20:0", {}},
      {"\t100.5\t20\t2+", "100.500000:20:2", {}},
      {"  100.5   20   -3  ", "100.500000:20:-3", {}},
      {"100.5 20 # a remark", "100.500000:20:0", {}},
      {"100.5 20#x 3", "100.500000:20:0", {}},
      {"100.123456789012345678901 0.000123456789", "100.123457:0.000123457:0", {}},
      {"100.0000005 1234567", "100.000000:1.23457e+06:0", {}},
      {"100.0000015 999999.5", "100.000001:1e+06:0", {}},
      {"100.5 1e-5", "100.500000:1e-05:0", {}},
      {"100.5 0.0001", "100.500000:0.0001:0", {}},
      {"0100.50 020.0", "100.500000:20:0", {}},
      {"100. .5", "100.000000:0.5:0", {}},
      {"100.5 1e400", "100.500000:1:0", {{"8", "3", "1e400", ""}}},
      {"100.5 -2", "100.500000:1:0", {{"8", "3", "-2", ""}}},
      {"100.5 abc", "100.500000:1:0", {{"8", "3", "abc", ""}}},
      {"1,234.5 7", "1.000000:7:0", {}},
      {"100.5", "", {{"430", "3", "100.5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peaks);
    m_recorder.messages.clear();
    // This counter lives outside the fixture, so it is set to zero before each case; otherwise bad
    // intensities of earlier cases would still be counted in later ones.
    badIntensityCount() = 0;
    const std::vector<std::string> lines = read(
        std::string("BEGIN IONS\n# a remark\nPEPMASS=500.3\n\n  \n") + c.peaks + "\nEND IONS\n");
    std::vector<std::vector<std::string>> messages;
    for (const auto& message : m_recorder.messages) {
      messages.push_back({std::to_string(message.number)});
      // Flattens a message to its number followed by its words, the same shape as the table, so
      // one comparison covers count, order and arguments.
      messages.back().insert(messages.back().end(), message.args.begin(), message.args.end());
    }
    EXPECT_EQ(messages, c.messages);
    // Only the case with the missing intensity comes through here; there is no line to search, so
    // it must not reach the lines[0] check.
    if (*c.ions == '\0') {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    // The closing parenthesis and blank belong to the search text: they prove that the term ends
    // after this one peak, and that the charge is not the start of a longer number.
    EXPECT_NE(lines[0].find(std::string("IONS(") + c.ions + ") "), std::string::npos) << lines[0];
  }
  // Leaves the shared counter at zero for tests that run later in the same process.
  badIntensityCount() = 0;
}

// Only the very first byte decides. A mark after a blank or another character does not make a
// comment, and an empty line must give false.
TEST(PeakListLineTest, CommentLinesStartWithTheirMarks) {
  for (const char* line : {"#x", ";x", "!x", "/x", "#", "//"}) {
    EXPECT_TRUE(isPeakListCommentLine(line)) << line;
  }
  // These are string_views so that the NUL case can carry its length of 2; as a plain C string it
  // would end at the NUL and merely repeat the empty case.
  for (const std::string_view line :
       {std::string_view("x#"), std::string_view(""), std::string_view(" #"),
        std::string_view("\0#", 2), std::string_view("\\x"), std::string_view("BEGIN IONS")}) {
    EXPECT_FALSE(isPeakListCommentLine(line)) << line;
  }
}

// The sign may stand before or after the digits, and a minus on both sides still gives one
// negative charge: "-2-" is -2. Zero is the answer for a text that cannot be read, such as "1+2"
// or a sign alone.
TEST(PeakChargeTest, SignsAndSuffixes) {
  const std::pair<const char*, int> cases[] = {{"2+", 2},  {"+2", 2},   {"2", 2},  {"2-", -2},
                                               {"-2", -2}, {"-2-", -2}, {"2x", 0}, {"1+2", 0},
                                               {"", 0},    {"+", 0},    {"+-", 0}};
  for (const auto& [text, charge] : cases) EXPECT_EQ(parsePeakCharge(text), charge) << text;
}

// Each accepted line appends one entry, so the second call is checked at list[1]. Charges are
// picked out around the word "and", and the text after # is ignored. A word that is no charge
// leaves the charge list empty, but the line is still accepted and no message is reported.
TEST(PrecursorLineTest, PepmassFields) {
  test::SearchMessageRecorder recorder;
  std::vector<QueryPrecursor> list;
  ASSERT_TRUE(parsePrecursorLine(0, list, 3, " 500.3 2000 2+ and 3+ # note"));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_DOUBLE_EQ(list[0].mz, 500.3);
  EXPECT_DOUBLE_EQ(list[0].intensity, 2000.0);
  EXPECT_EQ(list[0].charges, (ChargeList{2, 3}));
  ASSERT_TRUE(parsePrecursorLine(0, list, 4, "500.3 2000 junk"));
  EXPECT_TRUE(list[1].charges.empty());
  EXPECT_TRUE(recorder.messages.empty());
}

// The last number is the mobility, so what stands before it decides the form. With two numbers
// there is no intensity and it stays 0; with three the middle one is the intensity; a charge may
// stand before the mobility. Four calls give three entries because "abc" adds none.
TEST(PrecursorLineTest, IonMobilityForms) {
  test::SearchMessageRecorder recorder;
  std::vector<QueryPrecursor> list;
  parsePrecursorLine(1, list, 1, "500.3 0.85");
  parsePrecursorLine(1, list, 1, "500.3 2000 0.85");
  parsePrecursorLine(1, list, 1, "500.3 2000 2+ 0.85");
  parsePrecursorLine(1, list, 1, "abc");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_DOUBLE_EQ(list[0].ionMobility, 0.85);
  EXPECT_DOUBLE_EQ(list[0].intensity, 0.0);
  EXPECT_DOUBLE_EQ(list[1].intensity, 2000.0);
  EXPECT_DOUBLE_EQ(list[1].ionMobility, 0.85);
  EXPECT_EQ(list[2].charges, ChargeList{2});
  EXPECT_DOUBLE_EQ(list[2].ionMobility, 0.85);
  for (const QueryPrecursor& p : list) EXPECT_TRUE(p.hasIonMobility);
  EXPECT_TRUE(recorder.messages.empty());
}

// CR LF and LF CR each end one line, while LF LF ends two, which gives the empty line after "d".
// The last line needs no line end.
TEST(PeakListLineCursorTest, LineEnds) {
  PeakListLineCursor cursor("a\r\nb\n\rc\rd\n\ne");
  std::vector<std::string> lines;
  std::string_view line;
  while (cursor.next(line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c", "d", "", "e"}));
}

// The cursor looks for line ends several bytes at a time: every line end,
// near and across those steps, beside bytes one away from CR, LF and NUL.
TEST(PeakListLineCursorTest, EveryLineEndWhereverItFalls) {
  // 0x8D and 0x8A are CR and LF with the top bit set, which a search working on several bytes at
  // once could confuse with them. NUL is mixed in separately below.
  const std::string alphabet("a1 \r\n\x0c\x0e\x0b\x01\x80\xff\x8d\x8a", 13);
  // A fixed seed, and plain remainders instead of library distributions, give the same texts on
  // every run, so a reported round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    // Lengths run from 0 to 39, so the empty text is covered too.
    const std::size_t length = random() % 40;
    for (std::size_t i = 0; i < length; ++i) {
      text += random() % 9 == 0 ? '\0' : alphabet[random() % alphabet.size()];
    }
    // One byte at a time: a line ends at CR, LF or NUL; a CR LF or LF CR
    // pair (not after a NUL) ends it once.
    std::vector<std::string> expected;
    // Stopping at the end of the text means that a final line end adds no empty line: "a\n" gives
    // just "a".
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = at;
      while (end < text.size() && text[end] != '\r' && text[end] != '\n' && text[end] != '\0') ++end;
      expected.push_back(text.substr(at, end - at));
      if (end < text.size()) {
        const char first = text[end++];
        // The second byte is taken only if it differs from the first. "a\r\n\n" gives "a" and an
        // empty line: CR LF is one end, the second LF another.
        if (end < text.size() && first != '\0' && (text[end] == '\r' || text[end] == '\n') &&
            text[end] != first) {
          ++end;
        }
      }
      at = end;
    }
    PeakListLineCursor cursor(text);
    std::vector<std::string> lines;
    std::string_view line;
    while (cursor.next(line)) lines.emplace_back(line);
    // ASSERT stops at the first differing round and prints its number, rather than reporting up to
    // 2000 failures.
    ASSERT_EQ(lines, expected) << round;
  }
}

}  // namespace
}  // namespace korvex
