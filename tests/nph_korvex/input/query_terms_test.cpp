/*
 * Checks the table of query terms and the list of parameters collected from a query. Lookups go
 * from text to a table row by keyword, or from a kind to the row used for writing it. The
 * collected parameters rely on that table both to refuse repeats and to write themselves back as
 * terms.
 */
#include "nph_korvex/input/query_terms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace korvex {
namespace {

TEST(QueryTermsTest, TheTableHoldsTwentySevenRowsOfTwentyFourKinds) {
  const auto rows = queryTermTable();
  EXPECT_EQ(rows.size(), 27u);
  std::set<std::string> keywords;
  std::set<int> kinds;
  for (const QueryTermInfo& row : rows) {
    keywords.insert(row.keyword);
    kinds.insert(row.kind);
    // Every row is reachable through its own keyword.
    EXPECT_EQ(findQueryTerm(row.keyword), &row) << row.keyword;
  }
  EXPECT_EQ(keywords.size(), rows.size());
  // 27 rows with 24 kinds means some kinds have more than one keyword. With 23 as the highest,
  // non-negative kinds run without gaps.
  EXPECT_EQ(kinds.size(), 24u);
  EXPECT_EQ(*kinds.rbegin(), 23);
}

TEST(QueryTermsTest, KeywordOrderPutsTheParenthesisBeforeTheBracket) {
  const auto rows = queryTermTable();
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Strictly less, so two equal keywords would fail as well as a wrong order.
    EXPECT_LT(compareQueryKeywords(rows[i - 1].keyword, rows[i].keyword), 0) << rows[i].keyword;
  }
  EXPECT_LT(compareQueryKeywords("FROM(", "FROM["), 0);
}

// The opening bracket is part of the keyword. SEQ alone therefore finds nothing, and neither does
// SEQ[1](A), as no row starts with SEQ[.
TEST(QueryTermsTest, LookupIsByCaseInsensitivePrefix) {
  const struct {
    const char* text;
    const char* keyword;  // null: no row
  } kCases[] = {
      {"seq(ABC)", "SEQ("},
      {"Scans[2](7)", "SCANS["},
      {"scans(7)", "SCANS("},
      {"mr[1](1000.0)", "Mr["},
      {"ion_mobility[2](0.8)", "ION_MOBILITY["},
      {"option_maxpepmodarrangements(5)", "OPTION_MaxPepModArrangements("},
      {"foo(1)", nullptr},
      {"SEQ", nullptr},
      {"SEQ[1](A)", nullptr},
  };
  for (const auto& c : kCases) {
    const QueryTermInfo* row = findQueryTerm(c.text);
    if (c.keyword == nullptr) {
      EXPECT_EQ(row, nullptr) << c.text;
    } else {
      ASSERT_NE(row, nullptr) << c.text;
      EXPECT_STREQ(row->keyword, c.keyword);
    }
  }
}

TEST(QueryTermsTest, AKindNamesItsLastRowInKeywordOrder) {
  EXPECT_STREQ(queryTermByKind(kTermFrom)->writeName, "FROM[");
  EXPECT_STREQ(queryTermByKind(kTermIntensity)->writeName, "INTENSITY(");
  // The keyword read and the name written can differ within one row: INTENSITY[ is written back as
  // INTENSITY(.
  EXPECT_STREQ(queryTermByKind(kTermIntensity)->keyword, "INTENSITY[");
  EXPECT_STREQ(queryTermByKind(kTermIonMobility)->writeName, "ION_MOBILITY(");
  EXPECT_STREQ(queryTermByKind(kTermSeq)->writeName, "SEQ(");
  EXPECT_EQ(queryTermByKind(24), nullptr);
  EXPECT_EQ(queryTermByKind(-1), nullptr);
}

// Here the name ends at an equals sign or an index, and case is ignored as before. IONS and
// PEPMASS have no row in this lookup.
TEST(QueryTermsTest, FieldKeywordsOfTheGenericFormat) {
  EXPECT_EQ(findFieldTerm("title=My run")->kind, kTermTitle);
  EXPECT_EQ(findFieldTerm("SCANS[2]=7")->kind, kTermScansIndexed);
  EXPECT_EQ(findFieldTerm("RTINSECONDS=12.5")->kind, kTermRtInSeconds);
  EXPECT_EQ(findFieldTerm("IONS=1"), nullptr);
  EXPECT_EQ(findFieldTerm("PEPMASS=500"), nullptr);
}

// Kind and index together form the key, with -1 for no index. A refused add leaves no entry
// behind, so five remain from eight calls, and a null value is stored as empty text.
TEST(QueryParametersTest, ASourceParameterOccursOncePerIndex) {
  QueryParameters parameters;
  EXPECT_TRUE(parameters.add(kTermTitle, "a", -1));
  EXPECT_FALSE(parameters.add(kTermTitle, "b", -1));
  EXPECT_TRUE(parameters.add(kTermScansIndexed, "5", 1));
  EXPECT_TRUE(parameters.add(kTermScansIndexed, "6", 2));
  EXPECT_FALSE(parameters.add(kTermScansIndexed, "7", 2));
  // maxCount 0 still lets the first one in.
  EXPECT_TRUE(parameters.add(kTermMaxPepModArrangements, "3", -1));
  EXPECT_FALSE(parameters.add(kTermMaxPepModArrangements, "4", -1));
  EXPECT_TRUE(parameters.add(kTermLocus, static_cast<const char*>(nullptr), -1));
  EXPECT_EQ(parameters.entries().size(), 5u);
  EXPECT_EQ(parameters.entries().back().value, "");
}

// Brackets and spaces in a value are percent-encoded so they cannot end the term early. The dot is
// encoded in RAWFILE but kept in RTINSECONDS. Each term is followed by a space, the last one too.
TEST(QueryParametersTest, WrittenBackAsTermsInTheirOrder) {
  QueryParameters parameters;
  parameters.add(kTermTitle, "a(b) c", -1);
  parameters.add(kTermScansIndexed, "1041", 2);
  parameters.add(kTermRtInSeconds, "12.5", -1);
  parameters.add(kTermRawFile, "x.raw", -1);
  EXPECT_EQ(parameters.toQueryText(),
            "TITLE(a%28b%29%20c) SCANS[2](1041) RTINSECONDS(12.5) RAWFILE(x%2eraw) ");
}

}  // namespace
}  // namespace korvex
