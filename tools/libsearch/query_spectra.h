// The query spectra of a library search: an MGF file (plain or gzip) as the
// engine writes it for the library-search program, or any MGF peak list.
#pragma once

#include <string>
#include <vector>

namespace korvex::libsearch {

struct SpectrumPeak {
  double mz = 0.0;
  double intensity = 0.0;
};

struct QuerySpectrum {
  double precursorMz = 0.0;
  int charge = 0;  // 0: not given
  std::vector<SpectrumPeak> peaks;
};

// Reads every BEGIN IONS ... END IONS block in file order; a block without
// PEPMASS keeps precursor m/z 0 (it matches nothing). False with error set
// when the file cannot be read or a peak line or PEPMASS is not numbers.
bool readQuerySpectra(const std::string& path, std::vector<QuerySpectrum>& spectra,
                      std::string& error);

}  // namespace korvex::libsearch
