// The peptide-level view of rescored matches: a peptide (its residues with
// modification codes, without the flanking residues) is as good as its
// best match, targets and decoys apart. The peptides' q-values come from
// the same target-decoy counting as the matches', each peptide one group,
// so that a peptide seen in many spectra counts once.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "percolator/psm_table.h"
#include "percolator/target_decoy.h"

namespace korvex::percolator {

// "K.PEP1TIDE.R" gives "PEP1TIDE"; anything else is its own sequence.
std::string peptideSequence(const std::string& peptide);

// The table's matches with the given scores, grouped by peptide.
std::vector<ScoredMatch> peptideMatches(const PsmTable& table, const std::vector<double>& scores);

// Each peptide's best match (index into the table), targets and decoys apart.
std::vector<std::size_t> bestMatchPerPeptide(const std::vector<ScoredMatch>& peptides);

}  // namespace korvex::percolator
