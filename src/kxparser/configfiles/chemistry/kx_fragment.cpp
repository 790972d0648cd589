/*
 * Records a calculated fragment ion and its matched peaks in two parallel vectors, updating the
 * most intense peak as addMatch runs so that the best-match getters need no search.
 */
#include "kxparser/configfiles/chemistry/kx_fragment.h"

#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"

namespace tessolin {

namespace {

// Rules 17 to 20 lie in the gap: two internal series and two conditions on y.
bool namesSeries(int rule) { return (rule >= 5 && rule <= 16) || (rule >= 21 && rule <= 25); }

}  // namespace

kx_fragment::kx_fragment(int seriesRule, double mass, double neutralLoss, int column, int charge,
                         double firstMatchMass, double firstMatchIntensity)
    : m_series(namesSeries(seriesRule) ? kx_fragmentationrules::getSeriesName(seriesRule) : ""),
      m_mass(mass),
      m_neutralLoss(neutralLoss),
      m_column(column),
      m_charge(charge) {
  if (firstMatchMass > 0.0) addMatch(firstMatchMass, firstMatchIntensity);
}

int kx_fragment::getMatchedPeaks(std::vector<double>& masses,
                                 std::vector<double>& intensities) const {
  masses = m_matchedMasses;
  intensities = m_matchedIntensities;
  return static_cast<int>(m_matchedMasses.size());
}

void kx_fragment::clearMatches() {
  m_matchedMasses.clear();
  m_matchedIntensities.clear();
  m_bestMass = 0.0;
  m_bestIntensity = 0.0;
}

void kx_fragment::addMatch(double mass, double intensity) {
  // Without this test a first peak of intensity 0 would not beat the initial best of 0, and the
  // best mass would stay 0.
  const bool first = m_matchedMasses.empty();
  m_matchedMasses.push_back(mass);
  m_matchedIntensities.push_back(intensity);
  if (first || intensity > m_bestIntensity) {
    m_bestMass = mass;
    m_bestIntensity = intensity;
  }
}

}  // namespace tessolin
