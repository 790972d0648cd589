/*
 * Computes peptide and fragment masses from a residue table and writes them as MGF spectra.
 * computedSpectrum() joins the steps: peptideMass() gives the precursor, fragmentIons() the peaks,
 * and mgfBlock() the text.
 */
#include "e2e/computed_spectra.h"

#include <cstdio>

namespace korvex::test {

double residueMass(char residue) {
  static const std::map<char, double> masses = {
      {'G', 57.021464},  {'A', 71.037114},  {'S', 87.032028},  {'P', 97.052764},
      {'V', 99.068414},  {'T', 101.047679}, {'C', 103.009185}, {'L', 113.084064},
      {'I', 113.084064}, {'N', 114.042927}, {'D', 115.026943}, {'Q', 128.058578},
      {'K', 128.094963}, {'E', 129.042593}, {'M', 131.040485}, {'H', 137.058912},
      {'F', 147.068414}, {'R', 156.101111}, {'Y', 163.06332},  {'W', 186.079313}};
  // A letter outside the table, such as X or a lower-case one, throws std::out_of_range.
  return masses.at(residue);
}

double peptideMass(const std::string& peptide, const std::map<char, double>& labels) {
  double total = kWaterMass;
  for (const char residue : peptide) {
    const auto label = labels.find(residue);
    // A label counts at each occurrence of its residue: C labelled with 57.021464 adds 160.030649
    // every time.
    total += residueMass(residue) + (label != labels.end() ? label->second : 0.0);
  }
  return total;
}

std::string mgfBlock(const std::string& title, double mr, int charge,
                     const std::vector<double>& peaks, const std::string& ownLines) {
  char line[64];
  std::snprintf(line, sizeof line, "PEPMASS=%.5f\nCHARGE=%d+\n",
                (mr + charge * kProtonMass) / charge, charge);
  // ownLines is spliced in unchanged, so it must be empty or end with a newline.
  std::string block = "BEGIN IONS\nTITLE=" + title + "\n" + ownLines + line;
  for (const double peak : peaks) {
    std::snprintf(line, sizeof line, "%.4f 100\n", peak);
    block += line;
  }
  return block + "END IONS\n";
}

std::vector<double> fragmentIons(const std::string& peptide, std::size_t bCount, std::size_t yCount,
                                 const std::map<char, double>& labels) {
  std::vector<double> ions;
  double b = kProtonMass;
  double y = kWaterMass + kProtonMass;
  for (std::size_t i = 0; i < bCount; ++i) {
    // peptideMass() includes water, which is taken off again to leave the labelled residue alone.
    b += peptideMass(peptide.substr(i, 1), labels) - kWaterMass;
    ions.push_back(b);
  }
  for (std::size_t i = 0; i < yCount; ++i) {
    // Walks in from the peptide's end, so yCount must not exceed its length or the unsigned index
    // wraps.
    y += peptideMass(peptide.substr(peptide.size() - 1 - i, 1), labels) - kWaterMass;
    ions.push_back(y);
  }
  return ions;
}

std::string computedSpectrum(const std::string& title, const std::string& peptide,
                             const std::map<char, double>& labels) {
  // One ion of each series per bond between residues; the peptide must not be empty, or the size
  // wraps.
  const std::size_t n = peptide.size() - 1;
  return mgfBlock(title, peptideMass(peptide, labels), 2, fragmentIons(peptide, n, n, labels));
}

}  // namespace korvex::test
