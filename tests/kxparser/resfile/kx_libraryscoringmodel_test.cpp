#include "kxparser/resfile/kx_libraryscoringmodel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_test_support.h"

namespace tessolin::test {
namespace {

using Model = kx_libraryscoringmodel;

// Chance scores whose share reaching s falls tenfold every `decade`
// points from `from` on: the quantiles of that exponential tail.
std::vector<double> exponentialScores(std::size_t count, double from, double decade) {
  std::vector<double> scores;
  for (std::size_t i = 0; i < count; ++i) {
    const double share = (static_cast<double>(i) + 0.5) / static_cast<double>(count);
    scores.push_back(from - decade * std::log10(share));
  }
  return scores;
}

// Chance scores that cannot be fitted leave the default model, whose
// threshold is the default significance, and say why.
TEST(LibraryScoringModel, UnfittableScoresLeaveTheDefaultModel) {
  const struct {
    const char* what;
    std::vector<double> scores;
    const char* reason;
  } cases[] = {
      {"none", {}, "0 library matches below rank 1, 20 needed"},
      {"too few", exponentialScores(19, 100, 50), "19 library matches below rank 1, 20 needed"},
      {"too few once the non-finite go",
       [] {
         std::vector<double> scores = exponentialScores(19, 100, 50);
         scores.push_back(std::numeric_limits<double>::quiet_NaN());
         scores.push_back(std::numeric_limits<double>::infinity());
         return scores;
       }(),
       "19 library matches below rank 1, 20 needed"},
      {"all alike", std::vector<double>(40, 250.0),
       "the scores of the library matches below rank 1 do not fall off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Model model;
    std::string reason;
    EXPECT_FALSE(model.fit(c.scores, reason));
    EXPECT_EQ(reason, c.reason);
    EXPECT_FALSE(model.isFitted());
    EXPECT_DOUBLE_EQ(model.expectation(Model::kDefaultScoreThreshold), Model::kDefaultSignificance);
    EXPECT_NEAR(model.expectation(Model::kDefaultScoreThreshold + Model::kDefaultScoresPerDecade),
                Model::kDefaultSignificance / 10, 1e-12);
    // A shuffled spectrum's dot product of 0.34.
    EXPECT_GT(model.expectation(342.0), Model::kDefaultSignificance);
  }
}

// Fitted to an exponential tail, the model gives each score the share of
// chance matches that reach it, and caps what no page could show.
TEST(LibraryScoringModel, AFittedModelGivesTheShareOfChanceMatchesReachingAScore) {
  Model model;
  std::string reason = "stale";
  ASSERT_TRUE(model.fit(exponentialScores(400, 150.0, 60.0), reason));
  EXPECT_TRUE(model.isFitted());
  EXPECT_EQ(reason, "");
  for (const double share : {0.1, 0.01, 0.001}) {
    SCOPED_TRACE(share);
    EXPECT_NEAR(std::log10(model.expectation(150.0 - 60.0 * std::log10(share))), std::log10(share),
                0.1);
  }
  EXPECT_GT(model.expectation(150.0 + 60.0), model.expectation(150.0 + 120.0));
  EXPECT_LE(model.expectation(-1e9), 1e6);
  EXPECT_GE(model.expectation(1e9), 0.0);
}

// The reader fits the model to each query's matches below rank 1 of
// another peptide than its rank 1's (the same peptide again, or no match,
// tells nothing of chance), and says so with 7937 when they are too few.
TEST(LibraryScoringModel, TheReaderFitsItToTheChanceMatchesOfTheFile) {
  const auto line = [](int query, int rank, const char* peptide, double score) {
    return "q" + std::to_string(query) + "_p" + std::to_string(rank) + "=0,1000.5,0.01,5," +
           peptide + ",9,000000000," + std::to_string(score) + ",00,0,0;\"1:X\":0:1:7:1";
  };
  const std::vector<double> chance = exponentialScores(30, 150.0, 60.0);
  for (const bool enough : {true, false}) {
    SCOPED_TRACE(enough);
    std::vector<std::string> lines;
    int query = 1;
    for (std::size_t i = 0; i < chance.size(); i += 2, ++query) {
      lines.push_back(line(query, 1, "PEPTIDEK", 900.0));
      lines.push_back("q" + std::to_string(query) + "_p1_db=01");  // no match line
      lines.push_back(line(query, 2, enough ? "SAMPLER" : "PEPTIDEK", chance[i]));
      lines.push_back("q" + std::to_string(query) + "_p2_terms=K,A");
      lines.push_back(line(query, 3, "OTHERK", chance[i + 1]));
    }
    lines.push_back("q" + std::to_string(query) + "_p1=-1");
    ResultsText text = ResultsText::minimal();
    text.section("library_peptides", lines).section("index", {"parameters=4"});
    ResultsFiles files;
    const std::unique_ptr<kx_korvexresfile> file =
        files.open(files.write("F000001.dat", text.mime()), false);
    const std::vector<int> before = messageNumbers(*file);
    const Model& model = file->getLibraryScoringModel();
    EXPECT_EQ(model.isFitted(), enough);
    EXPECT_EQ(&file->getLibraryScoringModel(), &model);
    if (enough) {
      EXPECT_EQ(messageNumbers(*file), before);
      EXPECT_LT(model.expectation(900.0), 1e-6);
    } else {
      std::vector<int> after = before;
      after.push_back(7937);
      EXPECT_EQ(messageNumbers(*file), after);
      EXPECT_NE(file->lastText().find("15 library matches below rank 1, 20 needed"),
                std::string::npos)
          << file->lastText();
    }
  }
}

}  // namespace
}  // namespace tessolin::test
