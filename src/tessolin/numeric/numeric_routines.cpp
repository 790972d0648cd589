/*
 * Rounds and formats numbers, fits weighted least-squares models through a singular value
 * decomposition, and computes binomial probabilities. A polynomial fit passes from fitPolynomial
 * to svdFit, which builds the weighted matrix, has svdDecompose factor it in place, zeroes
 * negligible singular values and lets svdBackSubstitute solve for the coefficients. The routines
 * share no state: matrices and results travel through reference parameters, several of which are
 * overwritten.
 */
#include "tessolin/numeric/numeric_routines.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace tessolin {

namespace {

// Rounds a scaled value to a whole number, halves away from zero. Infinite
// or undefined input saturates so that callers never divide a NaN back.
double roundHalfAway(double y) {
  // NaN fails y > 0, so it comes back as -DBL_MAX, as minus infinity does.
  if (std::isinf(y) || std::isnan(y)) return y > 0 ? DBL_MAX : -DBL_MAX;
  if (y > -0.5 && y < 0.5) return 0.0;
  if (y > 0) {
    double r = std::ceil(y);
    // A half stays rounded up: 2.5 gives 3 with a gap of 0.5, while 2.4 gives a gap of 0.6 and
    // drops back to 2.
    if (r - y > 0.5) r -= 1.0;
    return r;
  }
  double r = std::floor(y);
  if (y - r > 0.5) r += 1.0;
  return r;
}

// The rounded value limited to the 32-bit range the significant-digit
// routines keep it in.
std::int32_t roundToInt32(double y) {
  const double r = roundHalfAway(y);
  // Converting a double outside the 32-bit range is undefined behaviour, so the limits apply
  // before the cast.
  if (r > 2147483647.0 || r < -2147483648.0) {
    return y > 0 ? std::numeric_limits<std::int32_t>::max()
                 : std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

// The scale that brings x to `digits` digits before the decimal point.
double significantScale(double x, int digits) {
  // For 1234.5 and 3 digits the exponent is 4 and the scale 0.1, giving 123.45. An exact power of
  // ten keeps one digit more, as log10 is already whole. x must not be zero.
  const int e = static_cast<int>(std::ceil(std::log10(std::fabs(x))));
  return std::pow(10.0, digits - e);
}

// sqrt(a^2 + b^2) without overflow or destructive underflow.
double hypotenuse(double a, double b) {
  const double absA = std::fabs(a);
  const double absB = std::fabs(b);
  // Only the ratio, at most 1, is ever squared; the zero test keeps 0/0 out.
  const double big = std::max(absA, absB);
  if (big == 0.0) return 0.0;
  const double ratio = std::min(absA, absB) / big;
  return big * std::sqrt(1.0 + ratio * ratio);
}

constexpr int kMaxSweeps = 30;
// Relative to the largest singular value of the fit, not an absolute limit.
constexpr double kSingularCutOff = 1e-13;

}  // namespace

// A negative n returns x unchanged. With x = 1.25 and n = 1, 12.5 rounds to 13 and the result is
// 1.3.
double roundToDecimals(double x, int n) {
  if (n < 0) return x;
  const double s = std::pow(10.0, n);
  return roundHalfAway(s * x) / s;
}

// The scaled value reaches about 10^n at most, so up to nine digits fit the 32-bit range; beyond
// that roundToInt32 can clamp it. Zero is handled apart because its logarithm is not finite.
double roundToSignificant(double x, int n) {
  if (n < 0) return x;
  if (x == 0.0) return 0.0;
  const double s = significantScale(x, n);
  return roundToInt32(s * x) / s;
}

std::string formatSignificant(double x) {
  if (x == 0.0) return "0";
  const double s = significantScale(x, 7);
  // Rounding to seven digits comes before the six-digit print: 1234.5678 becomes 1234.568 and
  // prints as 1234.57.
  const double v = roundToInt32(s * x) / s;
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The size of terms on entry sets how many powers are made: x = 2 with four entries gives 1, 2, 4,
// 8.
void polynomialTerms(double x, std::vector<double>& terms) {
  if (terms.empty()) return;
  terms[0] = 1.0;
  for (std::size_t j = 1; j < terms.size(); ++j) terms[j] = x * terms[j - 1];
}

// Factors a into U * diag(w) * V^T by the Golub-Reinsch method. On return a holds U, and v holds V
// itself, not its transpose. The singular values are not sorted. Each row of a must be as long as
// the first; an empty matrix gives empty w and v.
void svdDecompose(std::vector<std::vector<double>>& a, std::vector<double>& w,
                  std::vector<std::vector<double>>& v) {
  const int m = static_cast<int>(a.size());
  const int n = m == 0 ? 0 : static_cast<int>(a[0].size());
  w.assign(n, 0.0);
  v.assign(n, std::vector<double>(n, 0.0));
  if (n == 0) return;
  std::vector<double> rv1(n, 0.0);
  double g = 0.0, scale = 0.0, anorm = 0.0;
  int l = 0;

  // Householder reduction to bidiagonal form.
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    // Stores the superdiagonal value left by the previous pass's row step. On the first pass both
    // factors are 0, which makes rv1[0] zero, as the split search below needs.
    rv1[i] = scale * g;
    g = 0.0;
    double s = 0.0;
    scale = 0.0;
    if (i < m) {
      // Dividing by the column's absolute sum keeps the squares from overflowing or underflowing;
      // a column of zeros needs no reflection.
      for (int k = i; k < m; ++k) scale += std::fabs(a[k][i]);
      if (scale != 0.0) {
        for (int k = i; k < m; ++k) {
          a[k][i] /= scale;
          s += a[k][i] * a[k][i];
        }
        const double f = a[i][i];
        // g takes the sign opposite to f so that f - g adds magnitudes instead of cancelling. A
        // column (3, 4) has scale 7 and g = -5/7, so w[i] becomes -5.
        g = -std::copysign(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][i] = f - g;
        for (int j = l; j < n; ++j) {
          double sum = 0.0;
          for (int k = i; k < m; ++k) sum += a[k][i] * a[k][j];
          const double factor = sum / h;
          for (int k = i; k < m; ++k) a[k][j] += factor * a[k][i];
        }
        // The reflection vector, back in its original scale, stays in a for the accumulation loops
        // to read.
        for (int k = i; k < m; ++k) a[k][i] *= scale;
      }
    }
    w[i] = scale * g;
    g = 0.0;
    s = 0.0;
    scale = 0.0;
    // The same reflection is applied from the right to clear row i beyond the superdiagonal; the
    // last column has nothing to its right.
    if (i < m && i != n - 1) {
      for (int k = l; k < n; ++k) scale += std::fabs(a[i][k]);
      if (scale != 0.0) {
        for (int k = l; k < n; ++k) {
          a[i][k] /= scale;
          s += a[i][k] * a[i][k];
        }
        const double f = a[i][l];
        g = -std::copysign(std::sqrt(s), f);
        const double h = f * g - s;
        a[i][l] = f - g;
        // Entries from l on are only scratch here; each is overwritten with its superdiagonal
        // value when the outer loop reaches it.
        for (int k = l; k < n; ++k) rv1[k] = a[i][k] / h;
        for (int j = l; j < m; ++j) {
          double sum = 0.0;
          for (int k = l; k < n; ++k) sum += a[j][k] * a[i][k];
          for (int k = l; k < n; ++k) a[j][k] += sum * rv1[k];
        }
        for (int k = l; k < n; ++k) a[i][k] *= scale;
      }
    }
    // anorm is the yardstick for the sweeps: a value that leaves it unchanged when added counts as
    // zero.
    anorm = std::max(anorm, std::fabs(w[i]) + std::fabs(rv1[i]));
  }

  // Accumulation of the right-hand transformations.
  for (int i = n - 1; i >= 0; --i) {
    // Here g and l still hold rv1[i + 1] and i + 1 from the previous pass, so the loop must run
    // downwards.
    if (i < n - 1) {
      if (g != 0.0) {
        // Dividing twice avoids forming the product a[i][l] * g, which could underflow.
        for (int j = l; j < n; ++j) v[j][i] = (a[i][j] / a[i][l]) / g;
        for (int j = l; j < n; ++j) {
          double sum = 0.0;
          for (int k = l; k < n; ++k) sum += a[i][k] * v[k][j];
          for (int k = l; k < n; ++k) v[k][j] += sum * v[k][i];
        }
      }
      for (int j = l; j < n; ++j) v[i][j] = v[j][i] = 0.0;
    }
    v[i][i] = 1.0;
    g = rv1[i];
    l = i;
  }

  // Accumulation of the left-hand transformations.
  for (int i = std::min(m, n) - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    for (int j = l; j < n; ++j) a[i][j] = 0.0;
    if (g != 0.0) {
      g = 1.0 / g;
      for (int j = l; j < n; ++j) {
        double sum = 0.0;
        for (int k = l; k < m; ++k) sum += a[k][i] * a[k][j];
        const double factor = (sum / a[i][i]) * g;
        for (int k = i; k < m; ++k) a[k][j] += factor * a[k][i];
      }
      for (int j = i; j < m; ++j) a[j][i] *= g;
    } else {
      for (int j = i; j < m; ++j) a[j][i] = 0.0;
    }
    a[i][i] += 1.0;
  }

  // Diagonalisation of the bidiagonal form by implicitly shifted QR sweeps.
  for (int k = n - 1; k >= 0; --k) {
    for (int sweep = 1; sweep <= kMaxSweeps; ++sweep) {
      bool split = true;
      int nm = 0;
      // Looks upwards from k for the start l of a block that can be treated separately. A
      // negligible rv1[l] already separates it; a negligible w[l - 1] leaves split true, and
      // rv1[l] must first be rotated away.
      for (l = k; l >= 0; --l) {
        nm = l - 1;
        // rv1[0] is always zero, so the test stops at l = 0 at the latest.
        if (std::fabs(rv1[l]) + anorm == anorm) {
          split = false;
          break;
        }
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      if (split) {
        double c = 0.0, s = 1.0;
        for (int i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          double h = hypotenuse(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          // The rotation that cancels the superdiagonal element is also applied to columns nm and
          // i of U, so the product of the factors is unchanged.
          for (int j = 0; j < m; ++j) {
            const double y = a[j][nm];
            const double z = a[j][i];
            a[j][nm] = y * c + z * s;
            a[j][i] = z * c - y * s;
          }
        }
      }
      double z = w[k];
      // A block of one element has converged. A negative singular value is made positive, and
      // column k of V changes sign with it to preserve the product.
      if (l == k) {
        if (z < 0.0) {
          w[k] = -z;
          for (int j = 0; j < n; ++j) v[j][k] = -v[j][k];
        }
        break;
      }
      // Not converged within the sweep limit: keep what there is.
      if (sweep == kMaxSweeps) break;
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = rv1[nm];
      double h = rv1[k];
      // Derives the shift from the bottom 2x2 minor of the block, which speeds up convergence of
      // w[k].
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = hypotenuse(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + std::copysign(g, f))) - h)) / x;
      double c = 1.0, s = 1.0;
      // Each step rotates two neighbouring columns of V, then the matching two of U, pushing the
      // unwanted off-diagonal element down the block until it drops out at k.
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = hypotenuse(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 0; jj < n; ++jj) {
          x = v[jj][j];
          z = v[jj][i];
          v[jj][j] = x * c + z * s;
          v[jj][i] = z * c - x * s;
        }
        z = hypotenuse(f, h);
        w[j] = z;
        // With z zero any rotation will do, so c and s keep their earlier values and the division
        // is skipped.
        if (z != 0.0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 0; jj < m; ++jj) {
          y = a[jj][j];
          z = a[jj][i];
          a[jj][j] = y * c + z * s;
          a[jj][i] = z * c - y * s;
        }
      }
      // The block's new last superdiagonal and diagonal elements are stored for the next sweep to
      // test for convergence.
      rv1[l] = 0.0;
      rv1[k] = f;
      w[k] = x;
    }
  }
}

