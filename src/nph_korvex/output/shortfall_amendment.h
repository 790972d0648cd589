// Shortfalls met after a results file was complete (its rescoring, which
// runs on the finished file's feature file, failed or was refused): their
// sentences join the header's "shortfall<n>=" lines, numbered after those
// already there, and the index's line numbers of the later sections move
// down by as many lines (docs/formats/results-file.md).
//
// The file is rewritten beside itself ("<results file>.tmp", a name the
// monitor counts among a search's temporary files) and renamed over it, so
// a reader meets the old file or the new one, each whole; on any failure
// the file stays as it was and nothing is left beside it.
#pragma once

#include <string>
#include <vector>

namespace korvex {

// False, with error set, when the file has no header section or cannot be
// read, written or replaced.
bool addShortfallLines(const std::string& resultsPath, const std::vector<std::string>& sentences,
                       std::string& error);

}  // namespace korvex
