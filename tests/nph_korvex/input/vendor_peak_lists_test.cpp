/*
 * Runs the vendor peak list formats through the dispatch fixture and checks the query lines
 * written and the messages recorded. Most cases sit in one table: a case sets the format number
 * and the form's precursor, parses its text and looks for fragments in the first line written. The
 * remaining tests cover the limit on repeated warnings and the PMF formats, where a long list is
 * read in batches. The count of bad intensities lives outside the fixture, so tests that depend on
 * it set it to zero first.
 */
#include "nph_korvex/input/vendor_peak_lists.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "nph_korvex/input/peak_lines.h"
#include "peak_list_dispatch_fixture.h"

namespace korvex {
namespace {

// One row of the table. The message numbers are compared in order and in full, and the last one
// also decides whether parse() has to fail. The line count is checked for failing cases too, which
// shows that nothing was written.
struct VendorCase {
  const char* name;
  int format;
  double precursor;  // the form's PRECURSOR
  std::string text;
  std::vector<int> messages;
  int lines;
  std::vector<const char*> holds;  // in the first line
  std::vector<const char*> lacks;
};

// Prints just the name; some cases hold more than ten thousand lines of text.
void PrintTo(const VendorCase& c, std::ostream* os) { *os << c.name; }

// The m/z values run from 200.5 to 1199.5 and then start again, so 10000 lines hold each value ten
// times. The case at the limit therefore also shows that equal values are not merged before the
// text is accepted.
std::string peakLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(200 + i % 1000) + ".5 10\n";
  return text;
}

// The edge cases of the vendor formats, each read as an MS/MS search's
// upload of that format number.
const VendorCase kVendorCases[] = {
    {"DtaMhPlusToMz", kFormatDta, 0, "1000.5 2\n200 10\n300 20\n", {}, 1,
     {"FROM(500.753638,2+)", "IONS(200.000000:10:0,300.000000:20:0)"}, {"INTENSITY"}},
    {"DtaTwoDataSets", kFormatDta, 0, "# x\n1000.5 2\n200 10\n\n1200.5 3\n300 10\n", {}, 2, {}, {}},
    {"DtaThreeNumbersIs20", kFormatDta, 0, "1000.5 2 7\n200 10\n", {20}, 0, {}, {}},
    {"DtaWithoutPeaksHasNoIons", kFormatDta, 0, "1000.5 2\n", {}, 1, {"FROM("}, {"IONS("}},
    {"BlankAfterPrecursorIsAPeakLine", kFormatDta, 0, "1000.5 2\n\n200 10\n", {}, 1,
     {"IONS(200.000000:10:0)"}, {}},
    {"DtaChargeMinusOneDropped", kFormatDta, 0, "1000.5 -1\n200 10\n", {94}, 0, {}, {}},
    {"PklChargeZeroTakesSearchCharges", kFormatPkl, 0, "500.3 1000 0\n200 10\n", {}, 1,
     {"FROM(500.300000,2+)", "INTENSITY(1000.000000)"}, {}},
    {"PklChargeMinusOne94", kFormatPkl, 0, "500.3 1000 -1\n200 10\n", {94}, 1,
     {"FROM(500.300000,2+)"}, {}},
    {"PklChargeNineDropped", kFormatPkl, 0, "500.3 1000 9\n200 10\n\n600.3 10 3\n200 1\n",
     {93}, 1, {"FROM(600.300000,3+)"}, {}},
    {"PklTwoNumbersIs92", kFormatPkl, 0, "500.3 1000\n200 10\n", {92}, 0, {}, {}},
    {"AscModeFourthField", kFormatAsc, 0,
     "LIST: spec one  \nheader\nMode: + c 612.5 x\nmore\n  No.  m/z  int\n1 200 10\n2 300 20\n",
     {}, 1, {"FROM(612.500000,2+)", "TITLE(spec%20one)", "IONS(200.000000:10:0,300"}, {}},
    {"AscWithoutModeEndsSilently", kFormatAsc, 0, "LIST: a\n1 200 10\n", {}, 0, {}, {}},
    {"AscModeWithoutValueIs20", kFormatAsc, 0, "Mode: + c\n  No.\n1 200 10\n", {20}, 0, {}, {}},
    {"PksExclusionWindow", kFormatPks, 800,
     "\"Peak Table\"\nx\nCenter X\nSTD.Misc\n798 10\ns\n802 10\ns\n797.99 10\ns\n802.01 10\ns\n",
     {}, 1, {"FROM(800.000000,2+)", "IONS(797.990000:10:0,802.010000:10:0)"}, {"798.0"}},
    {"PkmReadsAsPks", kFormatPkm, 800, "\"Peak Table\"\nCenter X\nSTD.Misc\n500 10\ns\n", {}, 1,
     {"IONS(500.000000:10:0)"}, {}},
    {"PksWithoutPrecursorIs243", kFormatPks, 0, "\"Peak Table\"\nCenter X\nSTD.Misc\n500 10\n",
     {243}, 0, {}, {}},
    {"PksWithoutPeaksIs20", kFormatPks, 800, "\"Peak Table\"\nCenter X\nSTD.Misc\n", {20}, 0, {},
     {}},
    {"PksWithoutPeakTableIs241", kFormatPks, 800, "Peak Table\nCenter X\nSTD.Misc\n", {241}, 0,
     {}, {}},
    {"PksWithoutCenterXIs242", kFormatPks, 800, "\"Peak Table\"\nx\n", {242}, 0, {}, {}},
    {"PksWithoutStdMiscIs244", kFormatPks, 800, "\"Peak Table\"\nCenter X\nx\n", {244}, 0, {}, {}},
    {"SciexThousandsSeparators", kFormatSciex, 600, "1,234.5 1,000\n", {}, 1,
     {"FROM(600.000000,2+)", "IONS(1234.500000:1000:0)"}, {}},
    {"SciexWithoutPrecursorIs243", kFormatSciex, 0, "1,234.5 1,000\n", {243}, 0, {}, {}},
    {"TenThousandPeaksPass", kFormatDta, 0, "1000.5 2\n" + peakLines(10000), {}, 1, {"IONS("},
     {}},
    {"TenThousandAndOneDropTheSet", kFormatDta, 0,
     "1000.5 2\n" + peakLines(10001) + "\n1200.5 2\n200 1\n", {31}, 1, {"FROM(600."}, {}},
    {"SciexOverTenThousandDropsTheSet", kFormatSciex, 600, peakLines(10001), {31}, 0, {}, {}},
    {"BadIntensityBecomesOne", kFormatDta, 0, "1000.5 2\n200 abc\n300 -5\n400 0\n", {8, 8}, 1,
     {"IONS(200.000000:1:0,300.000000:1:0,400.000000:0:0)"}, {}},
    {"ZeroMzOncePerSet", kFormatDta, 0, "1000.5 2\n0 1\nabc 2\n200 10\n", {511}, 1,
     {"IONS(200.000000:10:0)"}, {}},
    {"OneFieldIs430", kFormatDta, 0, "1000.5 2\n200\n", {430}, 0, {}, {}},
    {"FiftyNineCharactersAndNoneAfterHash", kFormatDta, 0,
     "1000.5 2\n200" + std::string(54, ' ') + "10\n300" + std::string(55, ' ') + "10\n"
     "400 10#5 6\n",
     {}, 1, {"IONS(200.000000:10:0,300.000000:1:0,400.000000:10:0)"}, {}},
    {"BrukerReportInMsmsReadsNothing", kFormatBrukerReport, 0, "1000.5 2\n200 10\n", {}, 0, {},
     {}},
};

// WithParamInterface is mixed in beside the fixture, so the same class serves the TEST_F tests
// below. Those must not call GetParam(), which only has a value inside a TEST_P.
class VendorPeakListTest : public test::PeakListDispatchFixture,
                           public ::testing::WithParamInterface<VendorCase> {
 protected:
  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(written());
    // The last line counts even without a line end, and empty output gives an empty list.
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }
};

