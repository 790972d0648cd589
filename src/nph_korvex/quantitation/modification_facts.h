// What the ion-series ordering of a pass needs to know about its
// modification groups.
#pragma once

#include "nph_korvex/params/search_neighbours.h"

namespace korvex {

class CModGroups;

// The facts of the groups' main component as the chunk built it: whether a
// fixed, variable, query or error-tolerant modification has two or more
// neutral losses to choose from.
ModificationFacts modificationFactsOf(const CModGroups& groups);

}  // namespace korvex
