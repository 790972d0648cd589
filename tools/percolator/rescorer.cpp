#include "percolator/rescorer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>

#include "percolator/target_decoy.h"

namespace korvex::percolator {
namespace {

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

  FoldScorer train(const std::vector<std::size_t>& training) const {
    const Start start = startingPoint(training);
    const double cut = start.cut;
    LinearModel model = start.model;
    LinearModel kept = model;
    int keptMerit = merit(model, training, cut);
    SvmSettings svm;
    svm.seed = m_settings.seed;
    bool costsChosen = false;
    for (int round = 0; round < m_settings.iterations; ++round) {
      std::vector<const std::vector<double>*> examples;
      std::vector<bool> positive;
      selectExamples(model, training, cut, examples, positive);
      if (std::find(positive.begin(), positive.end(), true) == positive.end()) break;
      if (!costsChosen) {
        chooseCosts(examples, positive, training, cut, svm);
        costsChosen = true;
      }
      model = trainLinearSvm(examples, positive, svm);
      const int modelMerit = merit(model, training, cut);
      if (modelMerit > keptMerit) {
        kept = model;
        keptMerit = modelMerit;
      }
    }
    return calibrated(kept, training, cut);
  }

 private:
  // How well a model separates the training set: its targets at the cut,
  // at twice and at four times the cut. On small sets the count at one cut
  // jumps with single decoys; the three together choose steadier models.
  int merit(const LinearModel& model, const std::vector<std::size_t>& training, double cut) const {
    const std::vector<ScoredMatch> matches = scored(model, training);
    return targetsAtFdr(matches, cut) + targetsAtFdr(matches, 2 * cut) +
           targetsAtFdr(matches, 4 * cut);
  }

  static constexpr int kMinPositives = 20;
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

  // The costs of the best merit, from a small grid of the positives' cost
  // and the negatives' share of it.
  void chooseCosts(const std::vector<const std::vector<double>*>& examples,
                   const std::vector<bool>& positive, const std::vector<std::size_t>& training,
                   double cut, SvmSettings& svm) const {
    int bestMerit = -1;
    SvmSettings trial = svm;
    for (const double cost : {0.1, 1.0, 10.0}) {
      for (const double ratio : {1.0, 3.0, 10.0}) {
        trial.positiveCost = cost;
        trial.negativeCost = cost * ratio;
        const int trialMerit = merit(trainLinearSvm(examples, positive, trial), training, cut);
        if (trialMerit > bestMerit) {
          bestMerit = trialMerit;
          svm = trial;
        }
      }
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

std::vector<int> assignFolds(const PsmTable& table, unsigned seed) {
  std::vector<long> spectra;
  for (const Psm& psm : table.psms) spectra.push_back(psm.spectrum);
  std::sort(spectra.begin(), spectra.end());
  spectra.erase(std::unique(spectra.begin(), spectra.end()), spectra.end());
  std::mt19937 random(seed);
  std::shuffle(spectra.begin(), spectra.end(), random);
  std::map<long, int> foldOf;
  for (std::size_t k = 0; k < spectra.size(); ++k) {
    foldOf[spectra[k]] = static_cast<int>(k % kFolds);
  }
  std::vector<int> fold;
  fold.reserve(table.psms.size());
  for (const Psm& psm : table.psms) fold.push_back(foldOf[psm.spectrum]);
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
  const auto start = training.startingPoint(all);
  out.trainingCut = start.cut;
  const LinearModel& best = start.model;
  for (std::size_t f = 0; f < best.weights.size(); ++f) {
    if (best.weights[f] == 0.0) continue;
    out.bestFeature = table.featureNames[f];
    out.bestFeatureDescending = best.weights[f] > 0.0;
  }

  out.fold = assignFolds(table, settings.seed);
  out.scores = crossValidate(out.fold, [&training](const std::vector<std::size_t>& indices) {
    return training.train(indices);
  });
  return out;
}

}  // namespace korvex::percolator