TEST_P(VendorPeakListTest, ReadsAsTheFormatSays) {
  const VendorCase& c = GetParam();
  badIntensityCount() = 0;
  // The format decides what the first number means. For DTA, "1000.5 2" is the singly charged mass
  // and the charge, so the precursor is (1000.5 + 1.007276) / 2 = 500.753638. PKL gives the m/z
  // itself, and 500.3 is written unchanged.
  search.peakListFormat = c.format;
  // Zero stands for a form without a precursor, which PKS and SCIEX refuse with message 243. With
  // 800, the PKS reader leaves out peaks from 798 to 802, both ends included, and keeps 797.99 and
  // 802.01.
  search.precursorMz = c.precursor;
  // A message alone does not mean failure. In the table, 93 and 94 drop or adjust one data set and
  // the reading goes on.
  const bool stopping = !c.messages.empty() && isStoppingMessage(c.messages.back());
  EXPECT_EQ(parse(c.text), !stopping);
  EXPECT_EQ(recorder.numbers(), c.messages);
  const std::vector<std::string> written = lines();
  // Has to be an ASSERT, because the checks below index the first line. Cases that expect no lines
  // leave through the return.
  ASSERT_EQ(static_cast<int>(written.size()), c.lines);
  if (written.empty()) return;
  for (const char* text : c.holds) EXPECT_NE(written[0].find(text), std::string::npos) << written[0];
  for (const char* text : c.lacks) EXPECT_EQ(written[0].find(text), std::string::npos) << written[0];
}

