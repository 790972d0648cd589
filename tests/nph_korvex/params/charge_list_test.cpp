/*
 * Checks the conversion between charge text and charge lists, the step from m/z to mass, and the
 * limits of the tolerance window. A list holds signed integers in which 0 stands for "Mr", and
 * that convention runs from the parser through the text writer to toMrList. The charge parsing
 * tests create their recorder before they parse, so that the messages sent during the call can be
 * compared by number, count and arguments. The mass and tolerance tests compare plain numbers and
 * need no set-up.
 */
#include "nph_korvex/params/charge_list.h"

#include <gtest/gtest.h>

#include "nph_korvex/params/tolerance_units.h"
#include "search_message_recorder.h"

namespace korvex {
namespace {

struct ChargeCase {
  const char* text;
  ChargeList expected;
  bool result;
  // Expected state of the flag that a closing "only" sets, as in "1+ only".
  bool only;
  int messages;  // count of message 61
};

class ParseChargeList : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(ParseChargeList, ReadsTheCharges) {
  const ChargeCase& c = GetParam();
  test::SearchMessageRecorder recorder;
  // Starts with charges that no row expects, so a parse that left the list untouched would fail
  // even in the rows that return false.
  ChargeList list{9, 9};
  bool only = false;
  EXPECT_EQ(parseChargeList(c.text, list, &only), c.result) << c.text;
  EXPECT_EQ(list, c.expected) << c.text;
  EXPECT_EQ(only, c.only) << c.text;
  EXPECT_EQ(recorder.messages.size(), static_cast<std::size_t>(c.messages)) << c.text;
  for (const auto& message : recorder.messages) EXPECT_EQ(message.number, 61);
}

// A token that cannot be read costs one message and is skipped: "2+, x, 3+" still returns true
// with {2, 3}. When no charge is left the list becomes {0} and the result is false. "MR" gives {0}
// as well, so the result, not the list, tells Mr from a failure. Blank text fails without a
// message, while ",,," sends one.
INSTANTIATE_TEST_SUITE_P(Cases, ParseChargeList,
                         ::testing::Values(ChargeCase{"2+, 3+ and 4+", {2, 3, 4}, true, false, 0},
                                           ChargeCase{"2+ and 3+", {2, 3}, true, false, 0},
                                           ChargeCase{"2+and3+", {2, 3}, true, false, 0},
                                           ChargeCase{"1+ and 2+, 3+, 4+ and 5+and6+",
                                                      {1, 2, 3, 4, 5, 6}, true, false, 0},
                                           ChargeCase{"1+ only", {1}, true, true, 0},
                                           ChargeCase{"MR", {0}, true, false, 0},
                                           ChargeCase{"-2", {-2}, true, false, 0},
                                           ChargeCase{"2-", {-2}, true, false, 0},
                                           ChargeCase{"+2,3", {2, 3}, true, false, 0},
                                           ChargeCase{"  \t\r\n", {0}, false, false, 0},
                                           ChargeCase{"", {0}, false, false, 0},
                                           ChargeCase{"abc", {0}, false, false, 1},
                                           ChargeCase{"2+, x, 3+", {2, 3}, true, false, 1},
                                           ChargeCase{",,,", {0}, false, false, 1},
                                           ChargeCase{"--2147483648", {0}, false, false, 1},
                                           // Read only in part: never a charge.
                                           ChargeCase{"1e308+", {0}, false, false, 1},
                                           ChargeCase{"2.5+, 3+", {3}, true, false, 1},
                                           ChargeCase{"2++", {0}, false, false, 1},
                                           ChargeCase{"0x2+", {0}, false, false, 1}));

// The message carries the refused token first and the whole text second. Both arrive without the
// surrounding blanks, so " abc " gives "abc" twice.
TEST(ParseChargeList, NamesTheTokenAndTheWholeText) {
  test::SearchMessageRecorder recorder;
  ChargeList list;
  parseChargeList(" abc ", list);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"abc", "abc"}));
}

TEST(ParseChargeList, RefusesATokenLongerThan63Characters) {
  test::SearchMessageRecorder recorder;
  // 63 ones and a "2" make 64 characters, one more than a token may have.
  const std::string longToken = std::string(63, '1') + "2";
  ChargeList list;
  EXPECT_FALSE(parseChargeList(longToken, list));
  EXPECT_EQ(list, ChargeList{0});
  ASSERT_EQ(recorder.numbers(), std::vector<int>{61});
  EXPECT_EQ(recorder.messages[0].args[0], longToken);

  // The refusal above left one message in the recorder; without this call the last check would
  // fail.
  recorder.clear();
  // 61 zeros and "2+" make exactly 63 characters, the longest token accepted, and the leading
  // zeros do not change the value.
  EXPECT_TRUE(parseChargeList(std::string(61, '0') + "2+", list));
  EXPECT_EQ(list, ChargeList{2});
  EXPECT_TRUE(recorder.messages.empty());
}

