/*
 * Feeds peak-list text to PeakListDispatch and checks the query lines, index entries, chunk files
 * and numbered messages that come out. The first tests use parse() from the fixture, which stores
 * text in the form's temporary file and runs parsePeakList. The later ones use parseUpload, which
 * runs ParseUploadFile against a FakeParsingHost whose fields set the cluster situation and record
 * what the dispatch changed. Results are read from shared state: form.queryCount,
 * dispatch.queryIndex, the search settings, the recorder and the files on disk. That state
 * outlives a parse, so a test that parses twice resets what it checks in between.
 */
#include "nph_korvex/input/peak_list_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "peak_list_dispatch_fixture.h"
#include "support/test_data.h"

namespace korvex {
namespace {

using PeakListDispatchTest = test::PeakListDispatchFixture;

// Gives count lines with a bare mass and no peaks: massLines(3) is 1000.5, 1001.5 and 1002.5. One
// line makes one query, so count is also the number of queries offered.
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

  // The first parse left five queries counted and indexed. Both are cleared so that the second
  // parse starts from zero and the limit falls on its sixth line.
  form.queryCount = 0;
  dispatch.queryIndex.clear();
  EXPECT_FALSE(parse(massLines(6)));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{111});
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"5", "enzyme"}));
  EXPECT_EQ(form.queryCount, 5);
}

TEST_F(PeakListDispatchTest, PmfOverAThousandMassesStops) {
  search.searchKind = kSearchPmf;
  // maxQueries is 10000 in the fixture, so this stop comes from a separate limit for the PMF
  // search: the 1001st mass is refused and the count stays at 1000.
  EXPECT_FALSE(parse(massLines(1001)));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{390});
  EXPECT_EQ(form.queryCount, 1000);
}

TEST_F(PeakListDispatchTest, IndexEntriesPointAtTheirLines) {
  // One parsing thread writes in input order.
  options.inputFileParsingThreads = 1;
  ASSERT_TRUE(parse("BEGIN IONS\nPEPMASS=500.3\n200 1\nEND IONS\n1000.5 FROM(600.5,2+)\n"));
  ASSERT_EQ(dispatch.queryIndex.size(), 2u);
  const std::string text = written();
  // The fixture sets charges to {2}, so PEPMASS 500.3 becomes 500.3 * 2 less two protons of about
  // 1.007, roughly 998.59; hence the start "998.". The second line already has the form of a query
  // line and is expected unchanged.
  const std::string starts[] = {"998.", "1000.5 FROM(600.5,2+)\n"};
  for (std::size_t i = 0; i < 2; ++i) {
    const QueryIndexEntry& entry = dispatch.queryIndex[i];
    EXPECT_EQ(entry.massCount, 1);
    EXPECT_EQ(entry.sourceNumber, static_cast<int>(i));
    EXPECT_EQ(entry.number, static_cast<int>(i));
    // The position is a byte offset into the rewritten temporary file, not into the uploaded text,
    // so it is compared with written().
    EXPECT_EQ(text.compare(static_cast<std::size_t>(entry.position), starts[i].size(), starts[i]),
              0)
        << text.substr(static_cast<std::size_t>(entry.position));
  }
  EXPECT_EQ(dispatch.queryIndex[0].peakCount, 1);
  EXPECT_EQ(dispatch.queryIndex[1].peakCount, 0);
}

