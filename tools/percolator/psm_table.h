// The matches of a feature file as korvex-percolator learns from them
// (docs/formats/percolator-input.md): one row per line, its label, its
// spectrum and its feature values in the header's column order.
#pragma once

#include <cstddef>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace korvex::percolator {

struct Psm {
  std::string id;      // "query:Q;rank:R"
  int rank = 1;        // R; 1 when the id names none
  bool decoy = false;  // label -1
  long spectrum = 0;   // scannr: matches of one spectrum are counted together
  std::vector<double> features;
  std::string peptide;
  std::vector<std::string> proteins;
};

struct PsmTable {
  std::vector<std::string> featureNames;
  std::vector<Psm> psms;

  std::size_t targetCount() const;
  std::size_t decoyCount() const;
};

// Where the feature of that name stands in a row's features.
std::optional<std::size_t> columnOf(const PsmTable& table, const std::string& name);

// The longest line read, in bytes: far above any real match (a peptide in a
// few hundred proteins), low enough that a damaged file cannot take the
// memory of the machine through one line.
inline constexpr std::size_t kMaxLineLength = std::size_t{1} << 20;

// Reads a whole feature file. False with error naming the line when a line
// does not fit the header (wrong field count, its peptide not where the
// header puts it, a label other than 1 or -1, a feature that is not a
// finite number), repeats an earlier line's id or is longer than
// kMaxLineLength; nothing is guessed. The rows come out sorted by spectrum,
// label and id, so that nothing computed from them depends on the order of
// the lines.
bool readPsmTable(std::istream& in, PsmTable& table, std::string& error);

// The rank R of an id "query:Q;rank:R"; 1 when it names none.
int rankOfId(const std::string& id);

}  // namespace korvex::percolator
