#include "percolator/rescorer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "percolator/target_decoy.h"
#include "tools/percolator/synthetic_psms.h"

namespace korvex::test {
namespace {

std::vector<percolator::ScoredMatch> scoredBy(const percolator::PsmTable& table,
                                              const std::vector<double>& scores) {
  std::vector<percolator::ScoredMatch> matches;
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    matches.push_back({scores[i], table.psms[i].decoy, table.psms[i].spectrum});
  }
  return matches;
}

int bestSingleFeatureTargets(const percolator::PsmTable& table, double cut) {
  int best = 0;
  for (std::size_t f = 0; f < table.featureNames.size(); ++f) {
    std::vector<double> scores;
    for (const auto& psm : table.psms) scores.push_back(psm.features[f]);
    best = std::max(best, percolator::targetsAtFdr(scoredBy(table, scores), cut));
  }
  return best;
}

TEST(Rescoring, CombinedFeaturesKeepMoreTargetsThanTheBestSingleOne) {
  const percolator::PsmTable table = syntheticTable({});
  const percolator::Rescoring rescoring = percolator::rescore(table, {});
  const int single = bestSingleFeatureTargets(table, 0.01);
  const int rescored = percolator::targetsAtFdr(scoredBy(table, rescoring.scores), 0.01);
  EXPECT_GT(rescored, single + single / 2) << "single feature " << single;
  EXPECT_NE(rescoring.bestFeature, "noise");
  EXPECT_TRUE(rescoring.bestFeatureDescending);
}

TEST(Rescoring, FoldsKeepEachSpectrumTogetherAndShareTheSpectra) {
  percolator::PsmTable table = syntheticTable({.spectra = 300});
  // A second target rank for some spectra.
  for (int s = 1; s <= 300; s += 7) {
    percolator::Psm extra = table.psms[static_cast<std::size_t>(2 * (s - 1))];
    extra.id = "query:" + std::to_string(s) + ";rank:2";
    table.psms.push_back(extra);
  }
  const std::vector<int> fold = percolator::assignFolds(table, 1);
  std::map<long, int> foldOf;
  std::vector<int> spectraPerFold(percolator::kFolds, 0);
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    const auto [at, inserted] = foldOf.try_emplace(table.psms[i].spectrum, fold[i]);
    if (inserted) ++spectraPerFold[static_cast<std::size_t>(fold[i])];
    EXPECT_EQ(at->second, fold[i]) << table.psms[i].id;
  }
  EXPECT_EQ(spectraPerFold, (std::vector<int>{100, 100, 100}));
  EXPECT_NE(percolator::assignFolds(table, 2), fold);
}

TEST(Rescoring, NoSpectrumIsScoredByAModelTrainedOnIt) {
  const percolator::PsmTable table = syntheticTable({.spectra = 90});
  const std::vector<int> fold = percolator::assignFolds(table, 1);
  int trainings = 0;
  std::size_t scored = 0;
  const auto scores = percolator::crossValidate(
      fold, [&](const std::vector<std::size_t>& training) -> percolator::FoldScorer {
        ++trainings;
        auto seen = std::make_shared<std::set<long>>();
        for (const std::size_t i : training) seen->insert(table.psms[i].spectrum);
        return [&, seen](std::size_t i) {
          ++scored;
          EXPECT_EQ(seen->count(table.psms[i].spectrum), 0u) << table.psms[i].id;
          return static_cast<double>(i);
        };
      });
  EXPECT_EQ(trainings, percolator::kFolds);
  EXPECT_EQ(scored, table.psms.size());
  for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_EQ(scores[i], static_cast<double>(i));
}

}  // namespace
}  // namespace korvex::test