// GoogleTest makes the case name part of the test's name, so names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VendorPeakListTest, ::testing::ValuesIn(kVendorCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VendorPeakListTest, WarningEightAtMostTenTimesTheTenthSaysSo) {
  badIntensityCount() = 0;
  search.peakListFormat = kFormatDta;
  std::string text = "1000.5 2\n";
  // Twelve bad intensities for ten expected messages: the last two are passed over in silence. The
  // ninth message still has an empty last argument, and the tenth announces the repetition.
  for (int i = 0; i < 12; ++i) text += std::to_string(200 + i) + " x\n";
  ASSERT_TRUE(parse(text));
  ASSERT_EQ(recorder.messages.size(), 10u);
  EXPECT_EQ(recorder.messages[8].args.back(), "");
  EXPECT_EQ(recorder.messages[9].args.back(), " Error repeated 10 or more times.");
}

// A PMF peak table or report of more peaks than SplitNumberOfQueries is read
// in batches; every batch goes on with the next peak.
TEST_F(VendorPeakListTest, PmfPeakTableContinuesWithTheNextPeak) {
  search.searchKind = kSearchPmf;
  // Five peaks at two per batch need three batches of 2, 2 and 1. A batch that began again at the
  // top or skipped a peak would change the five lines checked below.
  options.splitNumberOfQueries = 2;
  std::string text = "\"Peak Table\"\nCenter X\nSTD.Misc\n";
  // The table holds a peak on every second line, so a filler line follows each one. Mass and
  // intensity differ from peak to peak, which makes a repeated or missing one visible.
  for (int i = 0; i < 5; ++i) text += std::to_string(1000 + i) + ".5 " + std::to_string(i + 1) + "\nskip\n";
  ASSERT_TRUE(parse(text));
  EXPECT_TRUE(recorder.messages.empty());
  const std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(written[static_cast<std::size_t>(i)].find("FROM(" + std::to_string(1000 + i) + ".5"),
              std::string::npos)
        << written[static_cast<std::size_t>(i)];
  }
}

TEST_F(VendorPeakListTest, PmfReportContinuesWithoutItsHeadings) {
  search.searchKind = kSearchPmf;
  options.splitNumberOfQueries = 2;
  std::string text = "Analysis Data Report\n";
  // The line of # signs has to come before the report's title; PmfReportHeadings below shows
  // message 278 without it.
  text = "/#########################\nAnalysis Data Report\nPeak    Mass   Intensity\n----\n";
  text += "0 900.5 10\n";  // peak number 0: no peak
  // Again three batches. The headings stand only at the top, so the second and third batch must go
  // on with peaks and not look for headings again.
  for (int i = 1; i <= 5; ++i) text += std::to_string(i) + " " + std::to_string(1000 + i) + ".5 7\n";
  ASSERT_TRUE(parse(text));
  EXPECT_TRUE(recorder.messages.empty());
  const std::vector<std::string> written = lines();
  // Five lines and not six: the row with peak number 0 is passed over, and the first line written
  // belongs to 1001.5.
  ASSERT_EQ(written.size(), 5u);
  EXPECT_NE(written[0].find("FROM(1001.5"), std::string::npos) << written[0];
  EXPECT_NE(written[4].find("FROM(1005.5"), std::string::npos) << written[4];
}

// The two failures tell the missing pieces apart: 278 when the line of # signs is absent, and 279
// when it is there but the column headings are not.
TEST_F(VendorPeakListTest, PmfReportHeadings) {
  search.searchKind = kSearchPmf;
  EXPECT_FALSE(parse("Analysis Data Report\n1 1000 10\n"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{278});
  recorder.clear();
  // The same form is parsed a second time, so its query count is set back by hand.
  form.queryCount = 0;
  EXPECT_FALSE(parse("/#########################\nAnalysis Data Report\n1 1000 10\n"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{279});
}

}  // namespace
}  // namespace korvex
