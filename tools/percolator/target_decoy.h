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
#pragma once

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
};

std::vector<Confidence> targetDecoyConfidence(const std::vector<ScoredMatch>& matches);

// How many groups have a best target with a q-value at or below cut.
int targetsAtFdr(const std::vector<ScoredMatch>& matches, double cut);

}  // namespace korvex::percolator
