/*
 * Checks the text that CUploadForm::writeQueryString builds from precursors and optional terms,
 * together with the pool that holds the finished lines and the filter that drops masses out of
 * range. A test fills a QueryTermInputs, calls one of the two forms (a single precursor or a list)
 * and compares the line in the pool character by character. The fake context supplies the default
 * tolerance and collects content flags, and the recorder collects warnings. Query index, pool
 * count and messages are checked together because a line that is not written must leave the first
 * two untouched by it.
 */
#include "nph_korvex/input/query_line_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_input_context.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/upload_form.h"

namespace korvex {
namespace {

class QueryLineWriterTest : public ::testing::Test {
 protected:
  // Takes the context's own tolerance and unit, so no peptol() term is written unless a test
  // changes one of them.
  QueryTermInputs plainTerms() const {
    QueryTermInputs terms;
    terms.peptideTolerance = m_context.tolerance;
    terms.peptideToleranceUnit = m_context.unit;
    return terms;
  }

  test::FakeInputContext m_context;
  test::SearchMessageRecorder m_recorder;
  QueryLinePool m_pool;
};

TEST_F(QueryLineWriterTest, SinglePrecursorFormWritesIntensityOnlyAboveZero) {
  QueryParameters parameters;
  parameters.add(kTermTitle, "a(b)", -1);
  QueryTermInputs terms = plainTerms();
  terms.parameters = &parameters;
  // The leading mass is 2 x 500 - 2 x 1.007276 = 997.985448. The final true starts the pool over
  // before writing; the call below passes false, and its line is added as the second.
  EXPECT_EQ(CUploadForm::writeQueryString(m_context, 500.0, {2}, 0.0, terms, m_pool, true),
            QueryWriteResult::kWritten);
  ASSERT_EQ(m_pool.count(), 1);
  EXPECT_EQ(m_pool.line(0), "997.985448 FROM(500.000000,2+) TITLE(a%28b%29) ");

  EXPECT_EQ(
      CUploadForm::writeQueryString(m_context, 500.0, {2, 3}, 1234.5, plainTerms(), m_pool, false),
      QueryWriteResult::kWritten);
  ASSERT_EQ(m_pool.count(), 2);
  // With several charges the leading mass comes from the first one, 2+, while FROM lists them all.
  EXPECT_EQ(m_pool.line(1), "997.985448 FROM(500.000000,2+,3+) INTENSITY(1234.500000) ");
  EXPECT_TRUE(m_recorder.messages.empty());
}

// The first precursor goes without an index and the others carry [1] and [2]. All masses come
// first, then the intensities, zeros included, then the mobility of the one precursor whose flag
// is set.
TEST_F(QueryLineWriterTest, PrecursorListFormNumbersTheFurtherPrecursors) {
  std::vector<QueryPrecursor> precursors(3);
  precursors[0] = {500.0, {2}, 0.0, 0.0, false};
  precursors[1] = {600.0, {2, 3}, 10.0, 0.0, false};
  precursors[2] = {700.0, {3}, 0.0, 0.8, true};
  EXPECT_EQ(CUploadForm::writeQueryString(m_context, precursors, plainTerms(), m_pool),
            QueryWriteResult::kWritten);
  ASSERT_EQ(m_pool.count(), 1);
  EXPECT_EQ(m_pool.line(0),
            "997.985448 FROM(500.000000,2+) Mr[1](1197.985448) FROM[1](600.000000,2+,3+) "
            "Mr[2](2096.978172) FROM[2](700.000000,3+) INTENSITY(0.000000) "
            "INTENSITY[1](10.000000) INTENSITY[2](0.000000) ION_MOBILITY[2](0.800000) ");
}

// At 40 and 2+ the mass is about 78 Da, too low (133); at 9000 and 2+ it is about 17998 Da, too
// high (134). For 45 the 2+ mass of about 88 Da is dropped with a warning, so the line leads with
// the 3+ mass, 135 - 3.021828 = 131.978172, although FROM still names both charges.
TEST_F(QueryLineWriterTest, MassesOutOfRangeAreDroppedWithTheirWarnings) {
  const struct {
    double mz;
    ChargeList charges;
    std::vector<int> messages;
    const char* line;  // null: no line
  } kCases[] = {
      {40.0, {2}, {133}, nullptr},
      {9000.0, {2}, {134}, nullptr},
      {15999.5, {0}, {134}, nullptr},  // above 16000 Da less 1 Da
      {15998.5, {0}, {}, "15998.500000 FROM(15998.500000,Mr) "},
      {45.0, {2, 3}, {133}, "131.978172 FROM(45.000000,2+,3+) "},
  };
  for (const auto& c : kCases) {
    // The recorder is shared by all cases, so it must be emptied before each one.
    m_recorder.clear();
    const QueryWriteResult result =
        CUploadForm::writeQueryString(m_context, c.mz, c.charges, 0.0, plainTerms(), m_pool, true);
    EXPECT_EQ(m_recorder.numbers(), c.messages) << c.mz;
    if (c.line == nullptr) {
      EXPECT_EQ(result, QueryWriteResult::kNoMass) << c.mz;
      EXPECT_EQ(m_pool.count(), 0) << c.mz;
    } else {
      ASSERT_EQ(m_pool.count(), 1) << c.mz;
      EXPECT_EQ(m_pool.line(0), c.line);
    }
  }
  // The list form writes nothing either when no precursor keeps a mass.
  const std::vector<QueryPrecursor> none = {{40.0, {2}, 1.0, 0.0, false},
                                            {500.0, {}, 1.0, 0.0, false}};
  EXPECT_EQ(CUploadForm::writeQueryString(m_context, none, plainTerms(), m_pool),
            QueryWriteResult::kNoMass);
  // The last case above left one line in the pool, so a count of 0 also shows that the list form
  // discards earlier lines when it writes nothing.
  EXPECT_EQ(m_pool.count(), 0);
}

TEST_F(QueryLineWriterTest, TermsFollowInTheirOrderAndIndexCountsOn) {
  // Neither the empty text nor "NOT" gives a seq() term; ABC alone reaches the line.
  const std::vector<std::string> seqs = {"ABC", "", "NOT"};
  const std::vector<QueryTagText> tags = {{"1,PEP,2", false}, {"3,AB,4", true}};
  const std::vector<std::string> itMods = {"Oxidation (M)", "Phospho (ST)"};
  std::vector<PeakRecord> peaks(2);
  peaks[0].mz = 101.071;
  peaks[0].intensity = 35.2;
  peaks[0].charge = 1;
  peaks[1].mz = 200.5;
  peaks[1].intensity = 1000;
  QueryParameters parameters;
  parameters.add(kTermTitle, "x", -1);
  int index = 5;

  QueryTermInputs terms = plainTerms();
  terms.peptideTolerance = 0.5;
  terms.seqs = seqs;
  terms.tags = tags;
  terms.comp = "2[C]";
  terms.itMods = itMods;
  terms.instrument = "ESI-TRAP";
  terms.peaks = peaks;
  terms.parameters = &parameters;
  // The index is passed by pointer because a written line advances it: INDEX(5) is written and the
  // variable becomes 6.
  terms.queryIndex = &index;
  ASSERT_EQ(CUploadForm::writeQueryString(m_context, 500.0, {2}, 0.0, terms, m_pool, true),
            QueryWriteResult::kWritten);
  // Names are percent-encoded, so a bracket inside "Oxidation (M)" cannot end the IT_MODS term,
  // and the plain comma still separates two names. A peak is written as mz:intensity:charge, with
  // 0 where no charge was set.
  EXPECT_EQ(m_pool.line(0),
            "997.985448 FROM(500.000000,2+) peptol(0.500000,Da) seq(ABC) tag(1,PEP,2) "
            "etag(3,AB,4) comp(2[C]) IT_MODS(Oxidation%20%28M%29,Phospho%20%28ST%29) "
            "INSTRUMENT(ESI%2dTRAP) IONS(101.071000:35.2:1,200.500000:1000:0) TITLE(x) "
            "INDEX(5) ");
  EXPECT_EQ(index, 6);
  // The flags are a side effect on the context: peaks, tag() and etag() each leave one behind.
  EXPECT_EQ(m_context.flags, (std::set<QueryContentFlag>{QueryContentFlag::kFragmentPeaks,
                                                         QueryContentFlag::kTagQueries,
                                                         QueryContentFlag::kEtagQueries}));

  // The same tolerance in another unit is written too; an index of -1 is not.
  index = -1;
  terms = plainTerms();
  terms.peptideToleranceUnit = kUnitPpm;
  terms.queryIndex = &index;
  CUploadForm::writeQueryString(m_context, 500.0, {2}, 0.0, terms, m_pool, true);
  EXPECT_EQ(m_pool.line(0), "997.985448 FROM(500.000000,2+) peptol(1.000000,ppm) ");
  EXPECT_EQ(index, -1);
}

TEST_F(QueryLineWriterTest, TenThousandPeaksAtMost) {
  // One peak more than the limit, so exactly one must be left out.
  std::vector<PeakRecord> peaks(kMaxQueryPeaks + 1);
  for (std::size_t i = 0; i < peaks.size(); ++i) {
    peaks[i].mz = 100.0 + static_cast<double>(i);
    peaks[i].intensity = 1.0;
  }
  QueryTermInputs terms = plainTerms();
  terms.peaks = peaks;
  terms.lineNumber = 42;
  ASSERT_EQ(CUploadForm::writeQueryString(m_context, 500.0, {2}, 0.0, terms, m_pool, true),
            QueryWriteResult::kWritten);
  ASSERT_EQ(m_recorder.messages.size(), 1u);
  EXPECT_EQ(m_recorder.messages[0].number, 31);
  EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"10000", "42"}));
  const std::string& line = m_pool.line(0);
  const std::string ions = line.substr(line.find("IONS("));
  // Each peak holds two colons, so counting them counts the peaks without parsing the list.
  EXPECT_EQ(std::count(ions.begin(), ions.end(), ':'), 2 * 10000);
  // Peak i lies at 100 + i, so the last one kept, number 9999, is at 10099; the peak cut is the
  // one at the end.
  EXPECT_NE(ions.find(",10099.000000:1:0) "), std::string::npos);
}

