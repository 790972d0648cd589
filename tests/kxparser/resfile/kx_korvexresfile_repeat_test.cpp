/*
 * Checks the one-line text that getRepeatSearchString builds to search a query again: a neutral
 * mass, the observed value and charge it came from, then the query's attributes and peak lists.
 * Each case writes a small results file and reads it in memory mode and in cache mode, expecting
 * the same line. The last test goes to the query view directly, to see how peaks and their charges
 * are joined.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfilequery.h"
#include "kxparser/resfile/resfile_test_support.h"

namespace tessolin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Hydrogen 1.007825 less electron 0.000549 gives p = 1.007276.
class ResfileRepeatTest : public ::testing::TestWithParam<bool> {
 protected:
  // Builds the file so that queries[0] becomes section query1, and the header's count follows the
  // vector's size. The result belongs to m_file, so a second call in one test would leave the
  // earlier reference dangling.
  kx_korvexresfile& open(const std::vector<std::vector<std::string>>& queries,
                         std::vector<std::string> summary, const std::string& charge = "") {
    ResultsText text;
    text.section("parameters", {"CHARGE=" + charge})
        .section("masses", {"Hydrogen=1.007825", "Electron=0.000549"})
        .section("header", {"queries=" + std::to_string(queries.size())})
        .section("summary", std::move(summary));
    for (std::size_t q = 0; q < queries.size(); ++q)
      text.section("query" + std::to_string(q + 1), queries[q]);
    text.section("index", {});
    m_file = m_files.open(m_files.write("F000500.dat", text.mime()), GetParam());
    return *m_file;
  }
  ResultsFiles m_files;
  // Declared after m_files, so it is destroyed first and the reader is gone before the files it
  // was opened from.
  std::unique_ptr<kx_korvexresfile> m_file;
};

TEST_P(ResfileRepeatTest, PrecursorLine) {
  kx_korvexresfile& file = open({{"charge=2+"}, {}, {"charge=3-"}, {"charge=-2"}, {"charge=Mr"}},
                                {"qexp1=618.291221,2+", "qexp2=618.291221,2+", "qexp3=100,3-",
                                 "qexp4=100,2-", "qexp5=500,Mr"});
  // Mass is m/z times charge less charge times p: 618.291221 * 2 - 2 * 1.007276 = 1234.567890.
  EXPECT_EQ(file.getRepeatSearchString(1), "1234.567890 from(618.291221, 2+)");
  // With no charge line and an empty CHARGE, the query counts as Mr and the value passes
  // unchanged, although qexp2 says 2+.
  EXPECT_EQ(file.getRepeatSearchString(2), "618.291221 from(618.291221, Mr)");
  // "3-" converts as 3; only a leading "-" is negative.
  EXPECT_EQ(file.getRepeatSearchString(3), "296.978172 from(100.000000, 3-)");
  // A negative charge adds the protons back: 100 * 2 + 2 * 1.007276 = 202.014552.
  EXPECT_EQ(file.getRepeatSearchString(4), "202.014552 from(100.000000, -2)");
  EXPECT_EQ(file.getRepeatSearchString(5), "500.000000 from(500.000000, Mr)");
  EXPECT_EQ(file.getObservedCharge(1), 2);
  // The observed charge comes from the qexp entry, where "3-" does read as -3, unlike in the line
  // above. Mr gives 0.
  EXPECT_EQ(file.getObservedCharge(3), -3);
  EXPECT_EQ(file.getObservedCharge(5), 0);
  EXPECT_THAT(messageNumbers(file), IsEmpty());
}

TEST_P(ResfileRepeatTest, DefaultChargeComesFromTheParameters) {
  kx_korvexresfile& file = open({{}}, {"qexp1=618.291221,2+"}, "2+");
  EXPECT_EQ(file.getRepeatSearchString(1), "1234.567890 from(618.291221, 2+)");
}

TEST_P(ResfileRepeatTest, Attributes) {
  // Keys match in any case and may carry a number, so SEQ1 and seq12 are taken but seq1a and
  // comp1x are not. A tag starting with "e," becomes an etag without that prefix. The too short
  // tag3, the empty rawfile, scans[] and the unknown key are left out, and the ions come last.
  kx_korvexresfile& file =
      open({{"charge=1+", "title=Spec%201", "SEQ1=AAA", "seq12=BBB", "seq1a=CCC", "comp1=C(2)",
             "comp1x=D", "tag1=1,ABC", "tag2=e,12,DEF", "tag3=ab", "Scans=5",
             "rawfile=", "rtinseconds[1]=3.5", "scans[]=7", "locus=L", "unknown=u",
             "Ions1=100.1:200,101.2:50", "Ions2=9:9"}},
           {"qexp1=100,1+", "qintensity1=777", "qionmobility1=1.25"});
  EXPECT_EQ(file.getRepeatSearchString(1),
            "98.992724 from(100.000000, 1+) intensity(777) ion_mobility(1.25) title(Spec%201) "
            "seq(AAA) seq(BBB) comp(C(2)) tag(ABC) etag(12,DEF) scans(5) rtinseconds[1](3.5) "
            "locus(L) ions(100.1:200,101.2:50) ions(9:9)");
}

TEST_P(ResfileRepeatTest, PerPeakChargesJoinTheIons) {
  kx_korvexresfile& file =
      open({{"charge=2+", "num_vals=3", "Ions1=100.1:200,101.2:50,5:1", "Ions1_charge=2"},
            {"charge=2+", "num_vals=1", "Ions1=1:2", "Ions1_charge=", "Ions2_charge="}},
           {"qexp1=100,2+", "qexp2=100,2+"});
  // One charge for three peaks: the first gets 2 and those past the end of the list get 0. An
  // empty charge list, as in the second query, leaves the peaks as they are.
  EXPECT_EQ(file.getRepeatSearchString(1),
            "197.985448 from(100.000000, 2+) ions(100.1:200:2,101.2:50:0,5:1:0)");
  EXPECT_EQ(file.getRepeatSearchString(2), "197.985448 from(100.000000, 2+) ions(1:2)");
}

TEST_P(ResfileRepeatTest, OutOfRangeAndMissingEntries) {
  kx_korvexresfile& file = open({{"charge=2+"}}, {});
  EXPECT_EQ(file.getRepeatSearchString(0), "");
  EXPECT_THAT(messageNumbers(file), ElementsAre(4));
  EXPECT_EQ(
      file.getLastErrorString(),
      "Query out of range. In function getRepeatSearchString. Request query 0, num queries: 1");
  EXPECT_EQ(file.getRepeatSearchString(2), "");
  // The missing qexp1 counts as 0, so only the proton term is left: 0 * 2 - 2 * 1.007276 =
  // -2.014552. The line is still built, and the error is the only sign.
  EXPECT_EQ(file.getRepeatSearchString(1), "-2.014552 from(0.000000, 2+)");
  EXPECT_EQ(file.lastNumber(), 5);
  EXPECT_EQ(file.getLastErrorString(),
            "Missing entry. In function getObservedCharge, requesting key qexp1");
  // -100 marks a missing entry, since 0 already stands for Mr.
  EXPECT_EQ(file.getObservedCharge(1), -100);
}

INSTANTIATE_TEST_SUITE_P(MemoryAndCache, ResfileRepeatTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cache" : "Memory"; });

TEST(ResfileQueryView, IonSeriesWithAndWithoutCharges) {
  ResultsFiles files;
  ResultsText text = ResultsText::minimal(3);
  text.section("query1", {"num_vals=2", "Ions1=100.1:200,101.2:50", "Ions1_charge=2,3",
                          "Ions2=100.1", "Ions2_charge=2", "Ions3=1:1,2:2", "Ions3_charge=1,2,3"})
      .section("query2", {"Ions1=1:1", "Ions1_charge=1"})
      .section("query3", {"num_vals=1", "Ions1=1:1,2:2,3:3", "Ions1_charge=,4,"})
      .section("index", {});
  auto file = files.open(files.write("F000501.dat", text.mime()), false);
  kx_resfilequery one(*file, 1);
  EXPECT_EQ(one.getIons1(true), "100.1:200:2,101.2:50:3");
  EXPECT_EQ(one.getIons1(false), "100.1:200,101.2:50");
  // A peak without an intensity still gets its charge, so the charge then sits in second place.
  EXPECT_EQ(one.getIons2(true), "100.1:2");
  // Charges beyond the last peak are dropped: two peaks use two of the three.
  EXPECT_EQ(one.getIons3(true), "1:1:1,2:2:2");
  // Without num_vals nothing is read.
  kx_resfilequery two(*file, 2);
  EXPECT_EQ(two.getIons1(true), "");
  EXPECT_EQ(two.getIons1(false), "");
  kx_resfilequery three(*file, 3);
  // num_vals only has to be there; its 1 does not cut the three peaks short. An empty entry
  // between commas stays empty, where a list that has run out gave 0 in the repeat line.
  EXPECT_EQ(three.getIons1(true), "1:1:,2:2:4,3:3:");
  EXPECT_EQ(three.getIons2(true), "");
}

}  // namespace
}  // namespace tessolin::test
