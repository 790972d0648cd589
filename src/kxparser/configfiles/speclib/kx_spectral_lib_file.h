// A spectral library file (NIST MSP, SpectraST or peptide-annotated MGF) and
// its index. The object answers, by entry number counted from 1, each entry's
// sequence, accession, precursor m/z and charge, and counts entries within a
// precursor m/z window. The answers come from a cdb index beside the library
// (version "1.7", stamped with the library's size and time and the accession
// rule) when it is current; otherwise the index is rebuilt, and when that is
// impossible the library text is read lazily, entry by entry.
//
// Entries without a precursor m/z are left out; entry numbers count only the
// entries kept. All messages go into this object's list: the owner checks
// isOk() after construction and gives up a library that is not OK.
//
// Thread-safety: index reads are serialised by kx_cdb_file; reading the
// library text changes the object, so one thread at a time.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_parserule.h"
#include "platform/regular_file.h"

namespace tessolin {

class kx_cdb_file;
class kx_spectral_lib_entry;

class kx_spectral_lib_file : public kx_errs {
 public:
  static constexpr const char* kIndexVersion = "1.7";

  // An empty accession rule takes no accessions; an empty index path reads
  // the library without index.
  kx_spectral_lib_file(const std::string& libraryPath, const std::string& accessionRule,
                       const std::string& indexPath);
  ~kx_spectral_lib_file() override;
  kx_spectral_lib_file(const kx_spectral_lib_file&) = delete;
  kx_spectral_lib_file& operator=(const kx_spectral_lib_file&) = delete;

  int getNumberOfEntries();
  int getNumberOfResidues();
  // Entry numbers from 1; outside 1..entries: empty text, 0 or 0.0.
  std::string getSequence(int entry);
  std::string getAccession(int entry);
  int getPrecursorCharge(int entry);
  double getPrecursorMZ(int entry);
  // The whole entry read again from the library text (its peaks, name and
  // comment); null outside 1..entries or when the text cannot be read.
  std::unique_ptr<kx_spectral_lib_entry> readEntry(int entry);
  // Sorted.
  std::vector<std::string> getModificationNames() const;
  // Entries whose precursor m/z lies in [low, high].
  int findEntriesInMassRange(double low, double high);
  std::string getStatistics() const;
  // The length of the longest entry's sequence, as the statistics give it
  // (kept in the index too): no entry is read back to find it.
  int getLongestSequence() const;
  // The text that begins every entry's first line in the current format.
  std::string entryMarker() const;

  int format() const { return m_format; }
  const std::string& path() const { return m_libraryPath; }
  // Whether values come from the index.
  bool hasIndex() const;

 private:
  struct Record {
    std::string accession;
    std::string checksum;
    std::string sequence;
    std::string mods;
    double precursorMz = 0.0;
    int precursorCharge = 0;
    std::int64_t offset = 0;
  };
  using Lookup = std::map<std::string, std::vector<int>>;

  void createIndex(const std::string& accessionRule, const std::string& indexPath);
  // Makes entries 1..entries (all when entries < 0) known by reading the
  // library; false when the library holds no usable entry.
  bool load(int entries);
  // One line without its line end; false at the end of the file (a last
  // line without line feed is not used). offset receives the line's start.
  bool readLine(std::string& line, std::int64_t& offset);
  void addEntry(kx_spectral_lib_entry& entry, std::int64_t offset);
  bool writeIndex();
  // The record of entry (from 1) when it is known, else null.
  const Record* knownRecord(int entry);
  std::string indexKey(const char* prefix, int entry) const;

  std::string m_libraryPath;
  int m_numEntries = 0;
  std::uint32_t m_numResidues = 0;
  kx_parserule m_accessionRule;
  bool m_fullyLoaded = false;
  korvex::platform::RegularFileInput m_file;
  int m_format = 0;
  std::unique_ptr<kx_cdb_file> m_index;
  // Start of the next entry's first line; -1 before the first read.
  std::int64_t m_nextOffset = -1;
  Lookup m_sequenceToEntries;
  Lookup m_checksumToEntries;
  Lookup m_accessionToEntries;
  Lookup m_modsToEntries;
  std::vector<Record> m_records;
  std::set<std::string> m_modNames;
  std::multiset<double> m_precursorMzs;
};

}  // namespace tessolin
