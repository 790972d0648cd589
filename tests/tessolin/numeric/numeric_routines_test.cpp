/*
 * Checks the numeric routines against values that can be worked out by hand: rounding, number
 * formatting, polynomial fitting, singular value decomposition and binomial probability. The
 * rounding tests run tables of inputs through one function each, while the fitting tests pass in
 * output variables and inspect what the call left there. Results are compared within a tolerance
 * where arithmetic error is expected, and exactly where a limit, a text or a reset value is the
 * contract. The tests share no state, so they can run in any order.
 */
#include "tessolin/numeric/numeric_routines.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

namespace tessolin {
namespace {

struct RoundCase {
  double x;
  int n;
  double expected;
};

TEST(RoundToDecimals, RoundsHalvesAwayFromZero) {
  // 0.125 is exact in binary, so it is a true half at two places. A negative count of places
  // returns the input unchanged.
  const RoundCase cases[] = {
      {0.125, 2, 0.13},
      {-0.125, 2, -0.13},
      {-0.004, 2, 0.0},
      {2.5, 0, 3.0},
      {-2.5, 0, -3.0},
      {2.4999, 0, 2.0},
      {1234.5678919, 6, 1234.567892},
      {0.49, 0, 0.0},
      {3.7, -1, 3.7},
  };
  for (const RoundCase& c : cases) {
    EXPECT_DOUBLE_EQ(roundToDecimals(c.x, c.n), c.expected) << c.x << " to " << c.n;
  }
}

TEST(RoundToSignificant, RoundsToDigits) {
  // Four digits of 12345.678 leave 1234.5678 to round, giving 1235 and then 12350. Zero has no
  // leading digit to scale by, yet must come back as zero.
  const RoundCase cases[] = {
      {12345.678, 4, 12350.0}, {0.000123456, 3, 0.000123}, {1000.0, 4, 1000.0}, {-2.5, 1, -3.0},
      {0.0, 4, 0.0},           {12345.678, -1, 12345.678},
  };
  for (const RoundCase& c : cases) {
    EXPECT_DOUBLE_EQ(roundToSignificant(c.x, c.n), c.expected) << c.x << " to " << c.n;
  }
}

TEST(RoundToSignificant, SaturatesAt32Bits) {
  // 12 significant digits of a 12-digit number do not fit 32 bits.
  EXPECT_DOUBLE_EQ(roundToSignificant(123456789012.0, 12), 2147483647.0);
  // The negative limit is one larger in magnitude than the positive one, so each sign needs its
  // own check.
  EXPECT_DOUBLE_EQ(roundToSignificant(-123456789012.0, 12), -2147483648.0);
}

TEST(RoundToDecimals, InfiniteInputSaturates) {
  EXPECT_EQ(roundToDecimals(std::numeric_limits<double>::infinity(), 0), DBL_MAX);
  EXPECT_EQ(roundToDecimals(-std::numeric_limits<double>::infinity(), 0), -DBL_MAX);
}

TEST(FormatSignificant, PrintsSevenDigits) {
  EXPECT_EQ(formatSignificant(0.0123456789), "0.0123457");
  EXPECT_EQ(formatSignificant(-0.5), "-0.5");
  EXPECT_EQ(formatSignificant(0.0), "0");
  // The expected texts carry at most six significant digits, so a seven-digit whole part switches
  // to exponent form.
  EXPECT_EQ(formatSignificant(1234567.89), "1.23457e+06");
}

TEST(PolynomialTerms, PowersOfX) {
  // The vector's size sets how many powers are written, starting with x to the power 0.
  std::vector<double> terms(4);
  polynomialTerms(2.0, terms);
  EXPECT_EQ(terms, (std::vector<double>{1, 2, 4, 8}));
}

TEST(FitPolynomial, ParabolaFitsExactly) {
  std::vector<double> x, y;
  for (int i = 0; i < 10; ++i) {
    x.push_back(i * 0.7 - 2.0);
    y.push_back(1.5 - 2.0 * x.back() + 0.25 * x.back() * x.back());
  }
  std::vector<double> c;
  double r2 = 0, chi2 = -1;
  // The last argument counts coefficients, not the degree: 3 means constant, linear and quadratic.
  ASSERT_TRUE(fitPolynomial(x, y, c, r2, chi2, 3));
  ASSERT_EQ(c.size(), 3u);
  EXPECT_NEAR(c[0], 1.5, 1e-9);
  EXPECT_NEAR(c[1], -2.0, 1e-9);
  EXPECT_NEAR(c[2], 0.25, 1e-9);
  EXPECT_NEAR(r2, 1.0, 1e-12);
  EXPECT_NEAR(chi2, 0.0, 1e-12);
}

TEST(FitPolynomial, NoisyLineHasChiSquareOfResiduals) {
  const std::vector<double> x{0, 1, 2, 3};
  const std::vector<double> y{0, 1.1, 1.9, 3.0};
  std::vector<double> c;
  double r2 = 0, chi2 = 0;
  ASSERT_TRUE(fitPolynomial(x, y, c, r2, chi2, 2));
  // Chi-square is the unweighted sum of squared residuals. Here the line is 0.03 + 0.98x, the
  // residuals are -0.03, 0.09, -0.09 and 0.03, and the sum is 0.018.
  double ss = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double e = y[i] - (c[0] + c[1] * x[i]);
    ss += e * e;
  }
  EXPECT_NEAR(chi2, ss, 1e-12);
  EXPECT_GT(r2, 0.98);
  EXPECT_LT(r2, 1.0);
}

TEST(FitPolynomial, RefusesTooFewPointsOrMismatchedLengths) {
  // The outputs start non-zero to prove that a refused fit clears them.
  std::vector<double> c{9.0};
  double r2 = 5, chi2 = 5;
  EXPECT_FALSE(fitPolynomial({1, 2}, {1, 4}, c, r2, chi2, 3));
  EXPECT_TRUE(c.empty());
  EXPECT_EQ(r2, 0.0);
  EXPECT_EQ(chi2, 0.0);
  EXPECT_FALSE(fitPolynomial({1, 2, 3}, {1, 4}, c, r2, chi2, 2));
}

TEST(FitPolynomial, EqualYGiveFiniteRSquared) {
  std::vector<double> c;
  double r2 = 0, chi2 = 0;
  // Equal y values have zero total variation, so a plain R-squared ratio would divide by zero; a
  // perfect fit must report 1.
  ASSERT_TRUE(fitPolynomial({1, 2, 3, 4}, {5, 5, 5, 5}, c, r2, chi2, 2));
  EXPECT_TRUE(std::isfinite(r2));
  EXPECT_EQ(r2, 1.0);
  EXPECT_NEAR(c[0], 5.0, 1e-9);
}

TEST(SvdDecompose, ReconstructsTheArray) {
  const std::vector<std::vector<double>> original{{2, -1, 0}, {4, 3, 1}, {0, 1, 5}, {1, 1, 1}};
  // The decomposition overwrites its first argument with U, so the original is kept for
  // comparison.
  auto u = original;
  std::vector<double> w;
  std::vector<std::vector<double>> v;
  svdDecompose(u, w, v);
  for (double value : w) EXPECT_GE(value, 0.0);
  for (std::size_t i = 0; i < original.size(); ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      double sum = 0;
      // V is returned untransposed, hence v[j][k] rather than v[k][j].
      for (std::size_t k = 0; k < 3; ++k) sum += u[i][k] * w[k] * v[j][k];
      EXPECT_NEAR(sum, original[i][j], 1e-12);
    }
  }
}

TEST(BinomialProbability, PointProbability) {
  EXPECT_NEAR(binomialProbability(0, 0, 0.3), 1.0, 1e-12);
  EXPECT_NEAR(binomialProbability(0, 7, 0.2), std::pow(0.8, 7), 1e-12);
  // Two successes in four fair trials: 6 of the 16 outcomes.
  EXPECT_NEAR(binomialProbability(2, 4, 0.5), 6.0 / 16.0, 1e-12);
}

}  // namespace
}  // namespace tessolin
