#include "percolator/linear_svm.h"

#include <gtest/gtest.h>

namespace korvex::test {
namespace {

using percolator::trainLinearSvm;

TEST(LinearSvm, SeparatesSeparableClassesWithTheirMargin) {
  // Positives above the line x + y = 3, negatives below, with the bias
  // needed to place it.
  std::vector<std::vector<double>> points;
  std::vector<bool> positive;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      if (i + j == 3) continue;
      points.push_back({static_cast<double>(i), static_cast<double>(j)});
      positive.push_back(i + j > 3);
    }
  }
  std::vector<const std::vector<double>*> examples;
  for (const auto& point : points) examples.push_back(&point);
  percolator::SvmSettings settings;
  settings.positiveCost = settings.negativeCost = 100.0;
  settings.tolerance = 1e-4;
  const percolator::LinearModel model = trainLinearSvm(examples, positive, settings);
  for (std::size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(model.score(points[i]) > 0, positive[i]) << points[i][0] << "," << points[i][1];
  }
  // The widest margin puts both axes on an equal footing.
  EXPECT_NEAR(model.weights[0], model.weights[1], 0.05);
}

TEST(LinearSvm, NoExamplesGiveAnEmptyModel) {
  const percolator::LinearModel model = trainLinearSvm({}, {}, {});
  EXPECT_TRUE(model.weights.empty());
  EXPECT_EQ(model.score({1.0}), 0.0);
}

}  // namespace
}  // namespace korvex::test
