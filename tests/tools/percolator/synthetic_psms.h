// Generated feature tables for the rescoring tests: per spectrum one target
// and one decoy match at rank 1, a share of the targets correct. Correct targets are
// shifted on two features, each alone a weak separator, together a strong
// one; a third feature is noise.
#pragma once

#include <string>

#include "percolator/psm_table.h"

namespace korvex::test {

struct SyntheticSettings {
  int spectra = 1500;
  double correctShare = 0.4;
  double shift = 2.0;  // of a correct target on each of the two features
  unsigned seed = 7;
  // Further target ranks of every spectrum, never correct, as the engine
  // writes for a query with several good-scoring candidates.
  int extraTargetRanks = 0;
  // Proteins of the targets that are not correct start "NULL_" (else "P"),
  // so that a test can count how many accepted targets are false.
  bool markFalseTargets = false;
};

percolator::PsmTable syntheticTable(const SyntheticSettings& settings);

// The table as a feature file's text.
std::string featureFileText(const percolator::PsmTable& table);

}  // namespace korvex::test
