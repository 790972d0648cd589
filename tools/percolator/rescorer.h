// Semi-supervised rescoring of a feature file's matches. The spectra are
// split into three folds; each fold is scored by a model trained on the
// other two only, so that no match is judged by a model that saw it. Within
// a fold's training set the positives are the targets below a q-value cut
// (first by the best single feature, then by the model of the round before;
// the cut is loosened from the one asked for while too few targets pass it)
// and the negatives all decoys; a linear SVM learns from them, a few rounds.
// Each fold's scores are put on one scale (0 at its training cut, -1 at its
// training decoys' median) before the folds are pooled.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "percolator/linear_svm.h"
#include "percolator/psm_table.h"

namespace korvex::percolator {

struct RescoringSettings {
  int iterations = 10;
  double trainFdr = 0.01;
  unsigned seed = 1;
};

inline constexpr int kFolds = 3;

struct Rescoring {
  std::vector<double> scores;         // one per match of the table
  std::vector<int> fold;              // the fold each match was scored in
  std::string bestFeature;            // the single feature that started the training
  bool bestFeatureDescending = true;  // larger values better
  double trainingCut = 0;             // the q-value cut the positives were taken at
};

// The fold of every match: matches of one spectrum share it; spectra are
// shuffled by seed and dealt out in turn.
std::vector<int> assignFolds(const PsmTable& table, unsigned seed);

// A scorer of any match (by index into the table), made from a training set.
using FoldScorer = std::function<double(std::size_t match)>;
using FoldTrainer = std::function<FoldScorer(const std::vector<std::size_t>& training)>;

// Scores every match of fold k with the scorer that train made from the
// matches of the other folds.
std::vector<double> crossValidate(const std::vector<int>& fold, const FoldTrainer& train);

Rescoring rescore(const PsmTable& table, const RescoringSettings& settings);

}  // namespace korvex::percolator
