// The ion-score probability tables of a chunk: the chance that one fragment
// ion matches a peak, and the tables indexed by trial count n and match
// count k that the scorer reads instead of computing logarithms (the
// binomial coefficients, the binomial score of k matches out of n, and the
// smallest significant k per n), all in units of -10 log10.
//
// Built on the main thread before the search threads of a chunk start, into
// the process's SearchData; read-only while they run.
#pragma once

#include <cstdint>

#include "nph_korvex/input/ion_score_inputs.h"

namespace korvex {

class SearchData;
struct QueryArrayHolder;

// The score above which k matches out of n count as significant:
// -10 log10(0.05), about 13.01.
double significanceThreshold();

// The smallest number of rows the tables get whatever the queries say: the
// scorer reads row max(peptide length, ceil(Mr / 111)) and peptides run to
// 255 residues.
inline constexpr std::int32_t kMinIonScoreRows = 256;

// Fills data's tables for the fragment tolerance and the holder's queries.
// False, changing nothing, for a unit other than "mmu", "ppm", "Da" and
// "kDa" (the caller reports message 21).
bool setupIonScoreTables(SearchData& data, double fragmentTolerance, int unit,
                         const QueryArrayHolder& holder, int maxSeriesCount,
                         int maxDoubleSeriesCount, bool doubleIons);

// The scorer's view of data's tables.
IonScoreTables ionScoreTablesOf(const SearchData& data);

}  // namespace korvex
