// Every fragment ion of one peptide that an instrument's rules name, with
// its m/z, for a person to read (the results report's peptide view): the
// ladders of CIonScoreWorkArea::buildLadders and the formulas of
// fragment_ion_masses.h, the ones the matchers use, without any peaks.
//
// Listed: the main series a, b, c, x, y, z, z+1, z+2 and their water- and
// ammonia-loss companions (from the first residue that can lose), each
// also doubly charged when the rules and the precursor charge allow it;
// immonium ions, internal yb and ya fragments within the rules' mass window,
// and the side-chain ions d, d', v, w and w'. Whole-peptide ladder entries
// are left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nph_korvex/input/ion_score_inputs.h"
#include "nph_korvex/input/ion_series_table.h"

namespace korvex {

struct PeptideForIons {
  std::string sequence;
  // Per residue: the mass a variable modification adds (1/65536 Da).
  std::vector<std::int32_t> residueDeltas;
  // The terminal groups with their modifications (1/65536 Da).
  std::int32_t nTermGroup = 0;
  std::int32_t cTermGroup = 0;
  int precursorCharge = 1;
};

struct PeptideIon {
  int seriesId = 0;  // fragment_series.h
  // The residues (1-based) the ion holds, whole or in part: a b ion of
  // three residues holds 1..3, a y ion of two L-1..L, an immonium ion or an
  // internal fragment its own ones; a d ion at residue i is 1..i, a v or w
  // ion at residue i is i..L.
  int first = 0;
  int last = 0;
  std::uint32_t mass = 0;  // m/z, 1/65536 Da
};

// Empty for a sequence shorter than two residues or longer than the
// ladders hold.
std::vector<PeptideIon> peptideFragmentIons(const FragmentMasses& masses,
                                            const InstrumentRules& rules,
                                            const PeptideForIons& peptide);

}  // namespace korvex
