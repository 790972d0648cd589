/*
 * Passes each lookup straight to the borrowed model without caching, range checks or conversion,
 * so rows and lengths must meet whatever rules the model itself sets.
 */
#include "nph_korvex/scoring/pmf_model_expectations.h"

#include "nph_korvex/scoring/pmf_model.h"

namespace korvex {

int PmfModelExpectations::rowCount() const { return m_model.rowCount(); }

int PmfModelExpectations::rowForLength(int proteinLength) const {
  return m_model.rowForLength(proteinLength);
}

double PmfModelExpectations::expectation(int row, int peptideLength) const {
  return m_model.expectation(row, peptideLength);
}

double PmfModelExpectations::modFactor(int peptideLength) const {
  return m_model.modFactor(peptideLength);
}

}  // namespace korvex
