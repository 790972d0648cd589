// The library-search score: 999 times the normalised dot product of the
// square roots of the intensities, over the peaks paired within the fragment
// tolerance, each peak of either spectrum paired at most once.
#pragma once

#include <vector>

#include "libsearch/query_spectra.h"

namespace korvex::libsearch {

// A spectrum ready for scoring: peaks in ascending m/z, each with the square
// root of its intensity, and the length of that vector.
struct ScaledSpectrum {
  struct Peak {
    double mz = 0.0;
    double weight = 0.0;
  };
  std::vector<Peak> peaks;
  double norm = 0.0;
};

ScaledSpectrum scaleSpectrum(const std::vector<SpectrumPeak>& peaks);

struct FragmentTolerance {
  double value = 0.6;
  bool ppm = false;
  double at(double mz) const { return ppm ? mz * value * 1e-6 : value; }
};

// Scores query spectra against library spectra; holds its own work area, so
// one scorer per thread.
class SimilarityScorer {
 public:
  explicit SimilarityScorer(FragmentTolerance tolerance) : m_tolerance(tolerance) {}
  // 0 to 999. Each library peak takes the nearest query peak within the
  // tolerance that no earlier library peak took.
  double score(const ScaledSpectrum& query, const ScaledSpectrum& library);

 private:
  FragmentTolerance m_tolerance;
  std::vector<char> m_taken;
};

}  // namespace korvex::libsearch
