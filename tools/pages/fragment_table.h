// The fragment ions of one peptide match, series by series as the search's
// instrument used them (the results file's RULES), each matched against the
// query's peaks within the search's fragment tolerance. Masses come from the
// results file's masses section, so the table shows the masses the search
// itself used, modifications included.
//
// Series tabulated: a, a*, a0, b, b*, b0, c, x, y, y*, y0, z, z+1, z+2, at
// 1+ and, when the rules and the precursor charge allow, 2+. Immonium,
// internal and side-chain ions are not tabulated.
#pragma once

#include <string>
#include <vector>

#include "pages/peptide_match.h"

namespace tessolin {
class kx_resfileparams;
}

namespace korvex::pages {

struct Peak {
  double mz = 0;
  double intensity = 0;
};

// "mz:intensity,mz:intensity,..." (an Ions1 value); pieces that are not two
// numbers are passed over.
std::vector<Peak> parsePeakList(const std::string& ions);

struct FragmentColumn {
  int rule = 0;       // the fragmentation rule of the series
  std::string label;  // "b", "y++", "b*", ...
  bool nTerminal = true;
  int charge = 1;
  // Index i (0 .. length - 2): the ion of i + 1 residues from its own end;
  // 0 where the series has no ion (a loss series without its residues).
  std::vector<double> mz;
  // The matched peak's m/z, 0 where none matched.
  std::vector<double> matchedPeak;
};

struct FragmentTable {
  std::string sequence;
  std::vector<FragmentColumn> columns;
  int matchedIons = 0;
};

// precursorCharge is the query's charge (1 when unknown).
FragmentTable buildFragmentTable(const tessolin::kx_resfileparams& params,
                                 const PeptideMatch& match, int precursorCharge,
                                 const std::vector<Peak>& peaks);

// The charge number of a charge text such as "2+", "3-" or "Mr" (1 for none).
int chargeNumber(const std::string& text);

}  // namespace korvex::pages
