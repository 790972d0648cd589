// Semi-supervised rescoring of a feature file's matches. The spectra are
// split into ten folds; each fold is scored by a model trained on the
// other nine only, so that no match is judged by a model that saw it.
// Ten rather than three: the models of one split then learn from nine
// tenths of the matches, so the models of different splits differ less,
// and the count at 1 % moves less with the seed (with three folds it moved
// by up to 7 % of the count). Within a fold's training set the positives
// are the targets below a q-value cut (first by the best single feature,
// then by the model of the round before; the cut is loosened from the one
// asked for while too few targets pass it) and the negatives all decoys; a
// linear SVM learns from them, a few rounds.
// Each fold's scores are put on one scale (0 at its training cut, -1 at its
// training decoys' median) before the folds are pooled.
//
// One split of the spectra into folds decides which spectra a model learns
// from, and on a small set that alone moves the result by many matches.
// So several splits, each made from a hash of the spectrum, the seed and
// the split's number, are cross-validated and their held-out scores
// averaged: the result depends neither on the order of the input lines nor,
// beyond a few matches, on the seed.
//
// A lab must never get fewer matches from rescoring than from the score it
// started with: the learned score is kept only when, held out, it accepts at
// least as many targets at the training cut as the best single feature
// does on the same matches; otherwise that feature's values are the result.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "percolator/linear_svm.h"
#include "percolator/psm_table.h"
#include "percolator/target_decoy.h"

namespace korvex::percolator {

inline constexpr int kFolds = 10;
inline constexpr int kSplits = 20;

struct RescoringSettings {
  int iterations = 10;
  double trainFdr = 0.01;
  double testFdr = 0.01;  // the cut of the per-split counts that show the spread
  unsigned seed = 1;
  int splits = kSplits;
};

struct Rescoring {
  std::vector<double> scores;  // one per match of the table
  bool learned = true;         // false: scores are the best single feature's values
  std::string bestFeature;
  bool bestFeatureDescending = true;  // larger values better
  double trainingCut = 0;             // the q-value cut the positives were taken at
  int learnedTargets = 0;             // held out, at the training cut
  int featureTargets = 0;             // the best single feature, at the training cut
  std::vector<int> splitTargets;      // each split's held-out targets at the test cut
};

// The fold of every match in one split: matches of one spectrum share it.
std::vector<int> assignFolds(const PsmTable& table, unsigned seed, int split);

// A scorer of any match (by index into the table), made from a training set.
using FoldScorer = std::function<double(std::size_t match)>;
using FoldTrainer = std::function<FoldScorer(const std::vector<std::size_t>& training)>;

// Scores every match of fold k with the scorer that train made from the
// matches of the other folds.
std::vector<double> crossValidate(const std::vector<int>& fold, const FoldTrainer& train);

Rescoring rescore(const PsmTable& table, const RescoringSettings& settings);

// The table's matches with the given scores, counted per spectrum.
std::vector<ScoredMatch> scoredMatches(const PsmTable& table, const std::vector<double>& scores);

}  // namespace korvex::percolator
