// The peptide mass fingerprint model's tables as the chunk's fingerprint
// tables read them: rows, protein length to row, expectations and
// modification factors, one to one. The model must outlive the adapter and
// keep its tables while the chunk's tables are built.
#pragma once

#include "nph_korvex/input/query_iterations.h"

namespace korvex {

class CPepProb;

class PmfModelExpectations final : public PmfExpectationSource {
 public:
  explicit PmfModelExpectations(const CPepProb& model) : m_model(model) {}

  int rowCount() const override;
  int rowForLength(int proteinLength) const override;
  double expectation(int row, int peptideLength) const override;
  double modFactor(int peptideLength) const override;

 private:
  const CPepProb& m_model;
};

}  // namespace korvex