// Computes x = V * diag(1/w) * U^T * b from svdDecompose's output. b needs one entry per row of u.
void svdBackSubstitute(const std::vector<std::vector<double>>& u, const std::vector<double>& w,
                       const std::vector<std::vector<double>>& v, const std::vector<double>& b,
                       std::vector<double>& x) {
  const std::size_t n = w.size();
  std::vector<double> tmp(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    // A zero singular value contributes nothing instead of causing a division by zero, so callers
    // can switch a direction off by zeroing its w.
    if (w[j] == 0.0) continue;
    double sum = 0.0;
    for (std::size_t i = 0; i < u.size(); ++i) sum += u[i][j] * b[i];
    tmp[j] = sum / w[j];
  }
  x.assign(n, 0.0);
  for (std::size_t j = 0; j < n; ++j) {
    double sum = 0.0;
    for (std::size_t jj = 0; jj < n; ++jj) sum += v[j][jj] * tmp[jj];
    x[j] = sum;
  }
}

// The size of coefficients on entry fixes the number of basis functions; its values are replaced.
// Each row is divided by its sigma, which must not be zero, so the solution minimises chiSquare.
void svdFit(const std::vector<double>& x, const std::vector<double>& y,
            const std::vector<double>& sigma, std::vector<double>& coefficients, double& chiSquare,
            const FitBasis& basis) {
  const std::size_t points = x.size();
  const std::size_t n = coefficients.size();
  std::vector<double> terms(n, 0.0);
  std::vector<std::vector<double>> u(points, std::vector<double>(n, 0.0));
  std::vector<double> b(points, 0.0);
  for (std::size_t i = 0; i < points; ++i) {
    basis(x[i], terms);
    const double weight = 1.0 / sigma[i];
    for (std::size_t j = 0; j < n; ++j) u[i][j] = terms[j] * weight;
    b[i] = y[i] * weight;
  }
  std::vector<double> w;
  std::vector<std::vector<double>> v;
  svdDecompose(u, w, v);
  double wMax = 0.0;
  for (double value : w) wMax = std::max(wMax, value);
  // With a largest singular value of 100, values below 1e-11 are zeroed; keeping them would let
  // nearly dependent basis functions blow up the coefficients.
  const double threshold = kSingularCutOff * wMax;
  for (double& value : w) {
    if (value < threshold) value = 0.0;
  }
  // u no longer holds the weighted matrix but the left factor that svdDecompose wrote over it.
  svdBackSubstitute(u, w, v, b, coefficients);
  chiSquare = 0.0;
  for (std::size_t i = 0; i < points; ++i) {
    basis(x[i], terms);
    double fitted = 0.0;
    for (std::size_t j = 0; j < n; ++j) fitted += coefficients[j] * terms[j];
    const double residual = (y[i] - fitted) / sigma[i];
    chiSquare += residual * residual;
  }
}