// An empty list and {0} both become "Mr", so the text cannot tell them apart. The sign follows the
// number, and entries are joined by a comma without a blank.
TEST(ChargeText, WritesListsAndSingleCharges) {
  EXPECT_EQ(chargeListToText({2, 3}), "2+,3+");
  EXPECT_EQ(chargeListToText({}), "Mr");
  EXPECT_EQ(chargeListToText({0}), "Mr");
  EXPECT_EQ(chargeListToText({-1}), "1-");
  EXPECT_EQ(chargeListToText({0, 2}), "Mr,2+");
  EXPECT_EQ(chargeToText(-3), "3-");
  EXPECT_EQ(chargeToText(0), "Mr");
}

TEST(MassConversion, MzToMrAndMH) {
  // The mass taken off per positive charge, 1.007276035. At m/z 500 and charge 2 the result is
  // (500 - 1.007276035) * 2 = 997.98544793. A negative charge adds it instead, and charge 0 means
  // that the value already is Mr.
  const double p = 1.007825035 - 0.000549;
  EXPECT_DOUBLE_EQ(mzToMr(500.0, 2, true), (500.0 - p) * 2);
  EXPECT_DOUBLE_EQ(mzToMr(500.0, -2, true), (500.0 + p) * 2);
  EXPECT_DOUBLE_EQ(mzToMr(500.0, 0, true), 500.0);
  EXPECT_DOUBLE_EQ(mzToMr(500.0, 2, false), (500.0 - (1.00794 - 0.000549)) * 2);
  // MH puts one such mass back for a positive charge. For charge -1 it is taken away again: Mr is
  // 500 + p, so MH returns to 500.
  EXPECT_DOUBLE_EQ(mzToMH(500.0, 2, true), (500.0 - p) * 2 + p);
  EXPECT_DOUBLE_EQ(mzToMH(500.0, -1, true), 500.0);

  // Both vectors start filled, to show that toMrList replaces their content and does not append to
  // it.
  std::vector<double> masses{1.0};
  std::vector<int> charges{7};
  chargeList::toMrList({0}, 500.0, masses, charges, true);
  EXPECT_EQ(masses, std::vector<double>{500.0});
  EXPECT_EQ(charges, std::vector<int>{0});
  chargeList::toMrList({}, 500.0, masses, charges, true);
  EXPECT_TRUE(masses.empty());
  // One mass is written per charge in the order of the list, so equal indexes in the two vectors
  // belong together.
  chargeList::toMrList({2, 0}, 500.0, masses, charges, true);
  EXPECT_EQ(masses, (std::vector<double>{(500.0 - p) * 2, 500.0}));
  EXPECT_EQ(charges, (std::vector<int>{2, 0}));
}

// The lower limit stops at zero: 0.3 - 0.5 would be negative. Relative units scale with the mass,
// so 10 ppm of 1000 is 0.01 and 1 percent is 10, while 1 kDa is 1000 whatever the mass. The
// unknown unit 9 gives a window of no width, yet the lower limit of -1 is still raised to 0.
TEST(ToleranceUnits, WindowBounds) {
  EXPECT_EQ(getMassLowerLimit(0.3, 0.5, kUnitDa), 0.0);
  EXPECT_NEAR(getMassLowerLimit(1000.0, 10.0, kUnitPpm), 999.99, 1e-9);
  EXPECT_NEAR(getMassUpperLimit(1000.0, 10.0, kUnitPpm), 1000.01, 1e-9);
  EXPECT_DOUBLE_EQ(getMassUpperLimit(1000.0, 1.0, kUnitPercent), 1010.0);
  EXPECT_DOUBLE_EQ(getMassUpperLimit(1000.0, 5.0, kUnitMmu), 1000.005);
  EXPECT_DOUBLE_EQ(getMassUpperLimit(10.0, 1.0, kUnitKDa), 1010.0);
  EXPECT_EQ(getMassUpperLimit(10.0, 1.0, 9), 10.0);
  EXPECT_EQ(getMassLowerLimit(-1.0, 1.0, 9), 0.0);
}

// The unit's name has to be a prefix of the text, not the other way round: "Daltons" begins with
// "Da". No match gives -1, and a code without a name gives an empty string, not null.
TEST(ToleranceUnits, NamesMatchAsCaseSensitivePrefixes) {
  EXPECT_EQ(findToleranceUnitPrefix("Daltons"), kUnitDa);
  EXPECT_EQ(findToleranceUnitPrefix("da"), -1);
  EXPECT_EQ(findToleranceUnitPrefix("%"), kUnitPercent);
  EXPECT_EQ(findToleranceUnitPrefix("kDa"), kUnitKDa);
  EXPECT_EQ(findToleranceUnitPrefix("ppm"), kUnitPpm);
  EXPECT_STREQ(toleranceUnitName(kUnitMmu), "mmu");
  EXPECT_STREQ(toleranceUnitName(5), "");
}

}  // namespace
}  // namespace korvex
