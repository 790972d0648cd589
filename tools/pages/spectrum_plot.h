// A spectrum drawn as inline SVG: one stick per peak, intensity scaled to
// the tallest, the peaks that matched a fragment coloured by their series'
// end (N-terminal blue, C-terminal red) and labelled, with an m/z axis.
// Drawn by the page itself, so it needs no script and no other server.
#pragma once

#include <string>
#include <vector>

#include "pages/fragment_table.h"

namespace korvex::pages {

struct PeakLabel {
  double mz = 0;
  std::string label;  // "b3", "y5++", ...
  bool nTerminal = true;
};

std::string spectrumSvg(const std::vector<Peak>& peaks, const std::vector<PeakLabel>& labels);

// The labels of a fragment table's matched ions.
std::vector<PeakLabel> matchedLabels(const FragmentTable& table);

}  // namespace korvex::pages