// A title of 300000 characters that all need encoding makes a line three
// times the pool's first buffer size: the buffer grows, nothing is cut.
TEST_F(QueryLineWriterTest, ALongLineGrowsItsBufferAndIsNeverCut) {
  QueryParameters parameters;
  parameters.add(kTermTitle, std::string(300000, '('), -1);
  int index = 0;
  QueryTermInputs terms = plainTerms();
  terms.parameters = &parameters;
  terms.queryIndex = &index;
  ASSERT_EQ(CUploadForm::writeQueryString(m_context, 500.0, {2}, 0.0, terms, m_pool, true),
            QueryWriteResult::kWritten);
  const std::string& line = m_pool.line(0);
  EXPECT_GT(line.size(), 900000u);
  // These 14 characters show the last encoded bracket, the closing of TITLE and the INDEX term, so
  // the end of the line survived the growth.
  EXPECT_EQ(line.substr(line.size() - 14), "%28) INDEX(0) ");
  EXPECT_EQ(index, 1);
}

TEST_F(QueryLineWriterTest, ALineOverTheLimitIsRefusedWithMessage60) {
  // Buffers start at 64 characters, none is allocated in advance, and a line may have at most 80.
  // Mass and FROM take 31 characters and the TITLE term 68 more, which makes 99 before INDEX is
  // added.
  QueryLinePool small(64, 0, 80);
  QueryParameters parameters;
  parameters.add(kTermTitle, std::string(60, 'x'), -1);
  int index = 3;
  QueryTermInputs terms = plainTerms();
  terms.parameters = &parameters;
  terms.queryIndex = &index;
  EXPECT_EQ(CUploadForm::writeQueryString(m_context, 500.0, {2}, 0.0, terms, small, true),
            QueryWriteResult::kRefused);
  EXPECT_EQ(small.count(), 0);
  // A refused line uses up no index, so the next line written still gets INDEX(3).
  EXPECT_EQ(index, 3);
  ASSERT_EQ(m_recorder.messages.size(), 1u);
  EXPECT_EQ(m_recorder.messages[0].number, 60);
  EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"80"}));
  // A line that fits is written in full.
  parameters.clear();
  // The terms hold a pointer to parameters, so clearing that object is enough to remove the title.
  // The line is then 31 + 9 = 40 characters long.
  EXPECT_EQ(CUploadForm::writeQueryString(m_context, 500.0, {2}, 0.0, terms, small, true),
            QueryWriteResult::kWritten);
  EXPECT_EQ(small.line(0), "997.985448 FROM(500.000000,2+) INDEX(3) ");
}

