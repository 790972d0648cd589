// The crosslink set-up of a crosslinking search's standard pass: the
// modification groups are built once in crosslink mode to learn the
// search's crosslinkers; each is handed to the iterator array (whose linker
// sites the candidate collection tests), and the process keeps the names
// derived from each crosslinker and its masses-section lines for the
// results file. The groups are torn down again afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/process/crosslink_lines.h"

namespace korvex {

class CModGroups;
class CModification;
class CSeqIteratorArray;
struct CrossLinkerSites;

// A crosslinker's masses of massType (0 monoisotopic, 1 average).
CrosslinkerMasses crosslinkerMassesOf(const CModification& linker, int massType);

// Runs the set-up. nodeGroups: the groups a cluster master sent (null
// outside a cluster), handed to the method renewed at the end. names gets
// the title of every modification derived from a crosslinker with the
// number under which the search numbers that crosslinker (its masses-section
// lines'). False when the groups could not be built (the build reported
// why).
bool crosslinkSetUp(CModGroups& groups, CSeqIteratorArray* array,
                    const std::vector<int>* nodeGroups, int massType,
                    std::map<std::string, int>& names,
                    std::vector<std::pair<std::string, std::int32_t>>& massLines);

// The linker sites of the array as the fixed-modification check reads them.
CrossLinkerSites crossLinkerSitesOf(const CSeqIteratorArray& array);

}  // namespace korvex
