#include "percolator/linear_svm.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <random>

namespace korvex::percolator {

double LinearModel::score(const std::vector<double>& features) const {
  // Four running sums, not one: the additions of one chain wait on each
  // other, and scoring every training row each round is most of the time.
  const std::size_t count = std::min(weights.size(), features.size());
  const double* w = weights.data();
  const double* x = features.data();
  double sums[4] = {bias, 0.0, 0.0, 0.0};
  std::size_t f = 0;
  for (; f + 4 <= count; f += 4) {
    for (std::size_t lane = 0; lane < 4; ++lane) sums[lane] += w[f + lane] * x[f + lane];
  }
  for (; f < count; ++f) sums[0] += w[f] * x[f];
  return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}

LinearModel trainLinearSvm(const std::vector<const std::vector<double>*>& examples,
                           const std::vector<bool>& positive, const SvmSettings& settings) {
  LinearModel model;
  if (examples.empty()) return model;
  const std::size_t dimensions = examples.front()->size();
  model.weights.assign(dimensions, 0.0);
  const std::size_t n = examples.size();

  // With the squared hinge loss the dual gains a diagonal 1 / (2 C_i).
  std::vector<double> alpha(n, 0.0);
  std::vector<double> diagonal(n);
  std::vector<double> curvature(n);
  for (std::size_t i = 0; i < n; ++i) {
    diagonal[i] = 0.5 / (positive[i] ? settings.positiveCost : settings.negativeCost);
    const std::vector<double>& x = *examples[i];
    curvature[i] = std::inner_product(x.begin(), x.end(), x.begin(), 1.0) + diagonal[i];
  }

  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), 0);
  std::mt19937 random(settings.seed);
  for (int epoch = 0; epoch < settings.maxEpochs; ++epoch) {
    std::shuffle(order.begin(), order.end(), random);
    double highest = -std::numeric_limits<double>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    for (const std::size_t i : order) {
      const std::vector<double>& x = *examples[i];
      const double y = positive[i] ? 1.0 : -1.0;
      const double gradient = y * model.score(x) - 1.0 + diagonal[i] * alpha[i];
      // At the bound alpha = 0 only a descent into the feasible side counts.
      const double projected = alpha[i] > 0.0 ? gradient : std::min(gradient, 0.0);
      highest = std::max(highest, projected);
      lowest = std::min(lowest, projected);
      if (projected == 0.0) continue;
      const double previous = alpha[i];
      alpha[i] = std::max(alpha[i] - gradient / curvature[i], 0.0);
      const double step = (alpha[i] - previous) * y;
      for (std::size_t f = 0; f < dimensions; ++f) model.weights[f] += step * x[f];
      model.bias += step;
    }
    if (highest - lowest <= settings.tolerance) break;
  }
  return model;
}

}  // namespace korvex::percolator
