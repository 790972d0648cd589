// The proteins chosen for the error-tolerant pass: per database, the entry
// numbers the first pass found with significant matches, kept in the search
// parameters' per-database sets. The first pass's master lists add to them
// (and, in a decoy search, the FDR threshold's protein collection); the
// second pass's contexts ask them which entries they search.
//
// Main thread only between chunks; the search threads only read.
#pragma once

namespace korvex {

class CSearchParameters;

// Sizes the sets for the search's databases (once: later calls keep them).
void prepareErrorTolerantEntries(CSearchParameters& parameters);
// Adds entry to database's set; a database the search does not have is
// skipped.
void addErrorTolerantEntry(CSearchParameters& parameters, int database, int entry);
// Whether the error-tolerant pass searches entry of database.
bool isErrorTolerantEntry(const CSearchParameters& parameters, int database, int entry);

}  // namespace korvex
