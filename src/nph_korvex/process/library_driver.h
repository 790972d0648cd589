// MSPepSearch: the spectral-library driver as the search run uses it. The
// process owns one; the job registration adds the search's libraries to it,
// the chunk step writes each chunk's MS/MS queries as the library program's
// MGF query file, and the library thread reads its tolerance arguments and
// keeps the command line it ran per database.
//
// This is the small stand-in the search run needs until the spectral-library
// subsystem is built: a library is known by its file and its number of
// blocks, no reference-FASTA index is made, library contents are not read
// (entry and residue counts stay 0) and no modification name is known
// (number 0).
//
// Main thread, except that the library thread writes its database's command
// line (one library thread at a time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

class CQueryArray;

class MSPepSearch {
 public:
  struct Library {
    std::string file;
    int blocks = 1;
    std::int32_t entries = 0;
    std::int64_t residues = 0;
  };
  // The program's precursor and fragment tolerance words.
  struct ToleranceArguments {
    std::string peptideSwitch;
    double peptideTolerance = 0.0;
    std::string ionSwitch;
    double ionTolerance = 0.0;
  };

  // One empty slot per database of the search.
  void setDatabaseCount(int count);
  // Adds the library of database index, blocks library files; false, with
  // lastError, when its file cannot be read.
  bool addNistMspFile(int index, const std::string& fileName, int blocks);
  const std::string& lastError() const { return m_lastError; }
  // After every library was added; error is left empty when all is well.
  void finishInitialise(std::string& error) const { error.clear(); }
  // The library of database index; null when it has none.
  const Library* library(int index) const;

  // The library's own precursor tolerance (Da or ppm as the search's
  // precursor unit is) in place of the search's; the fragment tolerance in
  // Da. Units are tolerance_units.h codes.
  static ToleranceArguments getToleranceArguments(double peptideTolerance, int peptideUnit,
                                                  double fragmentTolerance, int fragmentUnit,
                                                  double libraryDa, double libraryPpm);

  // Writes the chunk's queries as chunkFileName + ".mgf", spectrum i the
  // query at position i - 1 (a query without fragment ions is an empty
  // spectrum, so the numbers stay aligned). False when the file cannot be
  // written.
  static bool outputMGFforLibrarySearch(int job, const std::string& chunkFileName,
                                        const CQueryArray& queries);

  int modificationNumber(const std::string& /*name*/) const { return 0; }

  void setCommandLine(int index, std::string commandLine);
  std::string commandLine(int index) const;

 private:
  std::vector<Library> m_libraries;
  std::vector<bool> m_present;
  std::vector<std::string> m_commandLines;
  std::string m_lastError;
};

// One spectral-library database of a search as the job registration finds
// it: its position, its library file and blocks.
struct LibraryRegistration {
  int database = 0;
  std::string file;
  int blocks = 1;
};
// A library that cannot be used (message 568): its file (empty for the
// driver's set-up after all were added) and why.
struct LibraryRefusal {
  std::string file;
  std::string error;
};

// Sizes the driver for databaseCount databases and adds the libraries, then
// finishes its set-up; the refusals in order.
std::vector<LibraryRefusal> registerLibraries(MSPepSearch& driver, int databaseCount,
                                              const std::vector<LibraryRegistration>& libraries);

}  // namespace korvex
