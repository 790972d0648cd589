// CLibraryFastaIndex: the proteins that contain each peptide of a spectral
// library, for one pair of a library and a sequence database. Building
// scans the database once with an Aho-Corasick automaton over every
// distinct library peptide and stores the occurrences in a cdb file beside
// the library ("<library without extension>_<database>.cdb", version "1.0"),
// keyed by peptide. The file is reused while the library, the database
// file's size and date, MinPepLenInSearch and the taxonomy title stay the
// same; otherwise it is built again under the cdb file's lock (a file that
// another process holds answers every lookup with no records).
//
// Built on the main thread while the search is set up; read afterwards
// through kx_cdb_file, whose readers share one process-wide mutex.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/speclib/library_protein.h"

namespace tessolin {
class CJobManager;
class kx_cdb_file;
class kx_datfile;
class kx_spectral_lib_file;
struct CONTROL_FILE_DB;
}  // namespace tessolin

namespace korvex {

struct LibraryFastaIndexSettings {
  std::string fastaName;      // the sequence database's name
  std::string libraryName;    // the library database's name
  std::string taxonomyTitle;  // limits the entries scanned; empty: all
  tessolin::kx_datfile* configuration = nullptr;
  int subCluster = 0;
  // The library's configured reference database (selected with a type
  // check) rather than a database of the search.
  bool reference = false;
  // The database's position in the search's extended name list.
  std::size_t position = 0;
};

class CLibraryFastaIndex {
 public:
  static constexpr const char* kVersion = "1.0";

  CLibraryFastaIndex(tessolin::kx_spectral_lib_file& library, LibraryFastaIndexSettings settings);
  ~CLibraryFastaIndex();
  CLibraryFastaIndex(const CLibraryFastaIndex&) = delete;
  CLibraryFastaIndex& operator=(const CLibraryFastaIndex&) = delete;

  // Opens the index file or builds it; the ready flag.
  bool prepareToCreate(tessolin::CJobManager* jobManager);
  // Ready, with neither the library nor the index file in error.
  bool isReady() const;
  // Why preparing failed ("" when it did not, or failed without a reason).
  const std::string& errorText() const { return m_errorText; }

  std::vector<LibraryProtein> getProteinsForEntry(int entry) const;

  // The library path up to its last ".", "_", the database name, ".cdb".
  static std::string indexFileName(const std::string& libraryPath, const std::string& fastaName);
  // The text form of one occurrence and its reading back (false: the text
  // at position is not a record).
  static std::string recordText(const LibraryProtein& protein);
  static std::vector<LibraryProtein> parseRecords(const std::string& text, bool& damaged);

 private:
  struct DatabaseStamp {
    std::string size;
    std::string date;
  };
  DatabaseStamp stampOf(const tessolin::CONTROL_FILE_DB* entry) const;
  bool isCurrent(const tessolin::CONTROL_FILE_DB* entry, const DatabaseStamp& stamp,
                 int minPeptideLength, bool& usable);
  bool rebuild(const tessolin::CONTROL_FILE_DB* entry, const DatabaseStamp& stamp,
               int minPeptideLength);
  bool build(const tessolin::CONTROL_FILE_DB& entry, const DatabaseStamp& stamp,
             int minPeptideLength);
  bool libraryIsOk() const;
  bool indexIsOk() const;

  tessolin::kx_spectral_lib_file& m_library;
  LibraryFastaIndexSettings m_settings;
  std::unique_ptr<tessolin::kx_cdb_file> m_index;
  std::string m_indexPath;
  bool m_ready = false;
  std::string m_errorText;
};

}  // namespace korvex
