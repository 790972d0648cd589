#include "nph_korvex/scoring/tag_query_scoring.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// With variable modifications (and for a plain tag query) only a strictly
// higher score replaces the best match; an etag() query without them takes
// an equal one too. Scores compare at 1/100000, and a score truncating to
// the best's counts as equal.
TEST(TagQueryBestMatch, AnEqualScoreReplacesOnlyForAnEtagWithoutVariableMods) {
  const struct {
    double score;
    double best;
    bool equalReplaces;
    bool replaces;
  } kCases[] = {
      {20.5, 20.0, false, true},
      {20.0, 20.0, false, false},
      {20.0, 20.0, true, true},
      {20.000004, 20.0, false, false},
      {20.000004, 20.0, true, true},
      {19.9, 20.0, true, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(tagScoreReplacesBest(c.score, c.best, c.equalReplaces), c.replaces)
        << c.score << " vs " << c.best << ", equal replaces " << c.equalReplaces;
  }
}

}  // namespace
}  // namespace korvex
