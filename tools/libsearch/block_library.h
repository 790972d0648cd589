// The library entries of one block, found by precursor through the
// library's cdb index; each entry's peaks are read once, when it first
// becomes a candidate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kxparser/configfiles/speclib/kx_library_blocks.h"
#include "libsearch/similarity.h"

namespace tessolin {
class kx_spectral_lib_file;
}

namespace korvex::libsearch {

// What the result file says of a library entry.
struct LibraryEntryFacts {
  std::string name;      // the entry's Name
  std::string peptide;   // bare residues
  std::string mods;      // Mods= as the library gives it, "0" without
  std::string flanking;  // the residues around the peptide from Fullname, or ""
  double precursorMz = 0.0;
  int charge = 0;
  ScaledSpectrum spectrum;
};

struct PrecursorWindow {
  double tolerance = 0.0;
  bool ppm = false;
};

class BlockLibrary {
 public:
  BlockLibrary();
  ~BlockLibrary();
  BlockLibrary(const BlockLibrary&) = delete;
  BlockLibrary& operator=(const BlockLibrary&) = delete;

  // False with error set when the library cannot be opened.
  bool open(const tessolin::kx_library_block& block, std::string& error);
  int entryCount() const { return static_cast<int>(m_candidates.size()); }

  // The entries of the block whose precursor lies within the window of mz
  // and whose charge is charge (any for 0), in ascending entry number.
  void candidates(double mz, int charge, PrecursorWindow window, std::vector<int>& entries) const;
  // The entry's facts, read on first use; null when it cannot be read.
  const LibraryEntryFacts* facts(int entry);

 private:
  struct Candidate {
    double mz = 0.0;
    int charge = 0;
    int entry = 0;
  };
  std::unique_ptr<tessolin::kx_spectral_lib_file> m_library;
  int m_firstEntry = 1;
  std::vector<Candidate> m_candidates;  // ascending m/z
  std::vector<std::optional<LibraryEntryFacts>> m_facts;  // by entry - first
  std::vector<char> m_unreadable;
};

}  // namespace korvex::libsearch
