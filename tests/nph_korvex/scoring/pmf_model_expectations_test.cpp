// A real fingerprint model (tryptic cleavage, oxidised methionine) behind
// the fingerprint tables' source, and the chunk's tables built from it.
#include "nph_korvex/scoring/pmf_model_expectations.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <span>

#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_preparation.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "nph_korvex/input/query_fixture.h"

namespace korvex {
namespace {

// Builds tables for peptide lengths up to 31 and proteins up to 2000, with one variable
// modification on M. The cleavage tables and the modification factors are filled by separate
// calls, so both must run before the model is read.
CPepProb trypsinWithOxidation() {
  CPepProb model;
  PmfCleavage cleavage;
  cleavage.present = true;
  cleavage.probability = 0.1;
  model.buildTables(cleavage, 1, 1.0, 3, 31, 2000);
  PmfVariableMod oxidation;
  oxidation.residueSpecific = true;
  oxidation.residueMask = 1u << ('M' - 'A');
  std::array<double, 26> frequencies{};
  frequencies['M' - 'A'] = 0.02;
  model.computeModFactors(std::span(&oxidation, 1), frequencies);
  return model;
}

using PmfModelExpectationsTest = test::QueryFixture;

TEST_F(PmfModelExpectationsTest, EveryReadIsTheModelsOwn) {
  const CPepProb model = trypsinWithOxidation();
  const PmfModelExpectations source(model);
  ASSERT_GT(source.rowCount(), 3);
  EXPECT_EQ(source.rowCount(), model.rowCount());
  // 5000 lies past the 2000 the tables were built for, so the lookup beyond the last row is
  // compared too.
  for (int length : {1, 50, 127, 400, 2000, 5000}) {
    EXPECT_EQ(source.rowForLength(length), model.rowForLength(length)) << length;
  }
  // The last row and peptide length 254, far above the tabulated 31, take the comparison to the
  // clamped ends.
  for (int row : {1, 2, source.rowCount()}) {
    for (int peptide : {1, 9, 30, 254}) {
      EXPECT_EQ(source.expectation(row, peptide), model.expectation(row, peptide));
    }
  }
  EXPECT_DOUBLE_EQ(source.modFactor(10), 10 * 0.02 + 1.0);
}

TEST_F(PmfModelExpectationsTest, TheChunksTablesComeFromTheModel) {
  const CPepProb model = trypsinWithOxidation();
  CQueryArray array(&context);
  auto query = std::make_shared<QUERY>(&context, false);
  query->mr = 1000.0;
  query->flags = kQueryHasMass;
  query->lowerMass = massToInt(999.5);
  query->upperMass = massToInt(1000.5);
  query->residueEstimate = 9;
  query->toleranceRatio = 0.01;
  array.queries = {query};
  array.iterationCount = 1;
  buildPmfTables(array, PlainResidueSource(), PmfModelExpectations(model), 400);

  const int row = model.rowForLength(400);
  // The row indexes the chunk's arrays below, so a row out of range has to end the test here.
  ASSERT_GT(row, 0);
  ASSERT_LT(row, kPmfRows);
  EXPECT_EQ(model.rowForLength(array.rowLength[static_cast<std::size_t>(row)]), row);
  // The expected value is the model's expectation for 9 residues times the tolerance ratio 0.01,
  // the modification factor 9 * 0.02 + 1 = 1.18 and the protein length that the row stands for.
  const double v = model.expectation(row, 9) * 0.01 * model.modFactor(9) *
                   array.rowLength[static_cast<std::size_t>(row)];
  ASSERT_EQ(query->pmfV.size(), 1u);
  EXPECT_DOUBLE_EQ(query->pmfV[0][static_cast<std::size_t>(row)], v);
}

}  // namespace
}  // namespace korvex