TEST(QueryLinePoolTest, BuffersStayAllocatedOverARewind) {
  QueryLinePool pool(16, 2);
  EXPECT_EQ(pool.allocated(), 2);
  pool.next() = "a";
  pool.next() = "b";
  // The third request exceeds the two buffers made at the start, so the pool allocates another.
  pool.next() = "c";
  EXPECT_EQ(pool.count(), 3);
  EXPECT_EQ(pool.allocated(), 3);
  pool.rewind();
  EXPECT_EQ(pool.count(), 0);
  // The reused buffer held "a" before the rewind; it must come back empty or old text would lead
  // into the new line.
  EXPECT_EQ(pool.next(), "");
  EXPECT_EQ(pool.allocated(), 3);
  pool.dropLast();
  EXPECT_EQ(pool.count(), 0);
}

TEST(RemoveOutOfRangeMassesTest, DropsEachMassWithItsCharge) {
  test::FakeInputContext context;
  context.tolerance = 10.0;
  context.unit = kUnitPercent;  // 16000 less 10 % is 14400
  test::SearchMessageRecorder recorder;
  std::vector<double> masses = {50.0, 500.0, 14400.0, 14401.0, 1000.0};
  std::vector<int> charges = {1, 2, 3, 4, 5};
  // Masses and charges are parallel lists, so an entry has to leave both at the same position:
  // 1000.0 must still be paired with 5 after two removals. The upper limit itself, 14400, is kept,
  // and the final false suppresses the warnings.
  removeOutOfRangeMasses(masses, charges, context, false);
  EXPECT_EQ(masses, (std::vector<double>{500.0, 14400.0, 1000.0}));
  EXPECT_EQ(charges, (std::vector<int>{2, 3, 5}));
  EXPECT_TRUE(recorder.messages.empty());
}

}  // namespace
}  // namespace korvex
