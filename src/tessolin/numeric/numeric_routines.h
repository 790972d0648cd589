// Small numeric routines shared by the results file writer and the peptide
// feature finder: rounding (halves away from zero) to decimals or to
// significant digits, the seven-significant-digit text of fragment error
// statistics, a least-squares polynomial fit by singular value decomposition
// with its coefficient of determination, and the binomial point probability.
//
// All functions are pure and thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tessolin {

// x rounded to n decimals; n < 0 returns x unchanged.
double roundToDecimals(double x, int n);
// x rounded to n significant digits; n < 0 returns x unchanged, 0 gives 0.
// The scaled value is held in 32 bits, so more digits than that saturate.
double roundToSignificant(double x, int n);
// x rounded to 7 significant digits and printed with "%.6g"; 0 gives "0".
std::string formatSignificant(double x);

// terms = 1, x, x^2, ... for the length of terms.
void polynomialTerms(double x, std::vector<double>& terms);

// The basis functions of a linear least-squares fit: fills terms (already
// sized to the number of coefficients) for one abscissa.
using FitBasis = std::function<void(double x, std::vector<double>& terms)>;

// Least-squares fit of coefficients (sized by the caller) to the points
// (x[i], y[i]) with standard deviations sigma[i]; chiSquare is set.
void svdFit(const std::vector<double>& x, const std::vector<double>& y,
            const std::vector<double>& sigma, std::vector<double>& coefficients, double& chiSquare,
            const FitBasis& basis);

// Golub-Reinsch decomposition of the m x n array a (row-major, a[i][j]) in
// place into U (left in a), the singular values w (unsorted) and V.
void svdDecompose(std::vector<std::vector<double>>& a, std::vector<double>& w,
                  std::vector<std::vector<double>>& v);

// Solves U diag(w) V^T x = b for x, leaving out the terms whose w is 0.
void svdBackSubstitute(const std::vector<std::vector<double>>& u, const std::vector<double>& w,
                       const std::vector<std::vector<double>>& v, const std::vector<double>& b,
                       std::vector<double>& x);

// Fits a polynomial with n coefficients (c0 + c1 x + ...). False, with
// rSquared and chiSquare 0 and no coefficients, when x and y differ in
// length or hold fewer than n points. When every y is equal there is no
// variance to explain and rSquared is 1 (a finite value, never 0 / 0).
bool fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                   std::vector<double>& coefficients, double& rSquared, double& chiSquare, int n);

// The probability of exactly k successes in n trials of probability p
// (0 < p < 1): C(n, k) p^k (1 - p)^(n - k).
double binomialProbability(int k, int n, double p);

}  // namespace tessolin
