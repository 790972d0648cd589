// The search contexts' settings of a search, filled from its checked search
// parameters: taxonomy, entry list, decoy, library and crosslink switches,
// mass type, reading frames and the job number. What only the search's
// scoring side can supply (genetic codes, the result lists' maker and
// context, the protein mass function) is left for the caller to add.
//
// The settings point into the search parameters, which must outlive them.
#pragma once

#include "nph_korvex/util/seq_iterate_extra.h"

namespace korvex {

class CSearchParameters;

SearchContextSettings makeSearchContextSettings(const CSearchParameters& parameters, int job);

}  // namespace korvex
