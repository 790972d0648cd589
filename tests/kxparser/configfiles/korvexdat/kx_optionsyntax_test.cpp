// The column arrangement and colour scheme shapes: a table of values with
// their verdicts, and the same verdicts as the extended regular expressions
// the checks were first written with, over many values built from the
// pieces that matter (names, separators, colours, letter case).

#include "kxparser/configfiles/korvexdat/kx_optionsyntax.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace tessolin {
namespace {

struct ShapeCase {
  const char* value;
  bool accepted;
};

TEST(ColumnArrangementShape, Table) {
  const ShapeCase cases[] = {
      {"Standard:family,member,db,acc", true},
      {"X:a", true},
      {"a,b:c", true},          // the name may hold commas
      {"X:a:b,c", true},        // and columns colons
      {"X: a , b ", true},
      {"X:a\nb", true},
      {"acc,score", false},     // no name
      {":acc", false},          // empty name
      {"X:", false},            // no column
      {"X:,a", false},
      {"X:a,", false},
      {"X:a,,b", false},
      {"X:,", false},
  };
  for (const ShapeCase& c : cases) {
    EXPECT_EQ(isColumnArrangement(c.value), c.accepted) << c.value;
  }
}

TEST(ColourSchemeShape, Table) {
  const ShapeCase cases[] = {
      {"unmatched=black", true},
      {"unmatched=gray,library_peak=#00ff00", true},
      {"UNMATCHED=Black", true},                      // any letter case
      {"unmatched=#00FFaa", true},
      {"terminal_series_ion_nl=orange", true},
      {"xunmatched=blackish", true},                  // found anywhere in the item
      {"a=b unmatched=red", true},
      {"unmatched=pink", false},                      // unknown colour
      {"unmatch=black", false},                       // unknown key
      {"unmatched=#00ff0", false},                    // five digits
      {"unmatched=#00gf00", false},
      {"unmatched = black", false},
      {"nonsense", false},
      {"unmatched=black,,", false},
      {"unmatched=black,", false},
      {",unmatched=black", false},
      {"unmatched=black,internal_ion", false},        // an item without "="
      {"unmatched=black,x=y", false},                 // an item without a setting
      {"=unmatched=black", true},
      {"unmatched=", false},
  };
  for (const ShapeCase& c : cases) {
    EXPECT_EQ(isColourScheme(c.value), c.accepted) << c.value;
  }
}

// The regular expressions of the first implementation, as the oracle.
bool columnArrangementByRegex(const std::string& value) {
  static const std::regex pattern("^([^:]+):([^,]+,)*([^,]+)$", std::regex::extended);
  return std::regex_match(value, pattern);
}

bool colourSchemeByRegex(const std::string& value) {
  static const std::regex list("^([^,]+=[^,]+,)*([^,]+=[^,]+)$", std::regex::extended);
  static const std::regex item(
      "(unmatched|internal_ion|immonium_ion|terminal_series_ion|terminal_series_ion_nl|"
      "library_peak)=(white|silver|gray|black|red|maroon|yellow|olive|lime|green|aqua|teal|"
      "blue|navy|fuchsia|purple|orange|#[0-9a-f]{6})",
      std::regex::extended | std::regex::icase);
  if (!std::regex_match(value, list)) return false;
  std::size_t begin = 0;
  while (begin <= value.size()) {
    const std::size_t comma = std::min(value.find(',', begin), value.size());
    if (!std::regex_search(value.begin() + static_cast<std::ptrdiff_t>(begin),
                           value.begin() + static_cast<std::ptrdiff_t>(comma), item)) {
      return false;
    }
    begin = comma + 1;
  }
  return true;
}

// Values of one to six pieces drawn at random (fixed seed).
std::vector<std::string> valuesFrom(const std::vector<std::string>& pieces, int count) {
  std::mt19937 random(92);
  std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(1, 6);
  std::vector<std::string> values;
  for (int i = 0; i < count; ++i) {
    std::string value;
    for (int n = length(random); n > 0; --n) value += pieces[piece(random)];
    values.push_back(value);
  }
  return values;
}

TEST(ColumnArrangementShape, SameVerdictsAsTheRegularExpression) {
  const std::vector<std::string> pieces = {"Standard", "acc", "s", ":", ",", " ", "\n", ",,", "::"};
  int accepted = 0;
  for (const std::string& value : valuesFrom(pieces, 20000)) {
    ASSERT_EQ(isColumnArrangement(value), columnArrangementByRegex(value)) << value;
    accepted += isColumnArrangement(value) ? 1 : 0;
  }
  // Both verdicts well represented, or the comparison shows little.
  EXPECT_GT(accepted, 2000);
  EXPECT_LT(accepted, 18000);
}

TEST(ColourSchemeShape, SameVerdictsAsTheRegularExpression) {
  const std::vector<std::string> pieces = {
      "unmatched=", "Internal_Ion=", "library_peak=", "terminal_series_ion", "_nl=", "immonium",
      "_ion=",      "black",         "ORANGE",        "Fuchsia",             "pink", "#00ff00",
      "#0aFF9",     "g0",            "=",             ",",                   "x",    " "};
  int accepted = 0;
  for (const std::string& value : valuesFrom(pieces, 50000)) {
    ASSERT_EQ(isColourScheme(value), colourSchemeByRegex(value)) << value;
    accepted += isColourScheme(value) ? 1 : 0;
  }
  EXPECT_GT(accepted, 2000);
  EXPECT_LT(accepted, 45000);
}

}  // namespace
}  // namespace tessolin