// n counts coefficients, not the degree: n = 3 fits a quadratic, constant term first. Unusable
// input returns false with coefficients empty and both statistics 0.
bool fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                   std::vector<double>& coefficients, double& rSquared, double& chiSquare, int n) {
  rSquared = 0.0;
  chiSquare = 0.0;
  coefficients.clear();
  if (n <= 0 || x.size() != y.size() || x.size() < static_cast<std::size_t>(n)) return false;
  coefficients.assign(n, 0.0);
  // Unit sigmas weight the points equally, so chiSquare is the plain sum of squared residuals.
  const std::vector<double> sigma(x.size(), 1.0);
  svdFit(x, y, sigma, coefficients, chiSquare, polynomialTerms);

  double mean = 0.0;
  for (double value : y) mean += value;
  mean /= static_cast<double>(y.size());
  double ssTot = 0.0;
  double ssRes = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    ssTot += (y[i] - mean) * (y[i] - mean);
    double fitted = 0.0;
    double power = 1.0;
    for (int j = 0; j < n; ++j) {
      fitted += coefficients[j] * power;
      power *= x[i];
    }
    ssRes += (y[i] - fitted) * (y[i] - fitted);
  }
  // Equal y values leave no variance to explain; the constant term fits
  // them, so any residual there is rounding and the fit counts as perfect.
  rSquared = ssTot == 0.0 ? 1.0 : 1.0 - ssRes / ssTot;
  return true;
}

// Adds logarithms, with lgamma(n + 1) as ln(n!), so large factorials do not overflow. For k = 2, n
// = 4, p = 0.5 this is 6 * 0.0625 = 0.375. It needs 0 <= k <= n, and p strictly between 0 and 1 to
// keep both logarithms finite.
double binomialProbability(int k, int n, double p) {
  return std::exp(std::lgamma(n + 1.0) - std::lgamma(k + 1.0) - std::lgamma(n - k + 1.0) +
                  (n - k) * std::log(1.0 - p) + k * std::log(p));
}

}  // namespace tessolin