TEST_F(PeakListDispatchTest, SequentialReadersNumberEntriesByIndex) {
  search.peakListFormat = kFormatDta;
  ASSERT_TRUE(parse("1000.5 2\n200 10\n\n1200.5 2\n300 10\n"));
  ASSERT_EQ(dispatch.queryIndex.size(), 2u);
  // Entries read in this format have no source number, which -1 marks, while number still follows
  // the place in the index.
  EXPECT_EQ(dispatch.queryIndex[1].sourceNumber, -1);
  EXPECT_EQ(dispatch.queryIndex[1].number, 1);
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
  // The search kind takes part in the choice along with the content: this pklist root stays
  // generic here and gives kFormatBrukerXml once the search is a PMF one.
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
  bool read(PeakListDispatch& dispatch, int format, std::string_view, const std::string&) override {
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
  // The query line takes the place of the XML text in the temporary file; nothing of the upload is
  // left there.
  EXPECT_EQ(written(), "1000.5 FROM(501.26,2+)\n");
}

TEST_F(PeakListDispatchTest, NodeWithTransferredParsingReadsNothing) {
  // The parse succeeds without counting the query in the file. The two flags below must still say
  // that there are fragment peaks, although the text holds just a bare mass.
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
  // The parse returned true with a count of zero, so success alone does not tell a caller that
  // there are queries.
  EXPECT_EQ(form.queryCount, 0);
}

// Stands in for the progress reporter, the driver and the cluster
// configuration.
class FakeParsingHost : public UploadParsingHost {
 public:
  void keepAlive() override { ++keepAlives; }
  bool isStandalone() const override { return standalone; }
  bool isSplitByQueryMaster() const override { return master; }
  void setSplitByQuery() override { splitByQuery = true; }
  bool relaunchFlagSet() const override { return relaunch; }
  int nodeCount() const override { return nodes; }
  void setNodeCount(int count) override { nodes = count; }
  std::vector<int> nodeSlotCounts() const override { return slotCounts; }
  std::vector<int> nodeSlots() const override { return slots; }
  void setNodeSlots(const std::vector<int>& rebuilt) override { slots = rebuilt; }

  int keepAlives = 0;
  bool standalone = true;
  bool master = false;
  bool splitByQuery = false;
  bool relaunch = false;
  int nodes = 0;
  std::vector<int> slotCounts;
  std::vector<int> slots;
};

// The precursors differ, 500.5, 501.5 and so on, so a FROM( value found in an output file tells
// which spectrum landed there.
std::string spectraWithPeaks(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "BEGIN IONS\nPEPMASS=" + std::to_string(500 + i) + ".5\n200 10\nEND IONS\n";
  }
  return text;
}

class ParseUploadFileTest : public test::PeakListDispatchFixture {
 protected:
  bool parseUpload(const std::string& content) {
    if (!form.openTempFile("w+b", false)) return false;
    std::fwrite(content.data(), 1, content.size(), form.tempFile);
    return dispatch.ParseUploadFile(host, offsets, 0);
  }

  FakeParsingHost host;
  std::vector<std::uint64_t> offsets;
};

TEST_F(ParseUploadFileTest, EndsAsSortedChunkFiles) {
  options.splitNumberOfQueries = 2;
  ASSERT_TRUE(parseUpload(spectraWithPeaks(3)));
  EXPECT_TRUE(recorder.messages.empty());
  // Three queries at two per chunk make files of two lines and one line. The heaviest, from 502.5,
  // must be in the second file, since the chunks follow the mass order.
  ASSERT_EQ(form.inputFiles.size(), 2u);
  const std::string first = test::readFile(form.inputFiles[0]);
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 2);
  EXPECT_NE(test::readFile(form.inputFiles[1]).find("FROM(502.500000"), std::string::npos);
  EXPECT_EQ(holder.chunkCount, 2);
  EXPECT_EQ(holder.queryCount, 3);
  // The temporary file, its .unsort companion and the index are working data; once the chunk files
  // exist, none of them may remain.
  EXPECT_FALSE(std::filesystem::exists(form.tempFileName));
  EXPECT_FALSE(std::filesystem::exists(form.tempFileName + ".unsort"));
  EXPECT_TRUE(dispatch.queryIndex.empty());
}

