/*
 * Reads a results file line by line and, once a read has failed, keeps reporting the end.
 */
#include "nph_korvex/output/node_results_file.h"

#include "nph_korvex/output/outfile.h"

namespace korvex {

bool NodeResultsFile::open(const std::string& path) {
  in.open(path, std::ios::binary);
  return static_cast<bool>(in);
}

bool NodeResultsFile::readLine() {
  if (ended || !std::getline(in, line)) {
    line.clear();
    ended = true;
    return false;
  }
  return true;
}

bool NodeResultsFile::isBoundaryLine(std::string_view line) {
  // The first two characters are skipped unchecked; the size test keeps substr from throwing on
  // shorter lines.
  return line.size() >= 2 && line.substr(2).starts_with(COutfile::kBoundary);
}

}  // namespace korvex
