// The two results files of korvex-percolator (docs/formats/percolator-output.md):
// one for the target matches, one for the decoy matches, each a header line
// and one tab-separated line per match, best score first:
//   PSMId  score  q-value  posterior_error_prob  peptide  proteinIds...
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "percolator/psm_table.h"
#include "percolator/target_decoy.h"

namespace korvex::percolator {

// Writes the matches of the table whose decoy flag equals decoys.
void writeResults(std::ostream& out, const PsmTable& table, const std::vector<double>& scores,
                  const std::vector<Confidence>& confidence, bool decoys);

// The same into path, written beside it and renamed into place, so that a
// reader never finds a part-written file. False with error set on failure.
bool writeResultsFile(const std::string& path, const PsmTable& table,
                      const std::vector<double>& scores, const std::vector<Confidence>& confidence,
                      bool decoys, std::string& error);

}  // namespace korvex::percolator
