#include "nph_korvex/output/printed_line.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace korvex {
namespace {

std::string printed(const char* format, int key, double value, int precision) {
  char text[512];
  std::snprintf(text, sizeof text, format, key, precision, value);
  return text;
}

// The results file's numeric lines read the same whether printf or the
// line builder made them: halfway values, a sign on zero, large and tiny
// numbers, no precision.
TEST(PrintedLine, NumbersReadAsPrintfPrintsThem) {
  const double infinity = std::numeric_limits<double>::infinity();
  const double values[] = {0.0,          -0.0,      0.5,      1.5,       2.5,
                           1234.0000005, -4e-7,     1e300,    -1e-300,   65535.99,
                           0.125,        1.0 / 3.0, infinity, -infinity, std::nan("")};
  for (const int precision : {0, 2, 6, -1}) {
    for (const double value : values) {
      for (const int key : {0, -7, INT_MAX, INT_MIN}) {
        PrintedLine line;
        line.text("q").number(key).text("=").fixed(value, precision).text("\n");
        EXPECT_EQ(std::string(line.str()), printed("q%d=%.*f\n", key, value, precision))
            << value << " at " << precision;
      }
    }
  }
}

}  // namespace
}  // namespace korvex
