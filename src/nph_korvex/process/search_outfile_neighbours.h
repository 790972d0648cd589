// What the results writer reads of a running search, taken from the
// process's own objects: the search's instrument for the parameters
// section, and the sources of the configuration copies (enzyme, taxonomy,
// Unimod, quantitation, crosslinking).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "nph_korvex/output/config_sections.h"
#include "nph_korvex/output/outfile_neighbours.h"

namespace korvex {

class CModGroups;
class CSearchParameters;

// The search's own instrument (the first of its instrument records); all
// rules off when it has none.
OutfileInstrument outfileInstrumentOf(const CSearchParameters& parameters);

// The monoisotopic and average delta of the Unimod modification of title,
// when the process's Unimod file knows it and it has a delta.
std::optional<std::array<double, 2>> unimodDeltaOf(const std::string& title);

// The configuration objects of the process and the search's choices in
// them; groups gives the main mass component's modifications and the
// quantitation method.
ConfigurationSources configurationSourcesOf(const CSearchParameters& parameters,
                                            const CModGroups& groups);

}  // namespace korvex
