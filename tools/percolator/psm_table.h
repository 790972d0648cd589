// The matches of a feature file as korvex-percolator learns from them
// (docs/formats/percolator-input.md): one row per line, its label, its
// spectrum and its feature values in the header's column order.
#pragma once

#include <istream>
#include <string>
#include <vector>

namespace korvex::percolator {

struct Psm {
  std::string id;      // "query:Q;rank:R"
  bool decoy = false;  // label -1
  long spectrum = 0;   // scannr: matches of one spectrum compete with each other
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

// Reads a whole feature file. False with error naming the line when a line
// does not fit the header (wrong field count, a label other than 1 or -1, a
// number that does not parse); nothing is guessed.
bool readPsmTable(std::istream& in, PsmTable& table, std::string& error);

}  // namespace korvex::percolator
