#include "percolator/rescorer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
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
  EXPECT_TRUE(rescoring.learned);
  EXPECT_NE(rescoring.startName, "the single feature noise");
}

TEST(Rescoring, FoldsKeepEachSpectrumTogetherAndShareTheSpectra) {
  percolator::PsmTable table = syntheticTable({.spectra = 300});
  // A second target rank for some spectra.
  for (int s = 1; s <= 300; s += 7) {
    percolator::Psm extra = table.psms[static_cast<std::size_t>(2 * (s - 1))];
    extra.id = "query:" + std::to_string(s) + ";rank:2";
    table.psms.push_back(extra);
  }
  const std::vector<int> fold = percolator::assignFolds(table, 0);
  std::map<long, int> foldOf;
  std::vector<int> spectraPerFold(percolator::kFolds, 0);
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    const auto [at, inserted] = foldOf.try_emplace(table.psms[i].spectrum, fold[i]);
    if (inserted) ++spectraPerFold[static_cast<std::size_t>(fold[i])];
    EXPECT_EQ(at->second, fold[i]) << table.psms[i].id;
  }
  const int share = 300 / percolator::kFolds;
  for (const int spectra : spectraPerFold) EXPECT_NEAR(spectra, share, share / 2);
  EXPECT_NE(percolator::assignFolds(table, 1), fold) << "another split";
  // A spectrum's fold comes from the spectrum, not from where its lines stand.
  std::reverse(table.psms.begin(), table.psms.end());
  const std::vector<int> reversed = percolator::assignFolds(table, 0);
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    EXPECT_EQ(reversed[i], foldOf[table.psms[i].spectrum]);
  }
}

TEST(Rescoring, NoSpectrumIsScoredByAModelTrainedOnIt) {
  const percolator::PsmTable table = syntheticTable({.spectra = 90});
  const std::vector<int> fold = percolator::assignFolds(table, 0);
  int trainings = 0;
  std::size_t scored = 0;
  const auto scores = percolator::crossValidate(
      fold, percolator::kFolds,
      [&](const std::vector<std::size_t>& training) -> percolator::FoldScorer {
        ++trainings;
        auto seen = std::make_shared<std::set<long>>();
        for (const std::size_t i : training) seen->insert(table.psms[i].spectrum);
        return [&, seen](const std::vector<std::size_t>& held) {
          std::vector<double> out;
          for (const std::size_t i : held) {
            ++scored;
            EXPECT_EQ(seen->count(table.psms[i].spectrum), 0u) << table.psms[i].id;
            out.push_back(static_cast<double>(i));
          }
          return out;
        };
      });
  EXPECT_EQ(trainings, percolator::kFolds);
  EXPECT_EQ(scored, table.psms.size());
  for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_EQ(scores[i], static_cast<double>(i));
}

// Whatever the set, the result keeps at least as many spectra at the
// reported cut, by the reported counting, as the score training started
// from; when the learned score would keep fewer, that score is the result.
TEST(Rescoring, NeverKeepsFewerSpectraThanTheStartingScore) {
  const std::vector<SyntheticSettings> sets = {
      {},                                         // learning pays
      {.spectra = 90, .correctShare = 0.5},       // a few spectra per fold
      {.spectra = 600, .correctShare = 0.05},     // next to nothing to find
      {.spectra = 600, .shift = 0.5, .seed = 3},  // weak features
  };
  for (const SyntheticSettings& set : sets) {
    percolator::PsmTable table = syntheticTable(set);
    table.featureNames[0] = "kScore";  // the engine's score
    const percolator::Rescoring rescoring = percolator::rescore(table, {.splits = 3});
    const int kept = percolator::targetsAtFdr(scoredBy(table, rescoring.scores), 0.01);
    const std::vector<double> engine = percolator::engineScores(table);
    EXPECT_GE(kept, percolator::targetsAtFdr(scoredBy(table, engine), 0.01)) << set.spectra;
    EXPECT_EQ(rescoring.startName, "the engine's score");
    EXPECT_EQ(rescoring.learned, rescoring.learnedTargets >= rescoring.startTargets);
    EXPECT_EQ(rescoring.splitTargets.size(), 3u);
    if (!rescoring.learned) {
      EXPECT_EQ(rescoring.scores, engine) << set.spectra;
    }
  }
}

