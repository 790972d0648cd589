#include "percolator/rescorer.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // Three splits: this is about what is learnt, not how steadily.
  const percolator::Rescoring rescoring = percolator::rescore(table, {.splits = 3});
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
  const std::vector<int> fold = percolator::assignFolds(table, 1, 0);
  std::map<long, int> foldOf;
  std::vector<int> spectraPerFold(percolator::kFolds, 0);
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    const auto [at, inserted] = foldOf.try_emplace(table.psms[i].spectrum, fold[i]);
    if (inserted) ++spectraPerFold[static_cast<std::size_t>(fold[i])];
    EXPECT_EQ(at->second, fold[i]) << table.psms[i].id;
  }
  const int share = 300 / percolator::kFolds;
  for (const int spectra : spectraPerFold) EXPECT_NEAR(spectra, share, share / 2);
  EXPECT_NE(percolator::assignFolds(table, 2, 0), fold) << "another seed";
  EXPECT_NE(percolator::assignFolds(table, 1, 1), fold) << "another split";
  // A spectrum's fold comes from the spectrum, not from where its lines stand.
  std::reverse(table.psms.begin(), table.psms.end());
  const std::vector<int> reversed = percolator::assignFolds(table, 1, 0);
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    EXPECT_EQ(reversed[i], foldOf[table.psms[i].spectrum]);
  }
}

TEST(Rescoring, NoSpectrumIsScoredByAModelTrainedOnIt) {
  const percolator::PsmTable table = syntheticTable({.spectra = 90});
  const std::vector<int> fold = percolator::assignFolds(table, 1, 0);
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

// Whatever the set, the result keeps at least as many targets at the
// training cut as the best single feature; when the learned score would
// keep fewer, that feature's own values are the result.
TEST(Rescoring, NeverKeepsFewerTargetsThanTheBestSingleFeature) {
  const std::vector<SyntheticSettings> sets = {
      {},                                         // learning pays
      {.spectra = 90, .correctShare = 0.5},       // a few spectra per fold
      {.spectra = 600, .correctShare = 0.05},     // next to nothing to find
      {.spectra = 600, .shift = 0.5, .seed = 3},  // weak features
  };
  for (const SyntheticSettings& set : sets) {
    const percolator::PsmTable table = syntheticTable(set);
    const percolator::Rescoring rescoring = percolator::rescore(table, {.splits = 3});
    const auto matches = scoredBy(table, rescoring.scores);
    const int kept = percolator::targetsAtFdr(matches, rescoring.trainingCut);
    EXPECT_GE(kept, rescoring.featureTargets) << set.spectra;
    EXPECT_EQ(rescoring.learned, rescoring.learnedTargets >= rescoring.featureTargets);
    EXPECT_EQ(rescoring.splitTargets.size(), 3u);
    if (rescoring.learned) continue;
    const std::size_t f = static_cast<std::size_t>(
        std::find(table.featureNames.begin(), table.featureNames.end(), rescoring.bestFeature) -
        table.featureNames.begin());
    for (std::size_t i = 0; i < table.psms.size(); ++i) {
      EXPECT_DOUBLE_EQ(rescoring.scores[i],
                       table.psms[i].features[f] * (rescoring.bestFeatureDescending ? 1 : -1));
    }
  }
  EXPECT_TRUE(percolator::rescore(syntheticTable({}), {.splits = 3}).learned);
}

// The seed only chooses among equally good splits: averaged over several,
// the count at 1 % barely moves with it. (With correct matches shifted less,
// the 1 % cut lies among the few best decoys, where any two models, however
// alike, keep very different counts.)
TEST(Rescoring, TheSeedMovesTheResultByAFewMatchesAtMost) {
  const percolator::PsmTable table = syntheticTable({.spectra = 600, .shift = 3.0});
  std::vector<int> counts;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    const percolator::Rescoring rescoring = percolator::rescore(table, {.seed = seed});
    counts.push_back(percolator::targetsAtFdr(scoredBy(table, rescoring.scores), 0.01));
  }
  const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
  EXPECT_GT(*fewest, 0);
  EXPECT_LE(*most - *fewest, *most / 20) << ::testing::PrintToString(counts);
}

}  // namespace
}  // namespace korvex::test
