#include "nph_korvex/input/peak_list_dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "peak_list_dispatch_fixture.h"

namespace korvex {
namespace {

using PeakListDispatchTest = test::PeakListDispatchFixture;

std::string massLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(1000 + i) + ".5\n";
  return text;
}

TEST_F(PeakListDispatchTest, MaxQueriesLetsFivePassAndStopsTheSixth) {
  options.maxQueries = 5;
  EXPECT_TRUE(parse(massLines(5)));
  EXPECT_EQ(form.queryCount, 5);
  EXPECT_TRUE(recorder.messages.empty());

  form.queryCount = 0;
  dispatch.queryIndex.clear();
  EXPECT_FALSE(parse(massLines(6)));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{111});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"5", "enzyme"}));
  EXPECT_EQ(form.queryCount, 5);
}

TEST_F(PeakListDispatchTest, PmfOverAThousandMassesStops) {
  search.searchKind = kSearchPmf;
  EXPECT_FALSE(parse(massLines(1001)));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{390});
  EXPECT_EQ(form.queryCount, 1000);
}

TEST_F(PeakListDispatchTest, IndexEntriesPointAtTheirLines) {
  ASSERT_TRUE(parse("BEGIN IONS\nPEPMASS=500.3\n200 1\nEND IONS\n1000.5 FROM(600.5,2+)\n"));
  ASSERT_EQ(dispatch.queryIndex.size(), 2u);
  const std::string text = written();
  const std::string starts[] = {"998.", "1000.5 FROM(600.5,2+)\n"};
  for (std::size_t i = 0; i < 2; ++i) {
    const QueryIndexEntry& entry = dispatch.queryIndex[i];
    EXPECT_EQ(entry.massCount, 1);
    EXPECT_EQ(entry.sourceNumber, -1);
    EXPECT_EQ(text.compare(static_cast<std::size_t>(entry.position), starts[i].size(), starts[i]),
              0)
        << text.substr(static_cast<std::size_t>(entry.position));
  }
  EXPECT_EQ(dispatch.queryIndex[1].number, 1);
  EXPECT_EQ(dispatch.queryIndex[0].peakCount, 1);
  EXPECT_EQ(dispatch.queryIndex[1].peakCount, 0);
}

TEST_F(PeakListDispatchTest, LineWithEveryMassOutOfRangeGetsNoEntry) {
  ASSERT_TRUE(parse("50000 FROM(25001,2+)\n1000.5\n"));
  EXPECT_EQ(form.queryCount, 1);
  ASSERT_EQ(dispatch.queryIndex.size(), 1u);
  EXPECT_EQ(written().find("25001"), std::string::npos);
}

TEST_F(PeakListDispatchTest, FormatByContent) {
  search.peakListFormat = kFormatGeneric;
  EXPECT_EQ(dispatch.chooseFormat("<?xml version=\"1.0\"?>\n<mzML xmlns=\"\">"), kFormatMzMl);
  EXPECT_EQ(dispatch.chooseFormat("<?xml version=\"1.0\"?>\n<mzData version=\"1\">"),
            kFormatMzData);
  EXPECT_EQ(dispatch.chooseFormat("<?xml version=\"1.0\"?>\n<pklist a=\"\">"), kFormatGeneric);
  search.searchKind = kSearchPmf;
  EXPECT_EQ(dispatch.chooseFormat("<?xml version=\"1.0\"?>\n<pklist a=\"\">"), kFormatBrukerXml);
  EXPECT_EQ(dispatch.chooseFormat("\"Peak Table\"\nCenter X\n"), kFormatPkm);
  EXPECT_EQ(dispatch.chooseFormat("\"Peak Table\"\nCenter X\nAnalysis Data Report"),
            kFormatBrukerReport);
}

// Stands in for the XML peak-list readers: one fixed query line.
class FixedXmlReader : public XmlPeakListReader {
 public:
  bool read(PeakListDispatch& dispatch, int format, const std::string&) override {
    formats.push_back(format);
    QueryLinePool pool;
    pool.next() = "1000.5 FROM(501.26,2+)";
    return dispatch.addQueryFromPeaks(pool, 0);
  }
  std::vector<int> formats;
};

TEST_F(PeakListDispatchTest, MzmlUnderGenericFormatGoesToTheXmlReader) {
  FixedXmlReader xml;
  PeakListDispatch withXml(form, context, &xml);
  ASSERT_TRUE(form.openTempFile("w+b", false));
  std::fputs("<?xml version=\"1.0\"?>\n<mzML xmlns=\"x\">\n</mzML>\n", form.tempFile);
  ASSERT_TRUE(withXml.parsePeakList());
  EXPECT_EQ(xml.formats, std::vector<int>{kFormatMzMl});
  EXPECT_EQ(search.peakListFormat, kFormatMzMl);
  EXPECT_EQ(form.queryCount, 1);
  EXPECT_EQ(written(), "1000.5 FROM(501.26,2+)\n");
}

TEST_F(PeakListDispatchTest, NodeWithTransferredParsingReadsNothing) {
  input.splitNode = true;
  ASSERT_TRUE(parse("1234.5\n"));
  EXPECT_EQ(form.queryCount, 0);
  EXPECT_FALSE(search.massOnlyQueries);
  EXPECT_TRUE(search.fragmentPeaksPresent);
}

TEST_F(PeakListDispatchTest, PmfWithAscFormatReadsGeneric) {
  search.searchKind = kSearchPmf;
  search.peakListFormat = kFormatAsc;
  ASSERT_TRUE(parse("1234.5 100\n2345.6\n"));
  EXPECT_EQ(form.queryCount, 2);
}

TEST_F(PeakListDispatchTest, BrukerReportFormatInTandemReadsNothing) {
  search.peakListFormat = kFormatBrukerReport;
  ASSERT_TRUE(parse("1234.5 100\n"));
  EXPECT_EQ(form.queryCount, 0);
}

}  // namespace
}  // namespace korvex
