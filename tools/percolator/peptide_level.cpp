/*
 * Groups matches by bare peptide sequence and picks the best row of each group. peptideMatches
 * keeps the table's row order, so an index returned by bestMatchPerPeptide is also an index into
 * the table.
 */
#include "percolator/peptide_level.h"

#include <unordered_map>

namespace korvex::percolator {

std::string peptideSequence(const std::string& peptide) {
  // The length check comes first, so the indexing and the subtraction below cannot run out of
  // range.
  if (peptide.size() >= 5 && peptide[1] == '.' && peptide[peptide.size() - 2] == '.') {
    return peptide.substr(2, peptide.size() - 4);
  }
  return peptide;
}

std::vector<ScoredMatch> peptideMatches(const PsmTable& table, const std::vector<double>& scores) {
  std::unordered_map<std::string, long> groupOf;
  std::vector<ScoredMatch> matches;
  matches.reserve(table.psms.size());
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    // The map's size before insertion serves as the new group's number, giving 0, 1, 2 in order of
    // first appearance. scores needs an entry for every row.
    const auto [at, inserted] = groupOf.try_emplace(peptideSequence(table.psms[i].peptide),
                                                    static_cast<long>(groupOf.size()));
    matches.push_back({scores[i], table.psms[i].decoy, at->second, table.psms[i].rank == 1});
  }
  return matches;
}

std::vector<std::size_t> bestMatchPerPeptide(const std::vector<ScoredMatch>& peptides) {
  // Keyed by group and label; the first of equal scores stays, and the
  // table's rows are in a fixed order, so the choice is too.
  std::unordered_map<long, std::size_t> best[2];
  for (std::size_t i = 0; i < peptides.size(); ++i) {
    const auto [at, inserted] = best[peptides[i].decoy].try_emplace(peptides[i].group, i);
    if (!inserted && peptides[i].score > peptides[at->second].score) at->second = i;
  }
  std::vector<std::size_t> rows;
  // Target rows come first, then decoys; within each kind the order is that of the hash map, not
  // of row or score.
  for (const auto& kind : best) {
    for (const auto& entry : kind) rows.push_back(entry.second);
  }
  return rows;
}

}  // namespace korvex::percolator
