// One results file of the Percolator rescoring (the target or the decoy
// ".pop" file whose name getPercolatorFileNames derives), read whole: per
// match its query and rank, the rescored score, q-value and posterior error
// probability (docs/formats/percolator-output.md).
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessolin {

struct kx_percolatormatch {
  int query = 0;
  int rank = 0;
  double score = 0;
  double qValue = 1;
  double pep = 1;
  std::string peptide;
  std::vector<std::string> proteins;
};

class kx_percolatorresults {
 public:
  // False, with getLastErrorString set, when the file cannot be opened or a
  // line does not fit the format; nothing is kept then.
  bool read(const std::string& path);

  // Best score first, as the file holds them.
  const std::vector<kx_percolatormatch>& matches() const { return m_matches; }
  // Null when the file holds no match of that query and rank.
  const kx_percolatormatch* find(int query, int rank) const;

  const std::string& getLastErrorString() const { return m_error; }

 private:
  std::vector<kx_percolatormatch> m_matches;
  std::map<std::pair<int, int>, std::size_t> m_byId;
  std::string m_error;
};

// The lines of the report korvex-percolator keeps beside its target
// results file (that file's name followed by ".log"): which score it chose,
// how steady the count was over its fold splits, what it kept at its cut;
// each without the program's name before it. Empty when there is no report
// (another rescoring program, or an earlier korvex-percolator).
std::vector<std::string> readPercolatorChoiceReport(const std::string& targetResultsPath);

}  // namespace tessolin
