#include "percolator/rescorer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <utility>

#include "percolator/linear_svm.h"
#include "percolator/precursor_error.h"
#include "percolator/target_decoy.h"

namespace korvex::percolator {
namespace {

// A well-mixed 64-bit hash of a spectrum and a split's number (the
// finaliser of SplitMix64): folds and samples made from it depend on the
// spectrum alone, never on where its lines stand in the file nor on a seed.
std::uint64_t spectrumHash(long spectrum, int split) {
  std::uint64_t x = static_cast<std::uint64_t>(spectrum) * 0x9E3779B97F4A7C15ull;
  x ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(split) + 1) << 32;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The split number of the sample a large training set is thinned to.
constexpr int kSampleSplit = -1;

// Fewer positives than this teach nothing a lab could trust: a training set
// with fewer targets keeps the starting score.
constexpr std::size_t kLeastPositives = 5;

// The threshold the engine takes a match's expectation value from: the
// homology threshold when the query had enough candidates to estimate it
// and it lies below the identity threshold (never below 13), else the
// identity threshold.
double engineThreshold(double identity, double homology, double candidates) {
  constexpr double kLeastThreshold = 13.0;
  constexpr double kLeastCandidatesForHomology = 100.0;
  if (homology > 0.0 && homology < identity && candidates > kLeastCandidatesForHomology) {
    return std::max(kLeastThreshold, homology);
  }
  return identity;
}

// Every match's features: the file's, then those derived from them.
std::vector<std::vector<double>> featureRows(const PsmTable& table,
                                             const std::vector<std::vector<double>>& derived) {
  std::vector<std::vector<double>> rows;
  rows.reserve(table.psms.size());
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    // Sized once: a row grown past the file's features would double its
    // capacity, a tenth more memory per match on a large file.
    std::vector<double> row;
    row.reserve(table.psms[i].features.size() + derived.size());
    row.assign(table.psms[i].features.begin(), table.psms[i].features.end());
    for (const std::vector<double>& column : derived) row.push_back(column[i]);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Features centred and scaled to unit spread over the whole table, so that
// one cost suits them all; a constant feature becomes 0.
void standardise(std::vector<std::vector<double>>& rows) {
  if (rows.empty()) return;
  const std::size_t count = rows.front().size();
  std::vector<double> mean(count, 0.0);
  std::vector<double> spread(count, 0.0);
  for (const std::vector<double>& row : rows) {
    for (std::size_t f = 0; f < count; ++f) mean[f] += row[f];
  }
  const double n = static_cast<double>(rows.size());
  for (double& m : mean) m /= n;
  for (const std::vector<double>& row : rows) {
    for (std::size_t f = 0; f < count; ++f) spread[f] += (row[f] - mean[f]) * (row[f] - mean[f]);
  }
  for (double& s : spread) s = std::sqrt(s / n);
  for (std::vector<double>& row : rows) {
    for (std::size_t f = 0; f < count; ++f)
      row[f] = spread[f] > 0.0 ? (row[f] - mean[f]) / spread[f] : 0.0;
  }
}

std::vector<ScoredMatch> scoredRows(const PsmTable& table, const std::vector<double>& scores,
                                    const std::vector<std::size_t>& rows) {
  std::vector<ScoredMatch> out;
  out.reserve(rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    const Psm& psm = table.psms[rows[k]];
    out.push_back({scores[k], psm.decoy, psm.spectrum, psm.rank == 1});
  }
  return out;
}

// Where training starts when the file has no engine score: the single
// feature, either sign, that keeps the most spectra at the cut.
struct Start {
  std::vector<double> scores;
  std::string name;
};
Start bestSingleFeature(const PsmTable& table, double cut) {
  Start best;
  int bestCount = -1;
  for (std::size_t f = 0; f < table.featureNames.size(); ++f) {
    for (const double sign : {1.0, -1.0}) {
      std::vector<double> values;
      values.reserve(table.psms.size());
      for (const Psm& psm : table.psms) values.push_back(sign * psm.features[f]);
      const int count = targetsAtFdr(scoredMatches(table, values), cut);
      if (count > bestCount) {
        bestCount = count;
        best = {std::move(values), "the single feature " + table.featureNames[f]};
      }
    }
  }
  return best;
}

Start startingScore(const PsmTable& table, double cut) {
  std::vector<double> engine = engineScores(table);
  if (!engine.empty()) return {std::move(engine), "the engine's score"};
  return bestSingleFeature(table, cut);
}

class FoldTraining {
 public:
  FoldTraining(const PsmTable& table, const std::vector<std::vector<double>>& features,
               const std::vector<double>& start, const RescoringSettings& settings)
      : m_table(table), m_features(features), m_start(start), m_settings(settings) {}

  FoldScorer train(const std::vector<std::size_t>& all) const {
    const std::vector<std::size_t> training = sampled(all);
    std::vector<double> scores = values(m_start, training);
    std::optional<LinearModel> model;
    std::vector<std::size_t> positives;
    for (int round = 0; round < m_settings.iterations; ++round) {
      std::vector<std::size_t> chosen =
          trainingPositives(scoredRows(m_table, scores, training), m_settings.trainFdr);
      if (chosen.size() < kLeastPositives || chosen == positives) break;
      positives = std::move(chosen);
      model = trainLinearSvm(examples(training, positives), labels(training, positives), svm());
      scores = modelScores(*model, training);
    }
    // The scale comes from the training set: set by the held-out fold's own
    // labels, each fold's cut would fall just above its own decoys, and
    // the pooled list would carry the luck of every fold's top decoys.
    const FoldScale scale = decoyScale(scoredRows(m_table, scores, training));
    return [this, model, scale](const std::vector<std::size_t>& held) {
      std::vector<double> scores = model ? modelScores(*model, held) : values(m_start, held);
      for (double& score : scores) score = scale.apply(score);
      return scores;
    };
  }

 private:
  // Fixed costs, decoys weighted three times, kept low so that the weights
  // stay small: a weakly held model of twenty and more features learnt
  // from a hundred matches follows single matches of its training set; on
  // sets of thousands the low cost costs little.
  static constexpr double kPositiveCost = 0.01;
  static constexpr double kNegativeCost = 0.03;
  // Each round moves the positives more than epochs beyond this move the
  // weights.
  static constexpr int kMaxEpochs = 100;
  // Beyond this the training set is a sample of its spectra, chosen by
  // hash: a linear model of a few dozen weights gains little from more, and
  // training time stays bounded while scoring grows linearly with the rows.
  static constexpr std::size_t kMaxTrainingMatches = 20000;

  static SvmSettings svm() {
    SvmSettings settings;
    settings.positiveCost = kPositiveCost;
    settings.negativeCost = kNegativeCost;
    settings.maxEpochs = kMaxEpochs;
    return settings;
  }

  std::vector<std::size_t> sampled(const std::vector<std::size_t>& training) const {
    if (training.size() <= kMaxTrainingMatches) return training;
    const double share =
        static_cast<double>(kMaxTrainingMatches) / static_cast<double>(training.size());
    std::vector<std::size_t> sample;
    for (const std::size_t i : training) {
      const std::uint64_t hash = spectrumHash(m_table.psms[i].spectrum, kSampleSplit);
      if (static_cast<double>(hash >> 11) * 0x1.0p-53 < share) sample.push_back(i);
    }
    return sample;
  }

  static std::vector<double> values(const std::vector<double>& all,
                                    const std::vector<std::size_t>& rows) {
    std::vector<double> out;
    out.reserve(rows.size());
    for (const std::size_t i : rows) out.push_back(all[i]);
    return out;
  }

  std::vector<double> modelScores(const LinearModel& model,
                                  const std::vector<std::size_t>& rows) const {
    std::vector<double> out;
    out.reserve(rows.size());
    for (const std::size_t i : rows) out.push_back(model.score(m_features[i]));
    return out;
  }

  // The positives, then every decoy.
  std::vector<const std::vector<double>*> examples(
      const std::vector<std::size_t>& training, const std::vector<std::size_t>& positives) const {
    std::vector<const std::vector<double>*> out;
    for (const std::size_t k : positives) out.push_back(&m_features[training[k]]);
    for (const std::size_t i : training) {
      if (m_table.psms[i].decoy) out.push_back(&m_features[i]);
    }
    return out;
  }

  std::vector<bool> labels(const std::vector<std::size_t>& training,
                           const std::vector<std::size_t>& positives) const {
    std::vector<bool> out(positives.size(), true);
    for (const std::size_t i : training) {
      if (m_table.psms[i].decoy) out.push_back(false);
    }
    return out;
  }

  const PsmTable& m_table;
  const std::vector<std::vector<double>>& m_features;
  const std::vector<double>& m_start;
  const RescoringSettings& m_settings;
};

// A spectrum's further target ranks never score above its rank-1 target:
// its decoy offers one match only, so the counting can vouch for its rank-1
// target alone, and the line a lab takes as the spectrum's answer (its
// best) must be that one.
void keepRankOneFirst(const PsmTable& table, std::vector<double>& scores) {
  std::unordered_map<long, double> rankOne;
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    const Psm& psm = table.psms[i];
    if (!psm.decoy && psm.rank == 1) rankOne.emplace(psm.spectrum, scores[i]);
  }
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    const Psm& psm = table.psms[i];
    if (psm.decoy || psm.rank == 1) continue;
    const auto at = rankOne.find(psm.spectrum);
    if (at != rankOne.end()) scores[i] = std::min(scores[i], at->second);
  }
}

// The matches the starting score accepts at the cut: what the search's
// systematic errors are measured on.
std::vector<bool> confidentAt(const PsmTable& table, const std::vector<double>& start, double cut) {
  const std::vector<ScoredMatch> matches = scoredMatches(table, start);
  const std::vector<Confidence> confidence = targetDecoyConfidence(matches);
  std::vector<bool> confident(matches.size());
  for (std::size_t i = 0; i < matches.size(); ++i) {
    confident[i] = !matches[i].decoy && matches[i].counted && confidence[i].qValue <= cut;
  }
  return confident;
}

std::vector<std::vector<double>> learningFeatures(const PsmTable& table,
                                                  const std::vector<double>& start, double cut) {
  std::vector<std::vector<double>> derived;
  if (auto error = precursorErrorFeature(table, confidentAt(table, start, cut))) {
    derived.push_back(std::move(*error));
  }
  std::vector<std::vector<double>> rows = featureRows(table, derived);
  standardise(rows);
  return rows;
}

}  // namespace

