// The significance of spectral-library matches. A library score (0 to 999,
// a scaled dot product of two spectra) is no ion score: how often chance
// reaches it depends on the library, the spectra and the tolerances, so the
// model is fitted to the search's own chance matches, the library matches
// below rank 1 of each query (of another peptide than its rank 1). Their
// upper half is taken as an exponential tail: the share of chance matches
// scoring at least s falls tenfold every so many score points, and a
// match's expectation is that share at its score.
//
// Where the chance matches are too few, or their scores do not fall, no
// model is fitted (fit() says why) and the default one holds: a match is
// significant at the default significance level exactly when it scores at
// least kDefaultScoreThreshold, its expectation falling tenfold every
// kDefaultScoresPerDecade points above it.
#pragma once

#include <string>
#include <vector>

namespace tessolin {

class kx_libraryscoringmodel {
 public:
  // The fewest chance scores a fit takes.
  static constexpr std::size_t kMinimumChanceScores = 20;
  // The default model: the score of a match significant at
  // kDefaultSignificance (a dot product of 0.5), and its slope.
  static constexpr double kDefaultScoreThreshold = 500.0;
  static constexpr double kDefaultScoresPerDecade = 100.0;
  static constexpr double kDefaultSignificance = 0.05;

  // Fits the model to the scores of chance matches; false, with the
  // default model in force and reason saying why, when it cannot.
  bool fit(std::vector<double> chanceScores, std::string& reason);
  bool isFitted() const { return m_fitted; }
  // The expectation of a match of score: the share of chance matches
  // expected to score as high. At most 1e+06, so that a page's figures stay
  // finite.
  double expectation(double score) const;

 private:
  bool m_fitted = false;
  // log10(expectation) = m_intercept + m_slope * score.
  double m_intercept = 0.0;
  double m_slope = 0.0;
};

}  // namespace tessolin
