// One results file of the Percolator rescoring (the target or the decoy
// ".pop" file whose name getPercolatorFileNames derives), read whole and
// checked against the search it rescores: per match its query and rank, the
// rescored score, q-value and posterior error probability
// (docs/formats/percolator-output.md). The file is written by an outside
// program and may be anyone's: it is believed only when every line fits.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tessolin {

class kx_korvexresfile;

// The search a rescoring results file is checked against: its number of
// queries and, given, its results file, whose matches of one side (the
// target peptides for the target file, the decoy peptides for the decoy
// file) the file's lines must name, and the rescoring's input file, every
// match of whose side must have its line: a results file without one was
// cut short (a full disk, a killed program) and is no whole answer.
struct kx_rescoredsearch {
  kx_rescoredsearch(int queries, kx_korvexresfile* results = nullptr, bool decoys = false,
                    std::string input = {})
      : queries(queries), results(results), decoys(decoys), input(std::move(input)) {}
  int queries;
  kx_korvexresfile* results;
  bool decoys;
  std::string input;
};

struct kx_percolatormatch {
  int query = 0;
  int rank = 0;
  double score = 0;
  double qValue = 1;
  double pep = 1;
  std::string peptide;
  std::vector<std::string> proteins;
};

// The highest rank the Percolator input file gives a line (a query's
// target ranks 2 to 6 follow its rank 1); no rescored match has another.
inline constexpr int kMaxPercolatorRank = 6;

class kx_percolatorresults {
 public:
  // A line longer than this is no rescored match.
  static constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

  // Reads the file of a search. False, with getLastErrorString naming the
  // file, the line's number, what is wrong and the line itself (for a
  // repeat, the line it repeats), when the path is no regular file or
  // cannot be opened, or a line does not fit the format or the search: a
  // query outside 1 to its queries, a rank outside 1 to kMaxPercolatorRank,
  // a query and rank already on an earlier line, a score that is not
  // finite, a q-value or posterior error probability outside 0 to 1, a
  // q-value of 0 (no decoy scores as high) beside a probability of 1 (the
  // match is surely wrong), an empty peptide, a NUL byte; and with the
  // search's results file, a query and rank of which it holds no match, or
  // whose match is another peptide; with the search's input file, one that
  // cannot be read, or a match of it (of the file's side) without its line
  // ("incomplete"). Nothing is kept then.
  bool read(const std::string& path, const kx_rescoredsearch& search);
  // The same checks without keeping the matches (a few bytes a line): ""
  // when the file fits the search, else what read would set as the error.
  static std::string check(const std::string& path, const kx_rescoredsearch& search);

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