std::vector<double> engineScores(const PsmTable& table) {
  const auto kScore = columnOf(table, "kScore");
  if (!kScore) return {};
  const auto identity = columnOf(table, "KIT");
  const auto homology = columnOf(table, "KHT");
  const auto candidates = columnOf(table, "qmatch");
  std::vector<double> scores;
  scores.reserve(table.psms.size());
  for (const Psm& psm : table.psms) {
    const std::vector<double>& f = psm.features;
    double threshold = 0.0;
    if (identity) {
      threshold = engineThreshold(f[*identity], homology ? f[*homology] : 0.0,
                                  candidates ? f[*candidates] : 0.0);
    }
    scores.push_back(f[*kScore] - threshold);
  }
  return scores;
}

FoldScale decoyScale(const std::vector<ScoredMatch>& matches) {
  double sum = 0.0;
  double squares = 0.0;
  double decoys = 0.0;
  for (const ScoredMatch& match : matches) {
    if (!match.decoy) continue;
    sum += match.score;
    squares += match.score * match.score;
    decoys += 1.0;
  }
  if (decoys == 0.0) return {};
  const double mean = sum / decoys;
  const double spread = std::sqrt(std::max(squares / decoys - mean * mean, 0.0));
  return {mean, spread > 0.0 ? spread : 1.0};
}

