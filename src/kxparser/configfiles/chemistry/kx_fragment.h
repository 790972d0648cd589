// One calculated fragment ion of a peptide and the experimental peaks that
// matched it.
#pragma once

#include <string>
#include <vector>

namespace tessolin {

class kx_fragment {
 public:
  // seriesRule names the ion series (fragmentation rules 5 to 16 and 21 to
  // 25); other rules leave the series empty. A firstMatchMass above 0 records
  // that peak as the first match.
  kx_fragment(int seriesRule, double mass, double neutralLoss, int column, int charge,
              double firstMatchMass, double firstMatchIntensity);

  const std::string& getSeries() const { return m_series; }
  double getMass() const { return m_mass; }
  double getNeutralLoss() const { return m_neutralLoss; }
  int getColumn() const { return m_column; }
  int getCharge() const { return m_charge; }
  // Copies the matched peaks in ascending mass and returns their number.
  int getMatchedPeaks(std::vector<double>& masses, std::vector<double>& intensities) const;
  // The most intense matched peak (the earliest of equal ones); 0 when none.
  double getBestMatchMass() const { return m_bestMass; }
  double getBestMatchIntensity() const { return m_bestIntensity; }

  void clearMatches();
  void addMatch(double mass, double intensity);

 private:
  std::string m_series;
  double m_mass;
  double m_neutralLoss;
  int m_column;
  int m_charge;
  std::vector<double> m_matchedMasses;
  std::vector<double> m_matchedIntensities;
  double m_bestMass = 0.0;
  double m_bestIntensity = 0.0;
};

}  // namespace tessolin
