// Spectra of known peptides whose masses the tests compute themselves, from
// the monoisotopic residue masses, apart from anything the engine reads:
// peptide masses, singly charged b and y ions, and MGF blocks of them.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace korvex::test {

inline constexpr double kProtonMass = 1.007276467;
inline constexpr double kWaterMass = 18.010564684;

// The monoisotopic mass of one of the twenty residues.
double residueMass(char residue);
// A peptide's Mr, each residue weighing labels[residue] more.
double peptideMass(const std::string& peptide, const std::map<char, double>& labels = {});
// One MGF block of a precursor of mass mr at charge, with the given peaks
// and the block's own further lines.
std::string mgfBlock(const std::string& title, double mr, int charge,
                     const std::vector<double>& peaks, const std::string& ownLines = "");
// The singly charged b ions of peptide's first bCount residues and y ions
// of its last yCount, each residue weighing labels[residue] more.
std::vector<double> fragmentIons(const std::string& peptide, std::size_t bCount, std::size_t yCount,
                                 const std::map<char, double>& labels = {});
// The b and y ions of peptide as [M+2H]2+.
std::string computedSpectrum(const std::string& title, const std::string& peptide,
                             const std::map<char, double>& labels = {});

}  // namespace korvex::test
