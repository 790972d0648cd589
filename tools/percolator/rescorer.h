// Semi-supervised rescoring of a feature file's matches, cross-validated:
// the spectra are split into three folds and each fold is scored by a
// model trained on the other two only, so that no match is judged by a
// model that saw it. Within a fold's training set the positives are the
// targets within the training cut (-F, not loosened to a rate: a looser cut
// teaches the model what false targets look like) and the negatives all
// decoys; a linear SVM learns from them, a few rounds, each round's model
// choosing the next round's positives, until they no longer change. Where
// the cut admits fewer than five targets of a training set (a semi-specific
// search whose 1 % stands on its best decoy), the five best targets are the
// positives: a fold left at the starting score beside folds that learnt
// pooled two scales of different meaning, and whether a fold learnt
// depended on which spectra it drew. Training starts from the engine's own
// score. Besides the file's features the model sees the precursor's mass
// error at its nearest isotope peak, from the search's own offset
// (precursor_error.h): the file's mass-error columns do not let a linear
// model tell a chance match 9 ppm off from a correct one at 1.
//
// Each fold's scores are put on one scale before the folds are pooled: in
// standard deviations of its training decoys' scores from their mean, so
// that a pooled score lies as far into the chance matches' tail whichever
// fold it came from. (Anchored instead on the lowest training target within
// the cut, a single match, each model's scores carried that match's luck:
// the count at 1 % moved by up to a third between sets of splits on a
// semi-specific search, and the averaged scores kept fewer spectra.)
// One split of the spectra into folds decides which spectra a
// model learns from, and on a small set that alone moves the result by
// several matches; so several splits are cross-validated and their held-out
// scores averaged. Each split is made from a hash of the spectrum's number
// and the split's number, and of nothing else: the result depends neither
// on the order of the input lines nor on a seed, so a search rescored again
// gives the same matches. (With about 25 accepted, where the 1 % cut is the
// best decoy, another set of sixty-four splits still moves the count by a
// few spectra: a seed that chose the splits made the lab's answer a draw.)
// Sixty-four splits of three folds: with eight the count at 1 % moved by up
// to a quarter between sets of splits on a semi-specific search, at a few
// percent of the search's own time (docs/benchmarks.md). Where the averaged
// score keeps too few targets for the test cut to admit a single decoy, the
// count is the targets above the best decoy's averaged score alone, and a
// correct target a few hundredths of a decoy deviation from it falls on
// either side as the splits fall: the splits are doubled, up to 512, while
// that holds (with 256, two such targets on a semi-specific search still
// moved the count by a twentieth between sets of splits), as far as the
// search's own work affords (affordableSplits): a small search of a small
// database ends in a fraction of a second, and 512 splits of its rows took
// nearly as long.
//
// A lab must never get fewer matches from rescoring than from the search's
// own score: the learned score is kept only when it accepts at least as
// many spectra at the reported cut (-t), by the counting that is reported,
// as the engine's score does; otherwise the engine's score is the result.
// Either way a spectrum's further target ranks are scored no higher than
// its rank-1 target, the one its decoy is counted against.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "percolator/psm_table.h"
#include "percolator/target_decoy.h"

namespace korvex::percolator {

inline constexpr int kFolds = 3;
inline constexpr int kSplits = 64;
inline constexpr int kMostSplits = 512;

struct RescoringSettings {
  int iterations = 10;
  double trainFdr = 0.01;
  double testFdr = 0.01;  // the cut at which the learned and the engine's score are compared
  int firstSplit = 0;     // the splits are firstSplit .. firstSplit + splits - 1
  int folds = kFolds;
  // Unset: kSplits, and more as moreSplits asks; set: exactly that many.
  std::optional<int> splits = std::nullopt;
};

struct Rescoring {
  std::vector<double> scores;     // one per match of the table
  bool learned = true;            // false: scores are the starting score's values
  std::string startName;          // what training started from and the result falls back on
  int learnedTargets = 0;         // spectra at the test cut, the learned score
  int startTargets = 0;           // the same, the starting score
  std::vector<int> splitTargets;  // each split's held-out spectra at the test cut
};

// The engine's own score of every match, larger better: the ion score less
// the query's threshold that the engine's expectation value is taken from
// (the homology threshold where the engine uses it, else the identity
// threshold), so that it orders the matches as the engine's expectation
// values do. Without KIT the ion score alone; empty without kScore.
std::vector<double> engineScores(const PsmTable& table);

// A fold's common scale, taken from its training matches: a score's
// distance from the decoys' mean in their standard deviations. Without
// decoys the scores stay as they are; decoys all of one score only shift.
struct FoldScale {
  double zero = 0;
  double unit = 1;
  double apply(double score) const { return (score - zero) / unit; }
};
FoldScale decoyScale(const std::vector<ScoredMatch>& matches);

// The fold of every match in one split: matches of one spectrum share it.
std::vector<int> assignFolds(const PsmTable& table, int split, int folds = kFolds);

// A scorer of the matches of a held-out fold (indices into the table), made
// from a training set.
using FoldScorer = std::function<std::vector<double>(const std::vector<std::size_t>& held)>;
using FoldTrainer = std::function<FoldScorer(const std::vector<std::size_t>& training)>;

// Scores every match of fold k with the scorer that train made from the
// matches of the other folds.
std::vector<double> crossValidate(const std::vector<int>& fold, int folds,
                                  const FoldTrainer& train);

Rescoring rescore(const PsmTable& table, const RescoringSettings& settings);

// How many splits to average beyond the first done, whose average keeps
// targetsAtCut spectra at the test cut: as many again while the cut cannot
// admit a single decoy among them, up to kMostSplits in all and to no more
// than affordable; else none.
int moreSplits(int done, int targetsAtCut, double testFdr, double affordable);

// The splits the search's own work affords the file: the candidates it
// scored for the rank-1 matches' queries (qmatch, target and decoy) per row.
// A split costs about as much per row as the search spends on a candidate,
// so that more splits never make rescoring slower than the search; none
// without qmatch, whose search's work is unknown.
double affordableSplits(const PsmTable& table);

// Positions in matches of a fold's training positives under their scores:
// the counted targets within the cut, or, where it admits fewer than five,
// the five best counted targets (ties by position; all of them when there
// are fewer). In the order of matches.
std::vector<std::size_t> trainingPositives(const std::vector<ScoredMatch>& matches, double cut);

// The table's matches with the given scores, counted per spectrum by their
// rank-1 matches (target_decoy.h).
std::vector<ScoredMatch> scoredMatches(const PsmTable& table, const std::vector<double>& scores);

}  // namespace korvex::percolator
