// MSPepSearch: the spectral-library search object of a search process. It
// opens the libraries of a pass, attaches to each library the
// library-to-FASTA indexes that map its peptides to proteins, writes each
// chunk's queries as the MGF file the library-search program reads (and
// the map from the program's spectrum numbers back to the queries), turns
// the search's tolerances into the program's switches, and answers the
// results writer: modification names, command lines, the reference map,
// library entries and the proteins of a library entry.
//
// Main thread, except that a library thread writes its own library's
// command line and reads its library and the query map (one library
// thread at a time, after the chunk's MGF file was written).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/output/outfile_neighbours.h"
#include "nph_korvex/output/peptide_writer.h"
#include "nph_korvex/speclib/library_protein.h"

namespace tessolin {
class CJobManager;
class kx_datfile;
class kx_session;
class kx_spectral_lib_file;
}  // namespace tessolin

namespace korvex {

class CLibraryFastaIndex;
class CQueryArray;
class CSearchParameters;

class MSPepSearch : public SpectralLibrarySource, public LibraryEntrySource {
 public:
  // The program's precursor and fragment switches and tolerances, and the
  // fragment unit the results file records with the tolerance.
  struct ToleranceArguments {
    std::string peptideSwitch;
    double peptideTolerance = 0.0;
    std::string ionSwitch;
    double ionTolerance = 0.0;
    std::string ionUnitName;
  };
  // What finishInitialise needs of the search process (none owned).
  struct Setup {
    tessolin::kx_datfile* configuration = nullptr;
    int subCluster = 0;
    std::vector<std::string> databaseNames;
    tessolin::CJobManager* jobManager = nullptr;
    tessolin::kx_session* session = nullptr;
    // The search's tolerances, for the fragment tolerance the results
    // file records.
    const CSearchParameters* parameters = nullptr;
  };

  MSPepSearch();
  ~MSPepSearch() override;
  MSPepSearch(const MSPepSearch&) = delete;
  MSPepSearch& operator=(const MSPepSearch&) = delete;

  // One empty library slot and command line per database of the search.
  // The indexes of an earlier pass are dropped first: they point at the
  // libraries this pass replaces.
  void setDatabaseCount(int count);
  // Opens the library of database i; false when i has no slot or the
  // library reads with an error (lastLibraryError tells why).
  bool addNistMspFile(int i, const std::string& path, const std::string& accessionRule);
  std::string lastLibraryError(int i) const;
  // Attaches the indexes of every library; an error text, or "".
  std::string finishInitialise(const Setup& setup);

  // The library of database i; null when it has none.
  tessolin::kx_spectral_lib_file* library(int i) const;

  // Writes chunkFileName + ".mgf" (message 12 and false when it cannot be
  // opened) and makes the query map: spectrum k of the file (from 0) to the
  // number (position + 1) of the query it came from.
  bool outputMGFforLibrarySearch(int job, const std::string& chunkFileName,
                                 const CQueryArray& queries);
  const std::map<int, int>& queryMap() const { return m_queryMap; }

  // Units are tolerance_units.h codes; library tolerances are the
  // library's LibraryOptions values.
  static ToleranceArguments getToleranceArguments(double peptideTolerance, int peptideUnit,
                                                  double fragmentTolerance, int fragmentUnit,
                                                  double libraryPpm, double libraryDa);
  // The same for database i with the library's own tolerances (LibraryOptions
  // of the configuration given to finishInitialise).
  ToleranceArguments toleranceArgumentsFor(int i) const;

  void setCommandLine(int i, std::string commandLine);

  // The proteins of library entry of database i, over every index attached
  // to it in creation order.
  void getProteinsForLibraryEntry(int i, int entry, std::vector<LibraryProtein>& out) const;

  int longestAccession() const { return m_longestAccession; }
  int longestEntry() const { return m_longestEntry; }
  // The databases of the search followed by the reference databases it
  // does not search.
  const std::vector<std::string>& extendedNames() const { return m_extendedNames; }
  std::size_t indexCount() const { return m_indexes.size(); }
  // Whether a library of the search has a reference database.
  bool hasReferences() const;
  // The entries with a precursor m/z in [low, high] over every library.
  int entriesInRange(double low, double high) const;

  // SpectralLibrarySource
  const std::map<std::string, int>& modificationNumbers() const override { return m_modNames; }
  std::vector<int> referenceDatabaseNumbers() const override;
  std::optional<int> libraryEntries(int position) const override;
  std::string commandText(int position) const override;
  std::optional<std::pair<double, std::string>> fragmentTolerance(int position) const override;

  // LibraryEntrySource
  bool available(int database) const override;
  std::string accession(int database, int entry) const override;
  int precursorCharge(int database, int entry) const override;
  double precursorMz(int database, int entry) const override;
  std::vector<OutfileOccurrence> referenceProteins(int database, int entry) const override;

  // The number the results file gives a modification name (0: unknown).
  int modificationNumber(const std::string& name) const;

 private:
  std::string createFastaIndex(int library, std::size_t fasta, const std::string& taxonomy,
                               bool reference);
  void dropIndexes();

  std::map<std::string, int> m_modNames;
  std::vector<std::unique_ptr<tessolin::kx_spectral_lib_file>> m_libraries;
  std::vector<std::string> m_commandLines;
  std::vector<std::unique_ptr<CLibraryFastaIndex>> m_indexes;
  std::multimap<int, CLibraryFastaIndex*> m_indexMap;
  std::vector<std::size_t> m_referenceMap;
  std::vector<std::string> m_extendedNames;
  int m_longestAccession = 0;
  int m_longestEntry = 0;
  Setup m_setup;
  std::map<int, int> m_queryMap;
};

}  // namespace korvex
