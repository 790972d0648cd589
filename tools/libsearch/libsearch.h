// korvex-libsearch: the library-search program a Linux installation runs
// for the engine's spectral-library searches (the LibrarySearch option). It
// searches the query spectra of an MGF file against one block of an
// installed spectral library and writes the tab-separated result file the
// engine reads back (docs/formats/library-blocks.md).
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "libsearch/arguments.h"
#include "libsearch/block_library.h"
#include "libsearch/query_spectra.h"

namespace korvex::libsearch {

// One result row: the entry's facts are looked up again when written.
struct LibraryHit {
  int spectrum = 0;  // from 1, in MGF order
  int rank = 0;      // from 1
  int entry = 0;
  double score = 0.0;
};

// The best hits of every spectrum: at most `hits` per spectrum scoring at
// least minimumScore, best first (equal scores by entry number).
std::vector<LibraryHit> searchSpectra(const std::vector<QuerySpectrum>& spectra,
                                      BlockLibrary& library, const LibSearchArguments& arguments);

// The result file's text: ">" comment lines, the header row and one row per
// hit. libraryName fills the Library column.
std::string formatResults(const std::vector<QuerySpectrum>& spectra,
                          const std::vector<LibraryHit>& hits, BlockLibrary& library,
                          const std::string& libraryName);

// Reads, searches and writes; a reason on err and kExitRefused, with no
// result file, when an input cannot be read or the output cannot be written.
int runLibrarySearch(const LibSearchArguments& arguments, std::ostream& err);

}  // namespace korvex::libsearch
