/*
 * Checks that the exact number writers shorten a double only where no digit of it is lost. A table
 * drives the first test: each value is written once with significant digits and once in fixed
 * notation, into the same buffer, and both texts must match the table and parse back through
 * strtod to the identical double. The second test has no expected texts and relies on the
 * read-back alone, for values at the limits of the double range.
 */
#include "nph_korvex/output/exact_number_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace korvex {
namespace {

struct ExactCase {
  double value;
  int precision;
  const char* significant;  // writeExactSignificant
  const char* fixed;        // writeExactFixed
};

// The precision asked for where it reads back exactly; the shortest exact
// text where it would not.
TEST(ExactNumberText, KeepsThePrecisionAskedForOnlyWhereNothingIsLost) {
  // At precision 2, 2600 survives as 2.6e+03, but 2654.5 would turn into 2.7e+03, so its five
  // digits stay.
  const ExactCase cases[] = {
      {2600.0, 2, "2.6e+03", "2600.00"},
      {0.5, 2, "0.5", "0.50"},
      {0.0, 2, "0", "0.00"},
      {6.7323679924, 2, "6.7323679924", "6.7323679924"},
      {2654.5, 2, "2654.5", "2654.50"},
      {1234.5678, 4, "1234.5678", "1234.5678"},
      {1e-7, 2, "1e-07", "0.0000001"},
      {123456789012.0, 3, "1.23456789012e+11", "123456789012.000"},
  };
  for (const ExactCase& c : cases) {
    SCOPED_TRACE(c.value);
    char text[kExactNumberTextSize];
    EXPECT_EQ(writeExactSignificant(text, c.value, c.precision), std::string(c.significant).size());
    EXPECT_STREQ(text, c.significant);
    EXPECT_EQ(std::strtod(text, nullptr), c.value);
    EXPECT_EQ(writeExactFixed(text, c.value, c.precision), std::string(c.fixed).size());
    EXPECT_STREQ(text, c.fixed);
    EXPECT_EQ(std::strtod(text, nullptr), c.value);
  }
}

// Every double reads back, the largest and smallest among them.
TEST(ExactNumberText, ExtremesReadBack) {
  for (const double value : {1.7976931348623157e308, 4.9406564584124654e-324, -3.25e-5}) {
    SCOPED_TRACE(value);
    char text[kExactNumberTextSize];
    writeExactSignificant(text, value, 2);
    EXPECT_EQ(std::strtod(text, nullptr), value);
    writeExactFixed(text, value, 2);
    EXPECT_EQ(std::strtod(text, nullptr), value);
  }
}

}  // namespace
}  // namespace korvex