// The engine's score orders matches as its expectation values do: the ion
// score less the homology threshold where the engine takes that one (below
// the identity threshold, at least 13, more than 100 candidates), else
// less the identity threshold.
TEST(Rescoring, TheEngineScoreIsTheIonScoreOverTheEnginesThreshold) {
  struct Case {
    double kScore, identity, homology, candidates, expected;
  };
  const Case cases[] = {
      {40, 30, 20, 500, 20},  // homology threshold
      {40, 30, 10, 500, 27},  // homology threshold below 13: 13
      {40, 30, 35, 500, 10},  // homology above identity: identity
      {40, 30, 20, 100, 10},  // too few candidates to estimate homology
      {40, 30, 0, 500, 10},   // no homology threshold
  };
  percolator::PsmTable table;
  table.featureNames = {"qmatch", "KHT", "kScore", "KIT"};
  for (const Case& c : cases) {
    percolator::Psm psm;
    psm.features = {c.candidates, c.homology, c.kScore, c.identity};
    table.psms.push_back(psm);
  }
  const std::vector<double> scores = percolator::engineScores(table);
  ASSERT_EQ(scores.size(), std::size(cases));
  for (std::size_t i = 0; i < scores.size(); ++i)
    EXPECT_DOUBLE_EQ(scores[i], cases[i].expected) << i;

  table.featureNames = {"qmatch", "KHT", "kScore", "other"};
  EXPECT_EQ(percolator::engineScores(table).front(), 40) << "without KIT the ion score";
  table.featureNames = {"a", "b", "c", "d"};
  EXPECT_TRUE(percolator::engineScores(table).empty());
}

// Calibration: the share of false targets among the spectra accepted at
// 1 % stays near 1 %, pooled over a few generated sets: where the engine
// wrote further target ranks that are never correct (a spectrum judged by
// the best of its targets would give a false spectrum several draws
// against its decoy's one), and where nothing is correct at all (then any
// acceptance is false: a handful over five sets is the luck of the top
// decoys, a model that learnt its own spectra would accept dozens).
TEST(Rescoring, FalseTargetsAcceptedAtOnePercentStayNearOnePercent) {
  struct Case {
    SyntheticSettings set;
    double mostFalseShare;
    int mostFalse;
  };
  const Case cases[] = {
      {{.spectra = 3000,
        .correctShare = 0.2,
        .shift = 2.5,
        .extraTargetRanks = 3,
        .markFalseTargets = true},
       0.015,
       40},
      {{.spectra = 1500, .correctShare = 0.0, .extraTargetRanks = 2, .markFalseTargets = true},
       1.0,
       15},
  };
  for (Case c : cases) {
    int accepted = 0;
    int falseTargets = 0;
    for (c.set.seed = 7; c.set.seed < 12; ++c.set.seed) {
      percolator::PsmTable table = syntheticTable(c.set);
      table.featureNames[0] = "kScore";
      const percolator::Rescoring rescoring = percolator::rescore(table, {.splits = 4});
      const auto confidence =
          percolator::targetDecoyConfidence(percolator::scoredMatches(table, rescoring.scores));
      // As a lab counts: each spectrum's best target line.
      std::map<long, std::size_t> best;
      for (std::size_t i = 0; i < table.psms.size(); ++i) {
        if (table.psms[i].decoy) continue;
        const auto [at, inserted] = best.try_emplace(table.psms[i].spectrum, i);
        if (!inserted && rescoring.scores[i] > rescoring.scores[at->second]) at->second = i;
      }
      for (const auto& [spectrum, i] : best) {
        if (confidence[i].qValue > 0.01) continue;
        ++accepted;
        falseTargets += table.psms[i].proteins.front().starts_with("NULL_");
      }
    }
    EXPECT_LE(falseTargets, c.mostFalse) << accepted << " accepted";
    EXPECT_LE(falseTargets, c.mostFalseShare * accepted) << accepted << " accepted";
    if (c.set.correctShare > 0) {
      EXPECT_GT(accepted, 1500);
    }
  }
}

