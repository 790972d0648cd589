// The fragment ions of one peptide match, series by series as the search's
// instrument gives them (the results file's RULES and INTERNALS), each
// matched against the query's peaks within the search's fragment tolerance.
// The ions are the engine's own list (peptideFragmentIons: the ladders and
// formulas its matchers use) from the results file's masses section, so
// the table shows the masses the search itself used, modifications
// included: the main series and their loss companions, singly and, when the
// rules and the precursor charge allow, doubly charged; immonium ions;
// the side-chain ions d, d', v, w and w'; and internal fragments.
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

// One series shown beside the sequence: N-terminal ones on its left,
// C-terminal ones on its right.
struct FragmentColumn {
  int series = 0;     // the engine's series id
  std::string label;  // "b", "y++", "b0", "immonium", "w'", ...
  bool nTerminal = true;
  // Index k (0 .. length - 1): an N-terminal column's ion at residue k + 1
  // (a b ion of k + 1 residues, the immonium or d ion of residue k + 1); a
  // C-terminal column's at residue length - k (a y ion of k + 1 residues,
  // the v or w ion of that residue). 0 where the series has none.
  std::vector<double> mz;
  // The matched peak's m/z, 0 where none matched.
  std::vector<double> matchedPeak;
};

// An internal fragment: residues first..last (1-based), never the first or
// the last residue of the peptide.
struct InternalFragment {
  std::string label;  // "yb" or "ya"
  int first = 0;
  int last = 0;
  std::string residues;
  double mz = 0;
  double matchedPeak = 0;
};

struct FragmentTable {
  std::string sequence;
  std::vector<FragmentColumn> columns;
  std::vector<InternalFragment> internals;
  int matchedIons = 0;
};

// precursorCharge is the query's charge (1 when unknown). slotDeltas, when
// given, are what each slot (N-terminus, residues, C-terminus) weighs beyond
// the masses section's residue and terminal masses; otherwise the masses
// section's deltas of the match's codes.
FragmentTable buildFragmentTable(const tessolin::kx_resfileparams& params,
                                 const PeptideMatch& match, int precursorCharge,
                                 const std::vector<Peak>& peaks,
                                 const std::vector<double>* slotDeltas = nullptr);

// The charge number of a charge text such as "2+", "3-" or "Mr" (1 for none).
int chargeNumber(const std::string& text);

}  // namespace korvex::pages
