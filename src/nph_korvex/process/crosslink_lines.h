// The masses-section lines of one crosslinker for the results file: its
// delta mass, its neutral losses split into master and slave losses, and its
// peptide neutral losses, numbered with the crosslinker's modification
// number.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace korvex {

// A crosslinker's masses in the search's mass type.
struct CrosslinkerMasses {
  std::string name;
  double delta = 0;
  // Loss 1 first; masterLoss[i] marks losses[i] (read for i >= 1 only).
  std::vector<double> losses;
  std::vector<bool> masterLoss;
  std::vector<double> requiredPeptideLosses;
  std::vector<double> peptideLosses;
};

// The lines ("\n"-ended, masses in "%f") and how many there are.
std::pair<std::string, int> crosslinkerLines(int number, const CrosslinkerMasses& crosslinker);

}  // namespace korvex