// The splits are one equally good choice among many: averaged over several,
// the count at 1 % barely moves with another set of them. (With correct
// matches shifted less, the 1 % cut lies among the few best decoys, where
// any two models, however alike, keep very different counts.)
TEST(Rescoring, AnotherSetOfSplitsMovesTheResultByAFewMatchesAtMost) {
  const percolator::PsmTable table = syntheticTable({.spectra = 600, .shift = 3.0});
  std::vector<int> counts;
  for (int set = 0; set < 5; ++set) {
    const percolator::Rescoring rescoring =
        percolator::rescore(table, {.firstSplit = set * percolator::kMostSplits});
    counts.push_back(percolator::targetsAtFdr(scoredBy(table, rescoring.scores), 0.01));
  }
  const auto [fewest, most] = std::minmax_element(counts.begin(), counts.end());
  EXPECT_GT(*fewest, 0);
  EXPECT_LE(*most - *fewest, *most / 20) << ::testing::PrintToString(counts);
}

// Pooling the folds' held-out scores loses little against the combination
// of the features that the generator makes best (the sum of the two
// shifted ones): each fold's scores are put on its training decoys' scale,
// so that a score means the same from every model. Anchored on a single
// training match, the models' offsets blurred the average: a quarter fewer
// spectra than the best combination on these sets, and the count moved
// more with another set of splits.
TEST(Rescoring, PooledScoresKeepNearlyWhatTheBestCombinationKeeps) {
  const SyntheticSettings sets[] = {
      {.spectra = 600, .shift = 2.0},
      {.spectra = 600, .correctShare = 0.1, .shift = 2.5},
  };
  for (const SyntheticSettings& set : sets) {
    const percolator::PsmTable table = syntheticTable(set);
    std::vector<double> best;
    for (const auto& psm : table.psms) best.push_back(psm.features[0] + psm.features[1]);
    const int ideal = percolator::targetsAtFdr(scoredBy(table, best), 0.01);
    const percolator::Rescoring rescoring = percolator::rescore(table, {});
    const int kept = percolator::targetsAtFdr(scoredBy(table, rescoring.scores), 0.01);
    EXPECT_GE(kept, 0.88 * ideal) << "correct share " << set.correctShare << ", best combination "
                                  << ideal;
  }
}

// A fold's scale: its training decoys' mean and standard deviation; the
// targets take no part.
TEST(Rescoring, AFoldsScaleIsItsTrainingDecoysMeanAndSpread) {
  struct Case {
    std::vector<percolator::ScoredMatch> training;
    double score, expected;
  };
  const Case cases[] = {
      {{{1, true}, {3, true}, {100, false}}, 4, 2},  // mean 2, deviation 1
      {{{-2, true}, {2, true}, {4, true}, {-4, true}, {9, false}}, 6, 6.0 / std::sqrt(10.0)},
      {{{5, true}, {5, true}, {7, false}}, 6, 1},  // decoys all alike: only shifted
      {{{7, false}, {9, false}}, 6, 6},            // no decoys: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(percolator::decoyScale(c.training).apply(c.score), c.expected) << c.score;
  }
}

