// Confidence of matches by target-decoy competition: of each spectrum's
// matches only the best scoring one (target or decoy) competes; walking the
// competitors from the best score down, the false discovery rate at a score
// is decoys / targets above it, and the q-value of a score the least rate of
// any lower cut. The posterior error probability of a score is the local
// ratio of decoys to targets there, from an isotonic fit of the decoy share
// of the competitors, so it never rises with the score. Every match,
// competitor or not, gets the values of its score.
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
  long spectrum = 0;
};

std::vector<Confidence> targetDecoyConfidence(const std::vector<ScoredMatch>& matches);

// How many spectra have a target as their best match, with a q-value at or
// below cut.
int targetsAtFdr(const std::vector<ScoredMatch>& matches, double cut);

}  // namespace korvex::percolator
