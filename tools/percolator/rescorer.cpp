#include "percolator/rescorer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "percolator/target_decoy.h"

namespace korvex::percolator {
namespace {

// A well-mixed 64-bit hash of a spectrum under a seed and a split's number
// (the finaliser of SplitMix64): folds and samples made from it depend on
// the spectrum alone, never on where its lines stand in the file.
std::uint64_t spectrumHash(long spectrum, unsigned seed, int split) {
  std::uint64_t x = static_cast<std::uint64_t>(spectrum) * 0x9E3779B97F4A7C15ull;
  x ^= (static_cast<std::uint64_t>(seed) << 32) ^ static_cast<std::uint64_t>(split + 1);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The split number of the sample a large training set is thinned to.
constexpr int kSampleSplit = -1;

// The raw values of the single feature a starting model picks, signed so
// that larger is better: standardising does not change their order.
std::vector<double> featureValues(const PsmTable& table, const LinearModel& single) {
  std::vector<double> values(table.psms.size(), 0.0);
  for (std::size_t f = 0; f < single.weights.size(); ++f) {
    if (single.weights[f] == 0.0) continue;
    for (std::size_t i = 0; i < values.size(); ++i) {
      values[i] = table.psms[i].features[f] * single.weights[f];
    }
  }
  return values;
}

// Features centred and scaled to unit spread over the whole table, so that
// one cost suits them all; a constant feature becomes 0.
std::vector<std::vector<double>> standardised(const PsmTable& table) {
  const std::size_t count = table.featureNames.size();
  std::vector<double> mean(count, 0.0);
  std::vector<double> spread(count, 0.0);
  for (const Psm& psm : table.psms) {
    for (std::size_t f = 0; f < count; ++f) mean[f] += psm.features[f];
  }
  const double n = std::max<double>(static_cast<double>(table.psms.size()), 1.0);
  for (double& m : mean) m /= n;
  for (const Psm& psm : table.psms) {
    for (std::size_t f = 0; f < count; ++f) {
      spread[f] += (psm.features[f] - mean[f]) * (psm.features[f] - mean[f]);
    }
  }
  for (double& s : spread) s = std::sqrt(s / n);
  std::vector<std::vector<double>> out;
  out.reserve(table.psms.size());
  for (const Psm& psm : table.psms) {
    std::vector<double> row(count, 0.0);
    for (std::size_t f = 0; f < count; ++f) {
      if (spread[f] > 0.0) row[f] = (psm.features[f] - mean[f]) / spread[f];
    }
    out.push_back(std::move(row));
  }
  return out;
}

class FoldTraining {
 public:
  FoldTraining(const PsmTable& table, const std::vector<std::vector<double>>& features,
               const RescoringSettings& settings)
      : m_table(table), m_features(features), m_settings(settings) {}

  // Where training starts: the best single feature at the first cut of F,
  // 2F, 4F, ... at which it keeps enough targets to learn from (a hard set
  // may have next to none at F).
  struct Start {
    LinearModel model;
    double cut = 0;
  };
  Start startingPoint(const std::vector<std::size_t>& training) const {
    Start start;
    for (start.cut = m_settings.trainFdr;; start.cut *= 2) {
      int count = 0;
      start.model = bestFeatureModel(training, start.cut, count);
      if (count >= kMinPositives || start.cut * 2 > kLoosestCut) return start;
    }
  }

  // Beyond kMaxTrainingMatches the training set is a sample of its spectra,
  // chosen by hash: a linear model of a few dozen weights gains little
  // from more, and training time stays bounded while scoring grows
  // linearly with the rows.
  std::vector<std::size_t> sampled(const std::vector<std::size_t>& training) const {
    if (training.size() <= kMaxTrainingMatches) return training;
    const double share =
        static_cast<double>(kMaxTrainingMatches) / static_cast<double>(training.size());
    std::vector<std::size_t> sample;
    for (const std::size_t i : training) {
      const std::uint64_t hash =
          spectrumHash(m_table.psms[i].spectrum, m_settings.seed, kSampleSplit);
      if (static_cast<double>(hash >> 11) * 0x1.0p-53 < share) sample.push_back(i);
    }
    return sample;
  }

  FoldScorer train(const std::vector<std::size_t>& all) const {
    const std::vector<std::size_t> training = sampled(all);
    const Start start = startingPoint(training);
    const double cut = start.cut;
    LinearModel model = start.model;
    SvmSettings svm;
    svm.seed = m_settings.seed;
    svm.positiveCost = kPositiveCost;
    svm.negativeCost = kNegativeCost;
    svm.maxEpochs = kMaxEpochs;
    for (int round = 0; round < m_settings.iterations; ++round) {
      std::vector<const std::vector<double>*> examples;
      std::vector<bool> positive;
      selectExamples(model, training, cut, examples, positive);
      if (std::find(positive.begin(), positive.end(), true) == positive.end()) break;
      model = trainLinearSvm(examples, positive, svm);
    }
    return calibrated(model, training, cut);
  }

 private:
  // Fixed costs, decoys weighted three times: choosing costs, or the best of
  // the rounds, by the training set's count at the cut made each fold's
  // model jump with single decoys and the averaged result with the seed.
  // The costs are low, so that the weights stay small: on a set of a
  // hundred matches a weakly held model of twenty and more features
  // follows single matches of its training set and loses, held out, to the
  // best single feature; on sets of thousands the low cost costs little.
  static constexpr double kPositiveCost = 0.01;
  static constexpr double kNegativeCost = 0.03;
  // Each round moves the positives more than epochs beyond this move the
  // weights; without the bound the solver's epochs were nine tenths of the
  // time.
  static constexpr int kMaxEpochs = 100;
  static constexpr int kMinPositives = 20;
  static constexpr std::size_t kMaxTrainingMatches = 20000;
  static constexpr double kLoosestCut = 0.2;

  LinearModel bestFeatureModel(const std::vector<std::size_t>& training, double cut,
                               int& bestCount) const {
    LinearModel best;
    best.weights.assign(m_table.featureNames.size(), 0.0);
    bestCount = -1;
    for (std::size_t f = 0; f < best.weights.size(); ++f) {
      for (const double sign : {1.0, -1.0}) {
        LinearModel candidate;
        candidate.weights.assign(best.weights.size(), 0.0);
        candidate.weights[f] = sign;
        const int count = targetsAtFdr(scored(candidate, training), cut);
        if (count > bestCount) {
          bestCount = count;
          best = candidate;
        }
      }
    }
    return best;
  }

  std::vector<ScoredMatch> scored(const LinearModel& model,
                                  const std::vector<std::size_t>& indices) const {
    std::vector<ScoredMatch> out;
    out.reserve(indices.size());
    for (const std::size_t i : indices) {
      out.push_back({model.score(m_features[i]), m_table.psms[i].decoy, m_table.psms[i].spectrum});
    }
    return out;
  }

  // Positives: targets within the cut; negatives: every decoy.
  void selectExamples(const LinearModel& model, const std::vector<std::size_t>& training,
                      double cut, std::vector<const std::vector<double>*>& examples,
                      std::vector<bool>& positive) const {
    const std::vector<ScoredMatch> matches = scored(model, training);
    const std::vector<Confidence> confidence = targetDecoyConfidence(matches);
    for (std::size_t k = 0; k < training.size(); ++k) {
      const bool decoy = matches[k].decoy;
      if (!decoy && confidence[k].qValue > cut) continue;
      examples.push_back(&m_features[training[k]]);
      positive.push_back(!decoy);
    }
  }

  // The fold's scores on the common scale: 0 at its lowest training target
  // within the cut, -1 at its training decoys' median.
  FoldScorer calibrated(const LinearModel& model, const std::vector<std::size_t>& training,
                        double cut) const {
    const std::vector<ScoredMatch> matches = scored(model, training);
    const std::vector<Confidence> confidence = targetDecoyConfidence(matches);
    double zero = std::numeric_limits<double>::infinity();
    std::vector<double> decoyScores;
    for (std::size_t k = 0; k < matches.size(); ++k) {
      if (matches[k].decoy) {
        decoyScores.push_back(matches[k].score);
      } else if (confidence[k].qValue <= cut) {
        zero = std::min(zero, matches[k].score);
      }
    }
    double median = 0.0;
    if (!decoyScores.empty()) {
      auto middle = decoyScores.begin() + static_cast<std::ptrdiff_t>(decoyScores.size() / 2);
      std::nth_element(decoyScores.begin(), middle, decoyScores.end());
      median = *middle;
    }
    if (!std::isfinite(zero)) zero = median;
    const double scale = zero - median > 0.0 ? zero - median : 1.0;
    return [this, model, zero, scale](std::size_t i) {
      return (model.score(m_features[i]) - zero) / scale;
    };
  }

  const PsmTable& m_table;
  const std::vector<std::vector<double>>& m_features;
  const RescoringSettings& m_settings;
};

}  // namespace

std::vector<int> assignFolds(const PsmTable& table, unsigned seed, int split) {
  std::vector<int> fold;
  fold.reserve(table.psms.size());
  for (const Psm& psm : table.psms) {
    fold.push_back(static_cast<int>(spectrumHash(psm.spectrum, seed, split) % kFolds));
  }
  return fold;
}

std::vector<double> crossValidate(const std::vector<int>& fold, const FoldTrainer& train) {
  std::vector<double> scores(fold.size(), 0.0);
  for (int k = 0; k < kFolds; ++k) {
    std::vector<std::size_t> training;
    for (std::size_t i = 0; i < fold.size(); ++i) {
      if (fold[i] != k) training.push_back(i);
    }
    const FoldScorer scorer = train(training);
    for (std::size_t i = 0; i < fold.size(); ++i) {
      if (fold[i] == k) scores[i] = scorer(i);
    }
  }
  return scores;
}

Rescoring rescore(const PsmTable& table, const RescoringSettings& settings) {
  Rescoring out;
  const std::vector<std::vector<double>> features = standardised(table);
  const FoldTraining training(table, features, settings);

  std::vector<std::size_t> all(table.psms.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  const auto start = training.startingPoint(training.sampled(all));
  out.trainingCut = start.cut;
  const LinearModel& best = start.model;
  for (std::size_t f = 0; f < best.weights.size(); ++f) {
    if (best.weights[f] == 0.0) continue;
    out.bestFeature = table.featureNames[f];
    out.bestFeatureDescending = best.weights[f] > 0.0;
  }

  out.scores.assign(table.psms.size(), 0.0);
  for (int split = 0; split < settings.splits; ++split) {
    const std::vector<double> held = crossValidate(
        assignFolds(table, settings.seed, split),
        [&training](const std::vector<std::size_t>& indices) { return training.train(indices); });
    out.splitTargets.push_back(targetsAtFdr(scoredMatches(table, held), settings.testFdr));
    for (std::size_t i = 0; i < held.size(); ++i) out.scores[i] += held[i] / settings.splits;
  }

  const std::vector<double> feature = featureValues(table, best);
  out.learnedTargets = targetsAtFdr(scoredMatches(table, out.scores), out.trainingCut);
  out.featureTargets = targetsAtFdr(scoredMatches(table, feature), out.trainingCut);
  out.learned = out.learnedTargets >= out.featureTargets;
  if (!out.learned) out.scores = feature;
  return out;
}

std::vector<ScoredMatch> scoredMatches(const PsmTable& table, const std::vector<double>& scores) {
  std::vector<ScoredMatch> matches;
  matches.reserve(table.psms.size());
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    matches.push_back({scores[i], table.psms[i].decoy, table.psms[i].spectrum});
  }
  return matches;
}

}  // namespace korvex::percolator
