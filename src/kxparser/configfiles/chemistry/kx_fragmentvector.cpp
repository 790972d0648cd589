/*
 * Keeps a peptide's fragments with an experimental peak list and records on each fragment the
 * peaks inside its mass window. Matching runs only within setExperimentalPeaks, so a fragment
 * appended later is not compared until the next matching call.
 */
#include "kxparser/configfiles/chemistry/kx_fragmentvector.h"

namespace tessolin {

void kx_fragmentvector::appendFragment(const kx_fragment* fragment) {
  if (fragment != nullptr) m_fragments.push_back(*fragment);
}

const kx_fragment* kx_fragmentvector::getFragmentByNumber(std::size_t number) const {
  return number < m_fragments.size() ? &m_fragments[number] : nullptr;
}

bool kx_fragmentvector::setExperimentalPeaks(const std::map<double, double>& peaks,
                                             double tolerance, const std::string& unit,
                                             bool match) {
  if (unit != "Da" && unit != "mmu" && unit != "ppm") return false;
  m_tolerance = tolerance;
  m_unit = unit;
  m_peaks = peaks;
  if (match) matchFragments();
  return true;
}

void kx_fragmentvector::matchFragments() {
  for (kx_fragment& fragment : m_fragments) {
    fragment.clearMatches();
    const double mass = fragment.getMass();
    double window = m_tolerance;
    if (m_unit == "mmu") {
      window = m_tolerance / 1000.0;
    } else if (m_unit == "ppm") {
      // A ppm window grows with the fragment mass: 20 ppm at 1000 Da gives 0.02 Da.
      window = mass * m_tolerance / 1000000.0;
    }
    for (const auto& [peakMass, intensity] : m_peaks) {
      // The map runs in ascending mass, so the first peak above the window ends the search; both
      // window edges count as inside.
      if (peakMass > mass + window) break;
      if (peakMass >= mass - window) fragment.addMatch(peakMass, intensity);
    }
  }
}

}  // namespace tessolin
