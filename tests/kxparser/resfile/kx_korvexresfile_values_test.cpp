/*
 * Checks how values are read back from a results file: single lookups by key, walks over key lines
 * and raw lines, and splitting a value into tokens. A test builds the text section by section,
 * writes it to disk and opens it in the mode given by the test parameter, so lookups in memory and
 * through the cache are held to the same answers. Where the modes differ, in messages and in the
 * walks that start from a key or query, the test branches on GetParam().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_test_support.h"

namespace tessolin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
constexpr int kParams = kx_korvexresfile::kSecParameters;
constexpr int kProteins = kx_korvexresfile::kSecProteins;

// Each case runs in memory mode and in cache mode.
class ResfileValuesTest : public ::testing::TestWithParam<bool> {
 protected:
  // Writes to the same path on each call, so a test that needs two files open together must write
  // the second under another name.
  std::unique_ptr<kx_korvexresfile> open(const std::string& text) {
    return m_files.open(m_files.write("F000123.dat", text), GetParam());
  }
  ResultsFiles m_files;
};

TEST_P(ResfileValuesTest, RepeatedKeyIsReportedAndTheFirstWins) {
  ResultsText text;
  // TOL and tol differ only in case and so are one key here, while TOLU is a key of its own and
  // must not be caught by the shorter name.
  text.section("parameters", {"TOL=10", "tol=20", "TOLU=ppm"})
      .section("masses", {})
      .section("header", {})
      .section("index", {});
  auto file = open(text.mime());
  EXPECT_EQ(file->getSectionString(kParams, "TOL"), "10");
  EXPECT_EQ(file->getSectionString(kParams, "tol"), "10");
  EXPECT_EQ(file->getSectionString(kParams, "TOLU"), "ppm");
  EXPECT_TRUE(file->isOk());
  // No writer writes a key twice: the file is inconsistent, in either mode,
  // and whoever counts from it says so.
  EXPECT_EQ(file->getInconsistency(), "it holds its key tol twice in its parameters section");
  if (!GetParam()) {
    // Memory mode also reports the repeat as 24. Neither message makes isOk() false.
    EXPECT_THAT(messageNumbers(*file), ElementsAre(24, 60));
  } else {
    EXPECT_THAT(messageNumbers(*file), ElementsAre(60));
  }
}

// A walk from a key visits the section's key lines from that key's in file
// order, to the section's end or until the visitor has had enough, and a
// walk from a query its lines and those of the queries after it; memory
// mode, whose lookups cost little, walks nothing.
TEST_P(ResfileValuesTest, WalkFromAKeyVisitsTheLinesAfterItInOrder) {
  ResultsText text;
  text.section("parameters", {"TOL=1"})
      .section("masses", {})
      .section("header", {"queries=3"})
      .section("summary",
               {"qmass1=10", "qexp1=5,2+", "qmass2=20", "", "QEXP2 = 10,2+", "num_hits=0"})
      .section("query1", {"title=one", "charge=2+"})
      .section("query2", {"TITLE=two"})
      .section("query3", {"title=three"})
      .section("index", {});
  auto file = open(text.mime());
  std::vector<std::string> lines;
  // Makes a visitor that asks to stop once lines holds the wanted number. It counts what is
  // already there, so lines must be cleared before each walk.
  const auto collect = [&lines](std::size_t wanted) {
    return [&lines, wanted](const std::string& name, const std::string& value) {
      lines.push_back(name + "=" + value);
      return lines.size() < wanted;
    };
  };
  const bool walked = file->walkSectionFrom(kx_korvexresfile::kSecSummary, "qexp1", collect(100));
  // A false return tells the caller to fall back on lookups, so the rest of the test applies to
  // cache mode only.
  if (!GetParam()) {
    EXPECT_FALSE(walked);
    EXPECT_THAT(lines, IsEmpty());
    return;
  }
  EXPECT_TRUE(walked);
  // The blank line is passed over, and "QEXP2 = 10,2+" arrives without the blanks around its
  // equals sign but with its case kept.
  EXPECT_THAT(lines, ElementsAre("qexp1=5,2+", "qmass2=20", "QEXP2=10,2+", "num_hits=0"));
  lines.clear();
  // The start key matches in any case. Stopping early still counts as a walk and gives true; false
  // is for a key that is not there.
  EXPECT_TRUE(file->walkSectionFrom(kx_korvexresfile::kSecSummary, "QMASS2", collect(1)));
  EXPECT_THAT(lines, ElementsAre("qmass2=20"));
  lines.clear();
  EXPECT_FALSE(file->walkSectionFrom(kx_korvexresfile::kSecSummary, "qmass3", collect(100)));
  EXPECT_THAT(lines, IsEmpty());

  // The query sections one after another, up to the section after them.
  const auto collectQueries = [&lines](int query, const std::string& name,
                                       const std::string& value) {
    lines.push_back(std::to_string(query) + ":" + name + "=" + value);
    return true;
  };
  EXPECT_TRUE(file->walkQueriesFrom(2, collectQueries));
  // The walk runs on from query 2 into query 3 and does not hand over the index section that
  // follows.
  EXPECT_THAT(lines, ElementsAre("2:TITLE=two", "3:title=three"));
  lines.clear();
  // There are three queries, so a start at 4 finds nothing and gives false.
  EXPECT_FALSE(file->walkQueriesFrom(4, collectQueries));
  EXPECT_THAT(lines, IsEmpty());
}

// A configuration copy's lines, key lines or not, from its first key line
// to the section's end, or until the visitor has had enough.
TEST_P(ResfileValuesTest, SectionLinesWalkEveryLineOfTheSection) {
  ResultsText text;
  text.section("parameters", {"TOL=1"})
      .section("masses", {})
      .section("quantitation", {"<?xml version=\"1.0\"?>", "<method name=\"M\">",
                                "<mod_file>Label (K)</mod_file>", "</method>"})
      .section("header", {"queries=0"})
      .section("index", {});
  auto file = open(text.mime());
  std::vector<std::string> lines;
  const auto collect = [&lines](std::size_t wanted) {
    return [&lines, wanted](std::string_view line) {
      lines.emplace_back(line);
      return lines.size() < wanted;
    };
  };
  EXPECT_TRUE(file->walkSectionLines(kx_korvexresfile::kSecQuantitation, collect(100)));
  // The last two lines hold no equals sign, so a walk over key lines would miss them.
  EXPECT_THAT(lines, ElementsAre("<?xml version=\"1.0\"?>", "<method name=\"M\">",
                                 "<mod_file>Label (K)</mod_file>", "</method>"));
  lines.clear();
  EXPECT_TRUE(file->walkSectionLines(kx_korvexresfile::kSecQuantitation, collect(2)));
  EXPECT_THAT(lines, ElementsAre("<?xml version=\"1.0\"?>", "<method name=\"M\">"));
  lines.clear();
  // Sections that the file does not hold give false without a call to the visitor.
  EXPECT_FALSE(file->walkSectionLines(kx_korvexresfile::kSecUnimod, collect(100)));
  EXPECT_FALSE(file->walkSectionLines(kx_korvexresfile::kSecQuery, collect(100)));
  EXPECT_THAT(lines, IsEmpty());
}

TEST_P(ResfileValuesTest, IndexedKeysIgnoreCaseAndBlanksBeforeTheEqualsSign) {
  ResultsText text;
  text.section("parameters", {"Mass Type \t= Average  ", "EMPTY=", "BLANK=   ", "NUM= -42abc",
                              "REAL=1.5e2x", "TOL=1", "TOLU=Da"})
      .section("masses", {})
      .section("header", {})
      .section("index", {});
  auto file = open(text.mime());
  // Blanks before the equals sign are cut from the key and those right after it from the value,
  // but trailing blanks stay in the value.
  EXPECT_EQ(file->getSectionString(kParams, "MASS TYPE"), "Average  ");
  // The stored key has lost its trailing blank and the requested one is not trimmed, so the two do
  // not match.
  EXPECT_EQ(file->getSectionString(kParams, "mass type "), "");
  EXPECT_EQ(file->getSectionString(kParams, "TOL"), "1");
  EXPECT_EQ(file->getSectionString(kParams, "TOLU"), "Da");
  EXPECT_EQ(file->getSectionString(kParams, "ABSENT"), "");
  EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecSummary, "TOL"), "");
  // Empty values: -1 for integers of a section, 0 for numbers.
  EXPECT_EQ(file->getSectionString(kParams, "EMPTY"), "");
  EXPECT_EQ(file->getSectionInt(kParams, "EMPTY"), -1);
  // A value of blanks only reads as empty. As -1 also stands for a missing key, a caller cannot
  // tell these cases from a stored -1.
  EXPECT_EQ(file->getSectionInt(kParams, "BLANK"), -1);
  EXPECT_EQ(file->getSectionInt(kParams, "ABSENT"), -1);
  EXPECT_EQ(file->getSectionDouble(kParams, "EMPTY"), 0.0);
  // Conversion takes the leading number and ignores what follows: "-42abc" gives -42 and "1.5e2x"
  // gives 150.
  EXPECT_EQ(file->getSectionInt(kParams, "NUM"), -42);
  EXPECT_DOUBLE_EQ(file->getSectionDouble(kParams, "REAL"), 150.0);
  // A section number out of range or a null key gives an empty string, just as a missing key does.
  EXPECT_EQ(file->getSectionString(-1, "TOL"), "");
  EXPECT_EQ(file->getSectionString(28, "TOL"), "");
  EXPECT_EQ(file->getSectionString(kParams, nullptr), "");
}

TEST_P(ResfileValuesTest, QuotedKeysMayHoldEqualsSignsAndTaxIsAKeyOfItsOwn) {
  ResultsText text = ResultsText::minimal();
  text.section("proteins", {"\"sp|A=B\"=100.0,\"first\"", "\"sp|A=B\"_tax=9606", "\"acc\"=1,\"x\"",
                            "\"ACC\"=2,\"y\""})
      .section("index", {});
  auto file = open(text.mime());
  // The quotes are part of the key, and an equals sign between them does not end it. The split
  // comes at the first one after the closing quote.
  EXPECT_EQ(file->getSectionString(kProteins, "\"sp|A=B\""), "100.0,\"first\"");
  EXPECT_EQ(file->getSectionString(kProteins, "\"sp|A=B\"_tax"), "9606");
  EXPECT_EQ(file->getSectionString(kProteins, "\"acc\""), "1,\"x\"");
  // Unlike parameter names, quoted accessions keep their case: "acc" and "ACC" are two entries,
  // "Acc" is neither, and no duplicate is reported.
  EXPECT_EQ(file->getSectionString(kProteins, "\"ACC\""), "2,\"y\"");
  EXPECT_EQ(file->getSectionString(kProteins, "\"Acc\""), "");
  EXPECT_THAT(messageNumbers(*file), IsEmpty());
}

TEST_P(ResfileValuesTest, RepeatedAccessionIsReportedOnEveryOpen) {
  ResultsText text = ResultsText::minimal();
  text.section("proteins", {"\"P1\"=1", "\"P1\"=2"}).section("index", {});
  const std::string path = m_files.write("F000124.dat", text.mime());
  // The file is written once and opened twice, since the message must come on each open and not
  // just on the one that reads the file first.
  for (int round = 0; round < 2; ++round) {
    auto file = m_files.open(path, GetParam());
    EXPECT_TRUE(file->isOk());
    EXPECT_THAT(messageNumbers(*file), ElementsAre(19));
    EXPECT_EQ(file->getLastErrorString(), "Possible duplicate accession string (\"P1\")");
    // As with repeated parameters, the first line wins.
    EXPECT_EQ(file->getSectionString(kProteins, "\"P1\""), "1");
  }
}

TEST_P(ResfileValuesTest, WalksGiveEachKeyLineOnceInFileOrder) {
  ResultsText text = ResultsText::minimal(1);
  text.section("summary", {"b=1", "a = 2", "not a key line", "B=3", "c="})
      .section("query1", {"title=x", "Ions1=1:2,3:4", "charge=2+"})
      .section("index", {});
  auto file = open(text.mime());
  std::vector<std::string> names;
  // Both hints start at 0 and are handed back unchanged, so that each call can go on from where
  // the last one stopped.
  int ordinalHint = 0;
  std::int64_t offsetHint = 0;
  for (int ordinal = 1; ordinal < 10; ++ordinal) {
    names.push_back(
        file->getSectionKey(kx_korvexresfile::kSecSummary, ordinal, &ordinalHint, &offsetHint));
  }
  // Ordinals count from 1 and count key lines only, so the line without an equals sign takes no
  // number. b and B would be one key in a lookup but are two lines in a walk. Ordinals 5 to 9 give
  // empty names.
  EXPECT_THAT(names, ElementsAre("b", "a", "B", "c", "", "", "", "", ""));
  // Without hints, and out of range.
  EXPECT_EQ(file->getSectionKey(kx_korvexresfile::kSecSummary, 3), "B");
  EXPECT_EQ(file->getSectionKey(kx_korvexresfile::kSecSummary, 0), "");
  EXPECT_EQ(file->getSectionKey(kx_korvexresfile::kSecMixture, 1), "");

  std::vector<std::string> pairs;
  std::int64_t endHint = 0;
  // The hints belong to one section, so they go back to 0 before the walk moves from the summary
  // to the query.
  ordinalHint = 0;
  offsetHint = 0;
  std::string value;
  for (int ordinal = 1;; ++ordinal) {
    const std::string name =
        file->getQueryKeyValue(1, ordinal, &ordinalHint, &offsetHint, &endHint, value);
    // The empty name is the only end of this loop.
    if (name.empty()) break;
    pairs.push_back(name + "|" + value);
  }
  EXPECT_THAT(pairs, ElementsAre("title|x", "Ions1|1:2,3:4", "charge|2+"));
  // The hints may be null. Query numbers below 1 or above the count give an empty name and leave
  // value empty.
  EXPECT_EQ(file->getQueryKeyValue(0, 1, nullptr, nullptr, nullptr, value), "");
  EXPECT_EQ(file->getQueryKeyValue(2, 1, nullptr, nullptr, nullptr, value), "");
  EXPECT_EQ(value, "");
}

// One walk over every query section gives what a walk of each gives, peak
// lists read from the file; a section numbered past the count is passed
// over, in either form.
TEST_P(ResfileValuesTest, QuerySectionsWalkInFileOrder) {
  ResultsText text = ResultsText::minimal(3);
  text.section("query1", {"title=one", "Ions1=1:2,3:4"})
      .section("query2", {"charge=2+", "not a key line", "title=two"})
      .section("query3", {})
      .section("query4", {"title=beyond the count"})
      .section("index", {"query1=20"});
  // The same sections are written in both forms and must give the same lines.
  for (const bool bracket : {false, true}) {
    SCOPED_TRACE(bracket);
    auto file = open(bracket ? text.bracket() : text.mime());
    std::vector<std::string> lines;
    file->walkQuerySections([&](int query, const std::string& name, const std::string& value) {
      lines.push_back(std::to_string(query) + "|" + name + "|" + value);
    });
    // Query 3 has no lines and so does not appear at all; the visitor is not told of empty
    // sections.
    EXPECT_THAT(lines, ElementsAre("1|title|one", "1|Ions1|1:2,3:4", "2|charge|2+", "2|title|two"));
  }
}

TEST_P(ResfileValuesTest, PeakListsAreReadFromTheFile) {
  ResultsText text = ResultsText::minimal(2);
  text.section("query1", {"Ions1=100.1:200,101.2:50", "num_vals=2"})
      .section("query2", {"Ions1=", "Ions2=7:8"})
      .section("index", {});
  auto file = open(text.mime());
  EXPECT_EQ(file->getQueryString(1, "Ions1"), "100.1:200,101.2:50");
  EXPECT_EQ(file->getQueryString(1, "ions1"), "100.1:200,101.2:50");
  EXPECT_EQ(file->getQueryInt(1, "num_vals"), 2);
  EXPECT_EQ(file->getQueryString(2, "Ions1"), "");
  EXPECT_EQ(file->getQueryString(2, "Ions2"), "7:8");
  // A missing query integer reads as 0, whereas getSectionInt gives -1.
  EXPECT_EQ(file->getQueryInt(2, "num_vals"), 0);
  // Queries 0 and 3 are outside the count of 2. They give an empty string and, unlike
  // getRepeatSearchString, report no error.
  EXPECT_EQ(file->getQueryString(0, "Ions1"), "");
  EXPECT_EQ(file->getQueryString(3, "Ions1"), "");
  EXPECT_THAT(messageNumbers(*file), IsEmpty());
}

TEST_P(ResfileValuesTest, LineLongerThanOneReadLoadsWhole) {
  // 100,000 copies of an 11-character peak make 1,100,000 characters, and the title is over a
  // million too, so neither line fits in one read.
  std::string peaks;
  while (peaks.size() < 1100000) peaks += "123.456:78,";
  const std::string title(1000100, 't');
  ResultsText text = ResultsText::minimal(1);
  text.section("query1", {"title=" + title, "Ions1=" + peaks, "charge=3+"})
      .section("index", {"parameters=1"});
  auto file = open(text.mime());
  EXPECT_TRUE(file->isOk()) << file->getLastErrorString();
  EXPECT_EQ(file->getQueryString(1, "title"), title);
  EXPECT_EQ(file->getQueryString(1, "Ions1"), peaks);
  // The short values after the long lines show that reading goes on at the right place afterwards.
  EXPECT_EQ(file->getQueryString(1, "charge"), "3+");
  EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecIndex, "parameters"), "1");
}

TEST_P(ResfileValuesTest, CarriageReturnsReadLikeLineFeeds) {
  ResultsText text = ResultsText::minimal(1);
  text.section("summary", {"qexp1=618.291221,2+", "last="})
      .section("query1", {"title=t", "Ions1=1:2"})
      .section("index", {"parameters=4"});
  auto lf = open(text.mime("\n"));
  // Both files stay open for the loop below, hence the different name.
  auto crlf = m_files.open(m_files.write("F000125.dat", text.mime("\r\n")), GetParam());
  EXPECT_THAT(messageNumbers(*crlf), IsEmpty());
  for (kx_korvexresfile* file : {lf.get(), crlf.get()}) {
    EXPECT_EQ(file->getNumQueries(), 1);
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecSummary, "qexp1"), "618.291221,2+");
    // An empty value shows a leftover carriage return best: it would come back as one character
    // instead of none.
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecSummary, "last"), "");
    EXPECT_EQ(file->getQueryString(1, "Ions1"), "1:2");
    EXPECT_EQ(file->getSectionString(kx_korvexresfile::kSecIndex, "parameters"), "4");
    EXPECT_EQ(file->getSectionKey(kx_korvexresfile::kSecSummary, 2), "last");
    EXPECT_EQ(file->getSectionKey(kx_korvexresfile::kSecSummary, 3), "");
  }
}

// Bool() runs each case with false and true, and the suffix names the mode in the test's name.
INSTANTIATE_TEST_SUITE_P(MemoryAndCache, ResfileValuesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Cache" : "Memory"; });

TEST(ResfileNextToken, SplitsAtTheSeparatorAndKeepsQuotedSeparators) {
  // Leading blanks are dropped, trailing ones stay, and empty tokens are kept. With quoted set, an
  // opening quote is removed and hides separators until a quote that ends the token, so the inner
  // quote of "a"b stays, and an unclosed one runs to the end of the text.
  const struct {
    const char* text;
    bool quoted;
    std::vector<std::string> tokens;
  } kCases[] = {
      {"\"a,b\",c", true, {"a,b", "c"}},
      {"\"a,b\",c", false, {"\"a", "b\"", "c"}},
      {" 1, 2 ,,3", false, {"1", "2 ", "", "3"}},
      {"\"open,end", true, {"open,end"}},
      {"\"a\"b,c", true, {"a\"b,c"}},
      {"", false, {""}},
      {"x,", false, {"x", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> tokens;
    // The position carries the state between calls and must start at 0 for each text.
    std::size_t position = 0;
    std::string token;
    while (kx_korvexresfile::getNextToken(c.text, position, token, ",", c.quoted))
      tokens.push_back(token);
    EXPECT_EQ(tokens, c.tokens);
    // The end is marked by kNoPosition and not by the text's length. That is how "x," can still
    // give a last empty token, and an empty text one token, before the calls return false.
    EXPECT_EQ(position, kx_korvexresfile::kNoPosition);
    // A further call stays at the end and clears the token, so no old value is left in it.
    EXPECT_FALSE(kx_korvexresfile::getNextToken(c.text, position, token, ",", c.quoted));
    EXPECT_EQ(token, "");
  }
}

}  // namespace
}  // namespace tessolin::test