TEST_F(ParseUploadFileTest, TooManyQueriesWithoutMsmsData) {
  search.searchKind = kSearchPmf;
  options.splitNumberOfQueries = 2;
  EXPECT_FALSE(parseUpload("1000.5\n1100.5\n1200.5\n"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{592});

  recorder.clear();
  form.queryCount = 0;
  // A single query is within the chunk size of two, so message 599 comes from the crosslink
  // setting and not from the split that gave 592.
  search.searchKind = kSearchSq;
  search.crosslinkSearch = true;
  EXPECT_FALSE(parseUpload("1000.5\n"));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{599});
}

TEST_F(ParseUploadFileTest, AClusterWithMsmsDataSplitsByQuery) {
  options.splitNumberOfQueries = 1;
  host.standalone = false;
  ASSERT_TRUE(parseUpload(spectraWithPeaks(2)));
  EXPECT_TRUE(host.splitByQuery);
}

TEST_F(ParseUploadFileTest, RelaunchNeedsSaveEveryLastQueryAsc) {
  host.relaunch = true;
  options.saveEveryLastQueryAsc = 0;
  EXPECT_FALSE(parseUpload(spectraWithPeaks(1)));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{507});

  recorder.clear();
  form.queryCount = 0;
  options.saveEveryLastQueryAsc = 1;
  EXPECT_TRUE(parseUpload(spectraWithPeaks(1)));
  EXPECT_TRUE(recorder.messages.empty());
  // With the option set the relaunch succeeds, yet no chunk files are made.
  EXPECT_TRUE(form.inputFiles.empty());
}

TEST_F(ParseUploadFileTest, AThousandQueriesWithoutPeaksIs390) {
  EXPECT_FALSE(parseUpload(massLines(1000)));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{390});
  EXPECT_EQ(recorder.messages[0].args, std::vector<std::string>{"1000"});
}

TEST_F(ParseUploadFileTest, ErrorTolerantWithoutPeaksIs497) {
  // Three queries without peaks are far below the 1000 of the test above; with the error tolerant
  // setting they are refused all the same.
  search.errorTolerant = true;
  EXPECT_FALSE(parseUpload(massLines(3)));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{497});
}

TEST_F(ParseUploadFileTest, FewerQueriesThanNodesReducesTheNodes) {
  options.splitNumberOfQueries = 1;
  options.transferParsingToNodes = false;
  std::snprintf(options.interFileBasePath, sizeof options.interFileBasePath, "%s",
                dir.path().c_str());
  input.relativeResults = "F000001.dat";
  form.boundary = "--xyzzy";
  host.standalone = false;
  host.master = true;
  host.nodes = 3;
  // Node 0 has one slot, node 1 two and node 2 one, so the slot list reads 0, 1, 1, 2. Two queries
  // at one per chunk keep two nodes busy; node 2 goes and its slot entry with it, which leaves 0,
  // 1, 1.
  host.slotCounts = {1, 2, 1};
  host.slots = {0, 1, 1, 2};
  ASSERT_TRUE(parseUpload(spectraWithPeaks(2)));
  EXPECT_EQ(host.nodes, 2);
  EXPECT_EQ(host.slots, (std::vector<int>{0, 1, 1}));
  ASSERT_EQ(dispatch.nodeFiles().size(), 2u);
  EXPECT_NE(test::readFile(dispatch.nodeFiles()[0]).find("FROM(500.500000"), std::string::npos);
  EXPECT_NE(test::readFile(dispatch.nodeFiles()[1]).find("FROM(501.500000"), std::string::npos);
}

TEST_F(ParseUploadFileTest, VendorFormatInAnMsmsSearch) {
  search.peakListFormat = kFormatDta;
  ASSERT_TRUE(parseUpload("1000.5 2\n200 10\n\n1200.5 2\n300 10\n"));
  EXPECT_EQ(holder.queryCount, 2);
  ASSERT_EQ(form.inputFiles.size(), 1u);
  EXPECT_NE(test::readFile(form.inputFiles[0]).find("INDEX(1)"), std::string::npos);
}

}  // namespace
}  // namespace korvex
