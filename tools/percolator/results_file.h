// The results files of korvex-percolator (docs/formats/percolator-output.md):
// for the target matches, for the decoy matches, and for each kind's best
// match per peptide, each a header line and one tab-separated line per
// match, best score first:
//   PSMId  score  q-value  posterior_error_prob  peptide  proteinIds...
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "percolator/psm_table.h"
#include "percolator/target_decoy.h"

namespace korvex::percolator {

// The rows of the table whose decoy flag equals decoys, of those given.
std::vector<std::size_t> rowsOfKind(const PsmTable& table, const std::vector<std::size_t>& rows,
                                    bool decoys);

// Writes the given rows, best score first (equal scores in the rows' order
// in the table).
void writeResults(std::ostream& out, const PsmTable& table, const std::vector<double>& scores,
                  const std::vector<Confidence>& confidence, std::vector<std::size_t> rows);

// Writes path beside it (path.part) and renames it into place, so that a
// reader never finds a part-written file. False with error set on failure.
bool writeFileInPlace(const std::string& path, const std::function<void(std::ostream&)>& write,
                      std::string& error);

// writeResults into path through writeFileInPlace.
bool writeResultsFile(const std::string& path, const PsmTable& table,
                      const std::vector<double>& scores, const std::vector<Confidence>& confidence,
                      const std::vector<std::size_t>& rows, std::string& error);

}  // namespace korvex::percolator