std::vector<int> assignFolds(const PsmTable& table, int split, int folds) {
  std::vector<int> fold;
  fold.reserve(table.psms.size());
  for (const Psm& psm : table.psms) {
    fold.push_back(
        static_cast<int>(spectrumHash(psm.spectrum, split) % static_cast<std::uint64_t>(folds)));
  }
  return fold;
}

std::vector<double> crossValidate(const std::vector<int>& fold, int folds,
                                  const FoldTrainer& train) {
  std::vector<double> scores(fold.size(), 0.0);
  for (int k = 0; k < folds; ++k) {
    std::vector<std::size_t> training;
    std::vector<std::size_t> held;
    for (std::size_t i = 0; i < fold.size(); ++i) (fold[i] == k ? held : training).push_back(i);
    if (held.empty()) continue;
    const std::vector<double> heldScores = train(training)(held);
    for (std::size_t k2 = 0; k2 < held.size(); ++k2) scores[held[k2]] = heldScores[k2];
  }
  return scores;
}

Rescoring rescore(const PsmTable& table, const RescoringSettings& settings) {
  Rescoring out;
  Start start = startingScore(table, settings.trainFdr);
  out.startName = start.name;
  const std::vector<std::vector<double>> features =
      learningFeatures(table, start.scores, settings.trainFdr);
  const FoldTraining training(table, features, start.scores, settings);

  // Held-out scores summed over the splits so far.
  std::vector<double> sums(table.psms.size(), 0.0);
  const auto averageMore = [&](int count) {
    const int first = settings.firstSplit + static_cast<int>(out.splitTargets.size());
    for (int split = first; split < first + count; ++split) {
      const std::vector<double> held = crossValidate(
          assignFolds(table, split, settings.folds), settings.folds,
          [&training](const std::vector<std::size_t>& indices) { return training.train(indices); });
      out.splitTargets.push_back(targetsAtFdr(scoredMatches(table, held), settings.testFdr));
      for (std::size_t i = 0; i < held.size(); ++i) sums[i] += held[i];
    }
    const double splits = static_cast<double>(out.splitTargets.size());
    out.scores.resize(sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i) out.scores[i] = sums[i] / splits;
    out.learnedTargets = targetsAtFdr(scoredMatches(table, out.scores), settings.testFdr);
  };
  averageMore(settings.splits.value_or(kSplits));
  if (!settings.splits) {
    const double affordable = affordableSplits(table);
    while (const int more = moreSplits(static_cast<int>(out.splitTargets.size()),
                                       out.learnedTargets, settings.testFdr, affordable)) {
      averageMore(more);
    }
  }

  out.startTargets = targetsAtFdr(scoredMatches(table, start.scores), settings.testFdr);
  out.learned = out.learnedTargets >= out.startTargets;
  if (!out.learned) out.scores = std::move(start.scores);
  keepRankOneFirst(table, out.scores);
  return out;
}

