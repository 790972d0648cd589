// Confidence of matches by the target-decoy counting the engine uses for its
// own threshold: the best target and the best decoy of every group (a
// spectrum, or a peptide) each enter one list; no target competes a decoy
// away. Walking the list from the best score down, the false discovery rate
// of a cut is decoys / targets at or above it, and the q-value of a score
// the least rate of any cut at or below it. Matches of equal score are kept
// or dropped together, so rates are taken only where the score changes.
// The posterior error probability of a score is the local ratio of decoys
// to targets there, from an isotonic fit of the decoy share of the list, so
// it never rises with the score. Every match, in the list or not, gets the
// values of its score.
//
// Only the matches marked counted enter the list. The engine offers one
// decoy per spectrum (its rank 1) but up to six targets: were a spectrum
// judged by the best of its targets under a new score, a spectrum without
// a correct match would have six draws for its target against one for its
// decoy, and the decoys would no longer stand for the false targets. So a
// spectrum is counted by its rank-1 matches, and a match that is not
// counted is judged no better than its group's counted target (not at all
// when the group has none).
#pragma once

#include <optional>
#include <vector>

namespace korvex::percolator {

struct Confidence {
  double qValue = 1;
  double pep = 1;  // posterior error probability
};

struct ScoredMatch {
  double score = 0;
  bool decoy = false;
  long group = 0;  // matches of one group: the best target and the best decoy are counted
  bool counted = true;
};

std::vector<Confidence> targetDecoyConfidence(const std::vector<ScoredMatch>& matches);

// How many groups have a best target with a q-value at or below cut.
int targetsAtFdr(const std::vector<ScoredMatch>& matches, double cut);

// The lowest score of a counted match whose q-value is at or below cut
// (every counted match at or above it is within the cut); nothing when
// none is. The q-values alone, for where the error probabilities and the
// uncounted matches' values would be thrown away.
std::optional<double> lowestScoreWithin(const std::vector<ScoredMatch>& matches, double cut);

}  // namespace korvex::percolator
