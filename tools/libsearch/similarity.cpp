/*
 * Prepares spectra for comparison and scores a pair of them. scaleSpectrum must have made both
 * sides, because score relies on their peaks being in ascending m/z and on the norm matching the
 * weights.
 */
#include "libsearch/similarity.h"

#include <algorithm>
#include <cmath>

namespace korvex::libsearch {

ScaledSpectrum scaleSpectrum(const std::vector<SpectrumPeak>& peaks) {
  ScaledSpectrum scaled;
  scaled.peaks.reserve(peaks.size());
  double sumOfSquares = 0.0;
  for (const SpectrumPeak& peak : peaks) {
    // Written as a negation so that an intensity that is not a number is dropped too.
    if (!(peak.intensity > 0.0)) continue;
    scaled.peaks.push_back({peak.mz, std::sqrt(peak.intensity)});
    // The square of a weight is the intensity itself: intensities 9 and 16 give weights 3 and 4
    // and a norm of 5.
    sumOfSquares += peak.intensity;
  }
  std::sort(scaled.peaks.begin(), scaled.peaks.end(),
            [](const ScaledSpectrum::Peak& a, const ScaledSpectrum::Peak& b) { return a.mz < b.mz; });
  scaled.norm = std::sqrt(sumOfSquares);
  return scaled;
}

double SimilarityScorer::score(const ScaledSpectrum& query, const ScaledSpectrum& library) {
  // A spectrum without usable peaks has norm 0, which would divide by zero below.
  if (query.norm <= 0.0 || library.norm <= 0.0) return 0.0;
  const auto& q = query.peaks;
  m_taken.assign(q.size(), 0);
  double dot = 0.0;
  std::size_t low = 0;
  for (const ScaledSpectrum::Peak& peak : library.peaks) {
    const double window = m_tolerance.at(peak.mz);
    while (low < q.size() && q[low].mz < peak.mz - window) ++low;
    std::size_t best = q.size();
    double bestDistance = window;
    // Library peaks ascend, so the search starts at low and not at the first query peak. Of two
    // free peaks at equal distance, the later one wins.
    for (std::size_t i = low; i < q.size() && q[i].mz <= peak.mz + window; ++i) {
      const double distance = std::fabs(q[i].mz - peak.mz);
      if (m_taken[i] == 0 && distance <= bestDistance) {
        best = i;
        bestDistance = distance;
      }
    }
    if (best == q.size()) continue;
    m_taken[best] = 1;
    dot += q[best].weight * peak.weight;
  }
  // Unpaired peaks count in the norms and so lower the score. A spectrum with weights 3 and 4
  // against itself gives 999 * 25 / (5 * 5) = 999, and the cap holds back rounding above that.
  return std::min(999.0, 999.0 * dot / (query.norm * library.norm));
}

}  // namespace korvex::libsearch
