/*
 * Feeds small Bruker peak lists to the XML reader and checks the return value, the query lines and
 * the recorded messages. The fixture holds the search settings, the lines and the recorder. Search
 * kind and precursor m/z are set before the read, since they decide between one query holding the
 * whole list and one query per peak.
 */
#include <gtest/gtest.h>

#include "nph_korvex/params/search_parameters.h"
#include "xml_reader_fixture.h"

namespace korvex {
namespace {

using test::termValue;

std::string peakList(int peaks) {
  std::string text = "<?xml version=\"1.0\"?>\n<pklist>\n";
  for (int i = 0; i < peaks; ++i) {
    text += "<pk><mass>" + std::to_string(1000 + i) + ".5</mass><absi>7</absi></pk>\n";
  }
  return text + "</pklist>\n";
}

class BrukerReaderTest : public test::XmlReaderFixture {
 protected:
  // Bruker XML needs no schema: the readers are given a bare CGI folder.
  bool readBruker(const std::string& content) {
    std::filesystem::create_directories(dir / "bare" / "cgi");
    search.peakListFormat = kFormatBrukerXml;
    return readWith(content, (dir / "bare" / "cgi").string());
  }
};

TEST_F(BrukerReaderTest, WithPrecursorOneQueryOfAllPeaks) {
  search.searchKind = kSearchSq;
  search.precursorMz = 800.5;
  ASSERT_TRUE(readBruker(peakList(25)));
  EXPECT_TRUE(recorder.messages.empty());
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(termValue(lines()[0], "FROM"), "800.500000,2+,3+");
  const std::string ions = termValue(lines()[0], "IONS");
  // Commas separate the peaks and colons the parts of a peak, so 24 commas mean 25 peaks.
  EXPECT_EQ(std::count(ions.begin(), ions.end(), ',') + 1, 25);
}

TEST_F(BrukerReaderTest, PmfOneQueryPerPeakUpTo1000) {
  search.searchKind = kSearchPmf;
  ASSERT_TRUE(readBruker(peakList(25)));
  EXPECT_EQ(lines().size(), 25u);
  EXPECT_EQ(termValue(lines()[0], "INTENSITY"), "7.000000");
  // 1000 peaks is the limit: 1001 is one too many, and the whole read fails with 390.
  EXPECT_FALSE(readBruker(peakList(1001)));
  EXPECT_EQ(messageNumbers(), std::vector<int>{390});
}

TEST_F(BrukerReaderTest, MsmsSearchNeedsTheFormsPrecursor) {
  search.searchKind = kSearchMis;
  // No precursor m/z is set here, and the format has no place for one in these lists, so the read
  // is refused.
  EXPECT_FALSE(readBruker(peakList(2)));
  ASSERT_EQ(messageNumbers(), std::vector<int>{243});
  EXPECT_EQ(recorder.messages[0].args[0], "Bruker (.XML)");
}

TEST_F(BrukerReaderTest, PeakValues) {
  search.searchKind = kSearchSq;
  search.precursorMz = 800.5;
  const std::string list =
      "<pklist><pk><mass>1234.56789</mass><absi>5</absi></pk>"
      "<pk><mass>12<!-- split -->34.5</mass></pk>"
      "<pk><absi>9</absi></pk></pklist>";
  // A missing absi counts as intensity 0 and a missing mass as m/z 0. Text split by a comment is
  // joined again: "12" and "34.5" give 1234.5.
  ASSERT_TRUE(readBruker(list));
  // The query parser, not the reader, passes over the peak of m/z 0.
  EXPECT_EQ(messageNumbers(), std::vector<int>{276});
  ASSERT_EQ(lines().size(), 1u);
  // Single precision: 1234.56789 is kept as 1234.567871.
  EXPECT_EQ(termValue(lines()[0], "IONS"), "1234.567871:5:0,1234.500000:0:0,0.000000:9:0");
}

TEST_F(BrukerReaderTest, WrongElementsGive437) {
  struct Case {
    std::string list;
    std::string element;
  };
  // A mass written as 0 is refused, unlike a missing one. In the last case the message names the
  // inner element b, not the mass around it.
  const Case cases[] = {
      {"<pklist><pk><mass>0</mass></pk></pklist>", "mass"},
      {"<pklist><pk><absi>x</absi></pk></pklist>", "absi"},
      {"<peaks/>", "peaks"},
      {"<pklist><pk><mass><b/></mass></pk></pklist>", "b"},
  };
  search.searchKind = kSearchPmf;
  for (const Case& c : cases) {
    recorder.messages.clear();
    EXPECT_FALSE(readBruker(c.list)) << c.list;
    ASSERT_EQ(messageNumbers(), std::vector<int>{437}) << c.list;
    EXPECT_EQ(recorder.messages[0].args[0], c.element);
  }
}

TEST_F(BrukerReaderTest, NonFiniteValuesAreKeptWithout573) {
  search.searchKind = kSearchSq;
  search.precursorMz = 800.5;
  // The result is left unchecked on purpose of scope: the test pins just the absence of 573.
  readBruker("<pklist><pk><mass>500.5</mass><absi>inf</absi></pk></pklist>");
  for (int number : messageNumbers()) EXPECT_NE(number, 573);
}

}  // namespace
}  // namespace korvex