double affordableSplits(const PsmTable& table) {
  const auto candidates = columnOf(table, "qmatch");
  // Where the search's work is unknown, no more than the first splits.
  if (!candidates || table.psms.empty()) return 0.0;
  double scored = 0.0;
  for (const Psm& psm : table.psms) {
    if (psm.rank == 1) scored += psm.features[*candidates];
  }
  return scored / static_cast<double>(table.psms.size());
}

int moreSplits(int done, int targetsAtCut, double testFdr, double affordable) {
  // The rate a single decoy makes among the targets the cut keeps.
  const double oneDecoy = 1.0 / std::max(targetsAtCut, 1);
  const int more = std::min(done, kMostSplits - done);
  if (oneDecoy <= testFdr || done + more > affordable) return 0;
  return more;
}

std::vector<std::size_t> trainingPositives(const std::vector<ScoredMatch>& matches, double cut) {
  const std::optional<double> lowest = lowestScoreWithin(matches, cut);
  std::vector<std::size_t> targets;
  std::vector<std::size_t> positives;
  for (std::size_t k = 0; k < matches.size(); ++k) {
    if (matches[k].decoy || !matches[k].counted) continue;
    targets.push_back(k);
    if (lowest && matches[k].score >= *lowest) positives.push_back(k);
  }
  if (positives.size() >= kLeastPositives) return positives;
  if (targets.size() > kLeastPositives) {
    const auto last = targets.begin() + static_cast<std::ptrdiff_t>(kLeastPositives);
    std::partial_sort(targets.begin(), last, targets.end(), [&](std::size_t a, std::size_t b) {
      if (matches[a].score != matches[b].score) return matches[a].score > matches[b].score;
      return a < b;
    });
    targets.erase(last, targets.end());
    std::sort(targets.begin(), targets.end());
  }
  return targets;
}

std::vector<ScoredMatch> scoredMatches(const PsmTable& table, const std::vector<double>& scores) {
  std::vector<std::size_t> all(table.psms.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return scoredRows(table, scores, all);
}

}  // namespace korvex::percolator
