// A linear support vector machine with the squared hinge loss, trained by
// dual coordinate descent:
//   minimise  w'w / 2 + sum_i C_i max(0, 1 - y_i (w'x_i + b))^2
// with C_i = positiveCost for the positive examples and negativeCost for the
// negative ones. The bias is learnt as the weight of a constant feature 1
// (and so is regularised like the others).
#pragma once

#include <cstdint>
#include <vector>

namespace korvex::percolator {

struct LinearModel {
  std::vector<double> weights;  // one per feature
  double bias = 0;

  double score(const std::vector<double>& features) const;
};

struct SvmSettings {
  double positiveCost = 1.0;
  double negativeCost = 1.0;
  double tolerance = 0.1;  // on the spread of the projected gradient
  int maxEpochs = 1000;
  std::uint32_t seed = 1;  // order of the coordinates within an epoch
};

// examples[i] are feature vectors of equal length; positive[i] their class.
LinearModel trainLinearSvm(const std::vector<const std::vector<double>*>& examples,
                           const std::vector<bool>& positive, const SvmSettings& settings);

}  // namespace korvex::percolator