// A fold learns from the targets its training cut admits, and from no
// fewer than five: at a cut that stands on the best decoy, folds that drew
// that decoy would otherwise learn nothing while the others learnt.
TEST(Rescoring, AFoldLearnsFromTheTargetsWithinTheCutOrItsFiveBest) {
  using Match = percolator::ScoredMatch;
  // A spectrum per score, all targets but the one at decoy.
  auto oneDecoyAmong = [](const std::vector<double>& scores, std::size_t decoy) {
    std::vector<Match> matches;
    for (std::size_t k = 0; k < scores.size(); ++k) {
      matches.push_back({scores[k], k == decoy, static_cast<long>(k)});
    }
    return matches;
  };
  struct Case {
    const char* what;
    std::vector<Match> matches;
    std::vector<std::size_t> expected;
  };
  std::vector<Match> uncounted = oneDecoyAmong({100, 99, 98, 97, 96, 95, 94, 200}, 7);
  uncounted[0].counted = false;  // a further rank: never a positive
  const Case cases[] = {
      {"all six above the decoy",
       oneDecoyAmong({100, 99, 98, 97, 96, 95, 0}, 6),
       {0, 1, 2, 3, 4, 5}},
      {"the best decoy on top: the five best",
       oneDecoyAmong({100, 99, 98, 97, 96, 95, 94, 200}, 7),
       {0, 1, 2, 3, 4}},
      {"three within the cut: and the next two",
       oneDecoyAmong({100, 99, 98, 97, 96, 95, 94}, 3),
       {0, 1, 2, 4, 5}},
      {"three targets only: all three", oneDecoyAmong({100, 99, 98, 200}, 3), {0, 1, 2}},
      {"the five best counted ones", uncounted, {1, 2, 3, 4, 5}},
      {"ties at the fifth: the earlier", oneDecoyAmong({9, 5, 8, 5, 7, 6, 10}, 6), {0, 1, 2, 4, 5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percolator::trainingPositives(c.matches, 0.01), c.expected) << c.what;
  }
}

// Where the averaged score keeps too few targets for one decoy to fit under
// the test cut, the count stands on the best decoy's averaged score alone:
// the splits are doubled while that holds, up to a bound and as far as the
// search's own work affords.
TEST(Rescoring, AverageMoreSplitsWhileTheCutStandsOnTheBestDecoy) {
  constexpr double kUnbounded = std::numeric_limits<double>::infinity();
  struct Case {
    int done, targetsAtCut;
    double testFdr, affordable;
    int more;
  };
  const Case cases[] = {
      {64, 99, 0.01, kUnbounded, 64},   {128, 99, 0.01, kUnbounded, 128},
      {256, 99, 0.01, kUnbounded, 256}, {512, 99, 0.01, kUnbounded, 0},
      {64, 0, 0.01, kUnbounded, 64},    {64, 100, 0.01, kUnbounded, 0},
      {128, 5000, 0.01, kUnbounded, 0}, {64, 19, 0.05, kUnbounded, 64},
      {64, 20, 0.05, kUnbounded, 0},    {448, 10, 0.01, kUnbounded, 64},
      {64, 10, 0.01, 128, 64},          {128, 10, 0.01, 255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percolator::moreSplits(c.done, c.targetsAtCut, c.testFdr, c.affordable), c.more)
        << c.done << " splits, " << c.targetsAtCut << " at " << c.testFdr;
  }
  // The noise feature stands for the candidates the search scored.
  struct Set {
    SyntheticSettings synthetic;
    std::optional<double> candidates;
    std::size_t splits;
  };
  const Set sets[] = {
      {{.spectra = 90, .correctShare = 0.5}, 1000, percolator::kMostSplits},
      {{.spectra = 90, .correctShare = 0.5}, 300, 256},
      {{.spectra = 90, .correctShare = 0.5}, std::nullopt, percolator::kSplits},  // work unknown
      {{.spectra = 600, .shift = 3.0}, 1000, percolator::kSplits},  // 1 % admits decoys
  };
  for (const Set& set : sets) {
    percolator::PsmTable table = syntheticTable(set.synthetic);
    table.featureNames[0] = "kScore";
    if (set.candidates) {
      table.featureNames[2] = "qmatch";
      for (percolator::Psm& psm : table.psms) psm.features[2] = *set.candidates;
    }
    const percolator::Rescoring rescoring = percolator::rescore(table, {});
    EXPECT_EQ(rescoring.splitTargets.size(), set.splits) << rescoring.learnedTargets;
    EXPECT_EQ(rescoring.learnedTargets < 100, set.synthetic.spectra == 90);
  }
}

// What the search's work affords: the candidates of the rank-1 matches'
// queries, target and decoy, per row of the file; nothing beyond the first
// splits where the file does not say.
TEST(Rescoring, TheSearchsCandidatesPerRowBoundTheSplits) {
  percolator::PsmTable table;
  EXPECT_EQ(percolator::affordableSplits(table), 0.0);
  table.featureNames = {"kScore", "qmatch"};
  auto match = [](int rank, bool decoy, double candidates) {
    percolator::Psm psm;
    psm.rank = rank;
    psm.decoy = decoy;
    psm.features = {30, candidates};
    return psm;
  };
  table.psms = {match(1, false, 400), match(1, true, 380), match(2, false, 400),
                match(1, false, 20)};
  EXPECT_DOUBLE_EQ(percolator::affordableSplits(table), 800.0 / 4);
  table.featureNames = {"kScore", "other"};
  EXPECT_EQ(percolator::affordableSplits(table), 0.0) << "the search's work unknown";
}

}  // namespace
}  // namespace korvex::test
