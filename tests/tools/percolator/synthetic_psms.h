// Generated feature tables for the rescoring tests: per spectrum one target
// and one decoy match, a share of the targets correct. Correct targets are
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
};

percolator::PsmTable syntheticTable(const SyntheticSettings& settings);

// The table as a feature file's text.
std::string featureFileText(const percolator::PsmTable& table);

}  // namespace korvex::test
