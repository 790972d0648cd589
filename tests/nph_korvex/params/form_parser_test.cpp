/*
 * Builds small forms, runs parseSearchForm on them and compares the return value, the messages
 * reported and the resulting CSearchParameters with what each case expects. Single fields are
 * covered by a table of cases run through one parameterized test, while tests of their own handle
 * messages, numeric ranges, form versions and required fields. The message recorder is never
 * handed to the parser, so it has to exist before the parse whose messages it checks. The last
 * tests cover the neighbours of the parser: the process-wide form, the engine option overrides,
 * the echo of parsed values into the form and the names of the peak list formats.
 */
#include "nph_korvex/params/form_parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>

#include "case_names.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/form_ranges.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "search_message_recorder.h"

namespace korvex {
namespace {

using Entries = std::vector<FormEntry>;
using Check = std::function<void(const CSearchParameters&)>;

// The fields every parse needs; a case's own entries come first and so win.
Entries withRequired(Entries entries) {
  // A form without TOL is refused with message 525 and one with a blank DB with 269, as
  // MissingToleranceAndDatabase shows, so without these two entries nearly every case would fail
  // for a reason that has nothing to do with its field. For the case TOL=abc the form receives
  // TOL=abc, TOL=1 and DB=SwissProt, and the parser reads abc.
  entries.push_back({"TOL", "1"});
  entries.push_back({"DB", "SwissProt"});
  return entries;
}

// One row of the tables below: the entries put into the form and everything the parse is expected
// to do with them. A refused field normally has one message, goesOn false and no check.
struct ParseCase {
  // The suites derive their test names from this text through test::NameFromWhat. GoogleTest needs
  // the names within one instantiation to be unique, so two rows of a table must not share a text.
  const char* what;
  Entries entries;
  // The whole list of message numbers in the order they are reported. An empty list requires that
  // the parse reports nothing, so an unexpected warning fails the case too.
  std::vector<int> messages;
  // The expected return value, kept apart from the messages because a message does not always
  // refuse the form: PFA=12 gives warning 160 and still goes on.
  bool goesOn;
  // May be null when the messages and the return value say enough. It also runs after a refused
  // parse, which the reversed CUTOUT uses to show that the lower limit stays at -1.
  Check check;
};

class ParseSearchForm : public ::testing::TestWithParam<ParseCase> {};

// Runs one row. The three expectations do not stop the test at the first failure, so a broken
// field shows its return value, its messages and its parameters together.
TEST_P(ParseSearchForm, Field) {
  const ParseCase& c = GetParam();
  test::SearchMessageRecorder recorder;
  CFormData form;
  form.putEntries(withRequired(c.entries));
  CSearchParameters parameters;
  EXPECT_EQ(parseSearchForm(form, parameters, ""), c.goesOn);
  EXPECT_EQ(recorder.numbers(), c.messages);
  // A row's nullptr becomes an empty std::function, and calling an empty one throws
  // std::bad_function_call.
  if (c.check) c.check(parameters);
}

// Units are matched exactly (da is refused although Daltons is accepted), and an unknown unit
// gives message 21. For SEG the kind of error decides the message: a number outside the range,
// such as 0.5 or 1e300, gives 236, but text that is no number gives 61.
INSTANTIATE_TEST_SUITE_P(
    Tolerances, ParseSearchForm,
    ::testing::Values(
        ParseCase{"TOL text refused", {{"TOL", "abc"}}, {280}, false, nullptr},
        ParseCase{"TOL zero", {{"TOL", "0"}}, {280}, false, nullptr},
        ParseCase{"TOLU Daltons is Da",
                  {{"TOLU", "Daltons"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.peptideToleranceUnit, kUnitDa); }},
        ParseCase{"TOLU da refused", {{"TOLU", "da"}}, {21}, false, nullptr},
        ParseCase{"ITOLU percent refused", {{"ITOL", "1"}, {"ITOLU", "%"}}, {21}, false, nullptr},
        ParseCase{"ITOL and ITOLU",
                  {{"ITOL", "0.5"}, {"ITOLU", "mmu"}},
                  {},
                  true,
                  [](const auto& p) {
                    // The tolerance and its unit each have their own flag beside the value, so
                    // both flags are checked along with both values.
                    EXPECT_TRUE(p.hasFragmentTolerance);
                    EXPECT_EQ(p.fragmentTolerance, 0.5);
                    EXPECT_TRUE(p.hasFragmentToleranceUnit);
                    EXPECT_EQ(p.fragmentToleranceUnit, kUnitMmu);
                  }},
        ParseCase{"ITOL negative", {{"ITOL", "-1"}}, {280}, false, nullptr},
        ParseCase{"SEG below 1 kDa", {{"SEG", "0.5"}}, {236}, false, nullptr},
        ParseCase{"SEG huge", {{"SEG", "1e300"}}, {236}, false, nullptr},
        ParseCase{"SEG with a huge tolerance",
                  {{"SEG", "10"}, {"SEGT", "1e12"}, {"SEGTU", "Da"}},
                  {},
                  true,
                  [](const auto& p) {
                    // A mass of 10 is in range by itself and only the tolerance of 1e12 Da makes
                    // the upper mass enormous. The parser then sets no limit and goes on, whereas
                    // a SEG of 1e300 is refused.
                    EXPECT_EQ(p.maxProteinResidues, CSearchParameters::kNoProteinMassLimit);
                  }},
        ParseCase{"SEG text refused", {{"SEG", "heavy"}}, {61}, false, nullptr},
        ParseCase{"SEG with tolerance",
                  {{"SEG", "11.1"}, {"SEGT", "10"}, {"SEGTU", "%"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.maxProteinResidues, 110); }},
        ParseCase{"SEGTU unknown", {{"SEGTU", "g"}}, {21}, false, nullptr}),
    test::NameFromWhat());

// PFA treats its errors differently: 12 is cut to 9 with warning 160, but -1, 0.5 and text are
// refused with 61. TWO gives warning 62 in each of its cases here, and an unknown value adds 25
// and leaves the charge list as the single entry 0 without stopping the search.
INSTANTIATE_TEST_SUITE_P(
    Choices, ParseSearchForm,
    ::testing::Values(ParseCase{"PFA half refused", {{"PFA", "0.5"}}, {61}, false, nullptr},
                      ParseCase{"PFA negative refused", {{"PFA", "-1"}}, {61}, false, nullptr},
                      ParseCase{"PFA 12 is 9",
                                {{"PFA", "12"}},
                                {160},
                                true,
                                [](const auto& p) { EXPECT_EQ(p.missedCleavages, 9); }},
                      ParseCase{"PFA text refused", {{"PFA", "many"}}, {61}, false, nullptr},
                      ParseCase{"PFA 9",
                                {{"PFA", " 9 "}},
                                {},
                                true,
                                [](const auto& p) { EXPECT_EQ(p.missedCleavages, 9); }},
                      ParseCase{"MASS unknown", {{"MASS", "heavy"}}, {61}, false, nullptr},
                      ParseCase{"CLE none",
                                {{"CLE", "none"}},
                                {},
                                true,
                                [](const auto& p) { EXPECT_EQ(p.enzymeName, "NONE"); }},
                      ParseCase{"SEARCH ignores case",
                                {{"SEARCH", "mis"}},
                                {},
                                true,
                                [](const auto& p) { EXPECT_EQ(p.searchKind, kSearchMis); }},
                      ParseCase{"SEARCH unknown", {{"SEARCH", "XYZ"}}, {90}, false, nullptr},
                      ParseCase{"FORMAT prefix",
                                {{"FORMAT", "sequest (.dta) file"}},
                                {},
                                true,
                                [](const auto& p) { EXPECT_EQ(p.peakListFormat, 1); }},
                      ParseCase{"FORMAT unknown", {{"FORMAT", "Excel"}}, {89}, false, nullptr},
                      ParseCase{"TWO old",
                                {{"TWO", "3+ and 2+"}},
                                {62},
                                true,
                                [](const auto& p) {
                                  // The form names 3+ before 2+, yet the list is expected in
                                  // ascending order.
                                  EXPECT_EQ(p.charges, (ChargeList{2, 3}));
                                }},
                      ParseCase{"TWO unknown",
                                {{"TWO", "4+"}},
                                {62, 25},
                                true,
                                [](const auto& p) { EXPECT_EQ(p.charges, ChargeList{0}); }},
                      ParseCase{"CHARGE replaces TWO",
                                {{"TWO", "1+ only"}, {"CHARGE", "2+ and 3+"}},
                                {62},
                                true,
                                [](const auto& p) {
                                  // The charges come from CHARGE and not from the 1+ of TWO, but
                                  // TWO is still looked at, which is why 62 is expected even
                                  // though its value has no effect.
                                  EXPECT_EQ(p.charges, (ChargeList{2, 3}));
                                }},
                      ParseCase{
                          "SUBCLUSTER out of range", {{"SUBCLUSTER", "50"}}, {61}, false, nullptr},
                      ParseCase{"SUBCLUSTER",
                                {{"SUBCLUSTER", "-1"}},
                                {},
                                true,
                                [](const auto& p) { EXPECT_EQ(p.subCluster, -1); }}),
    test::NameFromWhat());

// Frame n sets bit n-1 of the mask, so frames 2, 4 and 6 give 2 + 8 + 32 = 42, or 0x2a. A frame
// outside 1 to 6 gives warning 371 and is dropped: "1,7" leaves mask 1, while "7" leaves no frame
// at all and falls back to all six, 63. CUTOUT is stricter and refuses a bad pair with 428; 1e40
// is a valid double but exceeds the largest float, about 3.4e38.
INSTANTIATE_TEST_SUITE_P(
    FramesAndCutOut, ParseSearchForm,
    ::testing::Values(
        ParseCase{"FRAMES 1 and 7",
                  {{"FRAMES", "1,7"}},
                  {371},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.frameMask, 1); }},
        ParseCase{"FRAMES 7",
                  {{"FRAMES", "7"}},
                  {371},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.frameMask, 63); }},
        ParseCase{"FRAMES 2 4 6",
                  {{"FRAMES", "2 4,\t6"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.frameMask, 0x2a); }},
        ParseCase{"FRAMES too long",
                  {{"FRAMES", std::string(64, '1')}},
                  {371},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.frameMask, 63); }},
        ParseCase{"CUTOUT off",
                  {{"CUTOUT", "-1"}},
                  {},
                  true,
                  [](const auto& p) {
                    // The single value -1 sets both ends, whereas the single value 100 is refused
                    // as an incomplete pair.
                    EXPECT_EQ(p.precursorCutOutLow, -1.0);
                    EXPECT_EQ(p.precursorCutOutHigh, -1.0);
                  }},
        ParseCase{"CUTOUT range",
                  {{"CUTOUT", "100,200"}},
                  {},
                  true,
                  [](const auto& p) {
                    EXPECT_EQ(p.precursorCutOutLow, 100.0);
                    EXPECT_EQ(p.precursorCutOutHigh, 200.0);
                  }},
        ParseCase{"CUTOUT reversed",
                  {{"CUTOUT", "200,100"}},
                  {428},
                  false,
                  [](const auto& p) { EXPECT_EQ(p.precursorCutOutLow, -1.0); }},
        ParseCase{"CUTOUT two separators", {{"CUTOUT", "100, 200"}}, {428}, false, nullptr},
        ParseCase{"CUTOUT beyond a float", {{"CUTOUT", "1e40,1e41"}}, {428}, false, nullptr},
        ParseCase{"CUTOUT one number", {{"CUTOUT", "100"}}, {428}, false, nullptr}),
    test::NameFromWhat());

// The client version is compared part by part, not as a decimal: 2.10 searches libraries because
// 10 is above 6, although 2.10 read as a plain number would be below 2.5. A malformed version such
// as 2x.6 counts as none and is no error. Fields that hold numbers, such as the isotope error and
// the FDR, still refuse values outside their range.
INSTANTIATE_TEST_SUITE_P(
    Switches, ParseSearchForm,
    ::testing::Values(
        ParseCase{"TAXONOMY cleaned",
                  {{"TAXONOMY", ". . &nbsp;&nbsp;-Homo sapiens"}},
                  {},
                  true,
                  [](const auto& p) {
                    // The leading dots, blanks, &nbsp; entities and dash are stripped from the
                    // name only; the text keeps the entry exactly as it came.
                    EXPECT_EQ(p.taxonomyName, "Homo sapiens");
                    EXPECT_EQ(p.taxonomyText, ". . &nbsp;&nbsp;-Homo sapiens");
                  }},
        ParseCase{"client 2.6 searches libraries",
                  {{"_VANTREL_MDRO_VERSION", "2.6"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.librarySearch); }},
        ParseCase{"client 3.0 searches libraries",
                  {{"_VANTREL_MDRO_VERSION", "3.0"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.librarySearch); }},
        ParseCase{"client 2x.6 is no version",
                  {{"_VANTREL_MDRO_VERSION", "2x.6"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_FALSE(p.librarySearch); }},
        ParseCase{"client 2.10",
                  {{"_VANTREL_MDRO_VERSION", " 2.10"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.librarySearch); }},
        ParseCase{"client 2.5 does not",
                  {{"_VANTREL_MDRO_VERSION", "2.5"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_FALSE(p.librarySearch); }},
        ParseCase{"LIBRARY_SEARCH",
                  {{"LIBRARY_SEARCH", "on"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.librarySearch); }},
        ParseCase{"ERRORTOLERANT 1",
                  {{"ERRORTOLERANT", "x1"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.errorTolerant); }},
        ParseCase{"DECOY",
                  {{"DECOY", "On"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.decoySearch); }},
        ParseCase{"ICAT",
                  {{"ICAT", "ON"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.icatRequested); }},
        ParseCase{"isotope error",
                  {{"PEP_ISOTOPE_ERROR", "2"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.isotopeErrors, 2); }},
        ParseCase{"negative isotope error", {{"PEP_ISOTOPE_ERROR", "-1"}}, {61}, false, nullptr},
        ParseCase{"MULTI_SITE_MODS",
                  {{"MULTI_SITE_MODS", "1"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_TRUE(p.multiSiteMods); }},
        ParseCase{"permutation cycles",
                  {{"PRINT_ATTRIBUTE_permutation_cycle", "True"}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_FALSE(p.storePermutationCycles); }},
        ParseCase{"option overrides",
                  {{"OPTION_MaxPepNumVarMods", "  7 "}, {"OPTION_DechargeFragmentPeaks", "0"}},
                  {},
                  true,
                  [](const auto& p) {
                    // Entry 0 belongs to MaxPepNumVarMods and entry 3 to DechargeFragmentPeaks.
                    // The given flag tells an override of 0, as in entry 3, from a field that was
                    // not in the form, as in entry 1.
                    EXPECT_TRUE(p.optionOverride[0].given);
                    EXPECT_EQ(p.optionOverride[0].value, 7);
                    EXPECT_FALSE(p.optionOverride[1].given);
                    EXPECT_TRUE(p.optionOverride[3].given);
                    EXPECT_EQ(p.optionOverride[3].value, 0);
                  }},
        ParseCase{"FDR 101", {{"TARGET_FDR_PERCENT", "101"}}, {625}, false, nullptr},
        ParseCase{"FDR 5",
                  {{"TARGET_FDR_PERCENT", " 5 "}},
                  {},
                  true,
                  [](const auto& p) { EXPECT_EQ(p.targetFdrPercent, 5.0); }},
        ParseCase{"accessions",
                  {{"ACCESSION", "\"P 1\" \"Q2\""}},
                  {},
                  true,
                  [](const auto& p) {
                    // The quotes hold an accession together, so the blank inside "P 1" does not
                    // split it, while the blank between the quoted parts does.
                    EXPECT_EQ(p.accessions, (std::vector<std::string>{"P 1", "Q2"}));
                  }}),
    test::NameFromWhat());

// Each row of the table of ranges bounds its field: a bound is searched, a
// value past it refused with the field's message naming the value (above
// the missed cleavages' maximum, the maximum with warning 160), and no field
// has two rows.
TEST(ParseSearchFormMessages, EveryNumericFieldIsBoundedByItsRow) {
  // Collects the slots seen so far; insert reports false in its second member when a later row
  // uses a slot again.
  std::set<int> slots;
  for (const FormRange& range : formRanges()) {
    SCOPED_TRACE(range.name);
    EXPECT_TRUE(slots.insert(range.slot).second);
    // Compares addresses, so the lookup has to return the row of the table itself and not a copy.
    // This works because the loop variable is a reference.
    EXPECT_EQ(formRange(range.slot), &range);
    const bool whole = range.kind == FormNumberKind::Int;
    // Writes a bound as a user would enter it. Whole numbers get no decimal point, since a
    // fraction is refused in those fields, and 17 significant digits let a double be read back
    // exactly.
    const auto text = [whole](double value) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, whole ? "%.0f" : "%.17g", value);
      return std::string(buffer);
    };
    // For a field with fractions the step grows with the upper bound, since a fixed 1e-9 would be
    // lost in rounding on a large one: near 1e8 neighbouring doubles are about 1.5e-8 apart, but
    // the step there is 0.1. Whole numbers move by 1.
    const double step = whole ? 1.0 : std::max(1e-9, std::abs(range.high) * 1e-9);
    std::vector<std::string> outside;
    // An open lower bound is itself refused, so it serves as the outside value without any step.
    if (range.bounds == FormRangeBounds::OpenLow) {
      outside.push_back(text(range.low));
    } else if (range.low > INT_MIN) {
      // A lower bound of INT_MIN is skipped because it stands for no real limit in the table, and
      // the same holds for INT_MAX at the upper end.
      outside.push_back(text(range.low - step));
    }
    // Missed cleavages above the maximum are lowered and not refused, so they cannot go into this
    // list; the end of the test checks them.
    if (range.high < INT_MAX && range.message != FormRangeMessage::MissedCleavages) {
      outside.push_back(text(range.high + step));
    }
    // With a lower bound of 0 the text is "0.5", which lies between the bounds, so it can be
    // refused only for its fraction.
    if (whole && range.low < range.high) outside.push_back(text(range.low) + ".5");
    for (const std::string& value : outside) {
      SCOPED_TRACE(value);
      test::SearchMessageRecorder recorder;
      CFormData form;
      form.putEntries(withRequired({{range.name, value}}));
      CSearchParameters parameters;
      EXPECT_FALSE(parseSearchForm(form, parameters, ""));
      // Has to be an ASSERT, because the first message is read further down and a missing one
      // would be an access past the end.
      ASSERT_EQ(recorder.messages.size(), 1u);
      const int expected =
          range.message == FormRangeMessage::Tolerance    ? 280
          : range.message == FormRangeMessage::FdrPercent ? 625
          : range.message == FormRangeMessage::ProteinMass && value.find('.') == std::string::npos
              ? 236
              : 61;
      if (range.message != FormRangeMessage::ProteinMass) {
        EXPECT_EQ(recorder.numbers(), std::vector<int>{expected});
        EXPECT_EQ(recorder.messages[0].args.at(0), value);
      }
    }
    // Tries a bound that belongs to the range: normally the lower one, but the upper one where the
    // lower is excluded. It must pass without even a warning.
    const double inside = range.bounds == FormRangeBounds::OpenLow ? range.high : range.low;
    SCOPED_TRACE(text(inside));
    test::SearchMessageRecorder recorder;
    CFormData form;
    form.putEntries(withRequired({{range.name, text(inside)}}));
    CSearchParameters parameters;
    EXPECT_TRUE(parseSearchForm(form, parameters, ""));
    EXPECT_TRUE(recorder.messages.empty());
  }
  // One above the maximum of 9 is the smallest value that is lowered: the parse goes on, warns
  // with 160 and stores 9.
  test::SearchMessageRecorder recorder;
  CFormData form;
  form.putEntries(withRequired({{"PFA", "10"}}));
  CSearchParameters parameters;
  EXPECT_TRUE(parseSearchForm(form, parameters, ""));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{160});
  EXPECT_EQ(parameters.missedCleavages, 9);
}

// Every numeric field refuses a value that is no finite number, or that it
// would read only in part, with the message its field gives for a bad value
// and that value: the search never runs with a default in its place.
TEST(ParseSearchFormMessages, ValuesThatAreNoNumberAreRefusedInEveryNumericField) {
  // Pairs each field with the message it gives for a bad value. A new numeric field needs a row
  // here to be covered, since this list is separate from the table of ranges.
  const struct {
    const char* field;
    int message;
    bool namesField;  // message 61 names the field after the value
  } kFields[] = {
      {"TOL", 280, false},
      {"ITOL", 280, false},
      {"SEG", 61, true},
      {"SEGT", 61, true},
      {"PFA", 61, true},
      {"MASS", 61, true},
      {"SUBCLUSTER", 61, true},
      {"PRECURSOR", 61, true},
      {"PEP_ISOTOPE_ERROR", 61, true},
      {"MULTI_SITE_MODS", 61, true},
      {"OPTION_MaxPepNumVarMods", 61, true},
      {"OPTION_MaxPepNumModifiedSites", 61, true},
      {"OPTION_MaxPepModArrangements", 61, true},
      {"OPTION_DechargeFragmentPeaks", 61, true},
      {"TARGET_FDR_PERCENT", 625, false},
  };
  // Each value defeats a simpler way of reading numbers. A NaN compares false with both bounds and
  // so slips through a plain range test, 1e400 overflows a double, "1,5" and "2 kDa" start with a
  // number that strtod would accept as 1 and 2, and strtod would read 0x10 as 16. The last two
  // have no digit at all.
  const char* kValues[] = {"NaN",   "nan",  "INF",   "-inf", "infinity", "1,5",
                           "2 kDa", "0x10", "1e400", "-",    "."};
  for (const auto& field : kFields) {
    for (const char* value : kValues) {
      SCOPED_TRACE(std::string(field.field) + "=" + value);
      test::SearchMessageRecorder recorder;
      CFormData form;
      form.putEntries(withRequired({{field.field, value}}));
      CSearchParameters parameters;
      EXPECT_FALSE(parseSearchForm(form, parameters, ""));
      ASSERT_EQ(recorder.numbers(), std::vector<int>{field.message});
      // The expected arguments for "1,5" are just the value in TOL, but the value followed by the
      // field name in SEG.
      std::vector<std::string> args{value};
      if (field.namesField) args.emplace_back(field.field);
      EXPECT_EQ(recorder.messages[0].args, args);
    }
  }
}

// White space before or after a number is dropped, tabs included, unlike the blank inside "2 kDa"
// in the test above. The entries supply their own TOL and DB, so withRequired is not needed.
TEST(ParseSearchFormMessages, NumbersWithWhiteSpaceAroundThemAreRead) {
  test::SearchMessageRecorder recorder;
  CFormData form;
  form.putEntries({{"TOL", " 1.5\t"}, {"ITOL", "0.6 "}, {"SEG", " 11.1"}, {"DB", "SwissProt"}});
  CSearchParameters parameters;
  EXPECT_TRUE(parseSearchForm(form, parameters, ""));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(parameters.peptideTolerance, 1.5);
  EXPECT_EQ(parameters.fragmentTolerance, 0.6);
}

// Checks the complete argument list and its order, value first and field second, where the test of
// the ranges looks only at the first argument.
TEST(ParseSearchFormMessages, IsotopeErrorNamesValueAndField) {
  test::SearchMessageRecorder recorder;
  CFormData form;
  form.putEntries(withRequired({{"PEP_ISOTOPE_ERROR", "-3"}}));
  CSearchParameters parameters;
  EXPECT_FALSE(parseSearchForm(form, parameters, ""));
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"-3", "PEP_ISOTOPE_ERROR"}));
}

// The third argument of parseSearchForm is the version the form must have. A match is stored in
// formVersion; a form with 1.0 where 1.01 is expected is refused with three messages in a fixed
// order.
TEST(ParseSearchFormMessages, FormVersionMismatchReportsThreeLines) {
  test::SearchMessageRecorder recorder;
  CSearchParameters parameters;
  CFormData form;
  form.putEntries(withRequired({{"FORMVER", "1.01"}}));
  EXPECT_TRUE(parseSearchForm(form, parameters, "1.01"));
  EXPECT_TRUE(recorder.messages.empty());
  EXPECT_EQ(parameters.formVersion, "1.01");

  // A new form is used because the first entry of a name wins, so a second FORMVER added to the
  // old form would not be read. The recorder is not cleared, since the matching form has left it
  // empty.
  CFormData older;
  older.putEntries(withRequired({{"FORMVER", "1.0"}}));
  EXPECT_FALSE(parseSearchForm(older, parameters, "1.01"));
  EXPECT_EQ(recorder.numbers(), (std::vector<int>{95, 96, 97}));
}

TEST(ParseSearchFormMessages, MissingToleranceAndDatabase) {
  test::SearchMessageRecorder recorder;
  CSearchParameters parameters;
  CFormData noTolerance;
  noTolerance.putEntries({{"DB", "x"}});
  EXPECT_FALSE(parseSearchForm(noTolerance, parameters, ""));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{525});

  // The recorder keeps collecting from one parse to the next, so without this the 525 from above
  // would still be in the list compared below.
  recorder.clear();
  CFormData blankDatabase;
  blankDatabase.putEntries({{"TOL", "1"}, {"DB", " "}});
  EXPECT_FALSE(parseSearchForm(blankDatabase, parameters, ""));
  EXPECT_EQ(recorder.numbers(), std::vector<int>{269});

  recorder.clear();
  CFormData databases;
  // DB2 is split at its comma and its names follow the one from DB, so the order of the search is
  // a, b, c.
  databases.putEntries({{"TOL", "1"}, {"DB", "a"}, {"DB2", "b,c"}});
  EXPECT_TRUE(parseSearchForm(databases, parameters, ""));
  EXPECT_EQ(parameters.databaseNames, (std::vector<std::string>{"a", "b", "c"}));
}

// Unlike parseSearchForm, this call gets only the version: it takes its entries from getSearchData
// and leaves its result in getSearchParameters. The entries and their count therefore have to be
// in place before it runs.
TEST(ParseProcessSearchForm, MergesTheUploadedEntriesIntoTheProcessForm) {
  test::SearchMessageRecorder recorder;
  SearchData& data = getSearchData();
  data.entries = {{"TOL", "2"}, {"DB", "a"}, {"COM", "title"}, {"COM", "ignored"}};
  // The list holds four entries but the count says three, so the second COM lies past the count.
  // The form must end up with the first one, "title".
  data.entryCount = 3;
  EXPECT_TRUE(parseProcessSearchForm(""));
  EXPECT_STREQ(data.form.getValue(kCom), "title");
  EXPECT_EQ(getSearchParameters().title, "title");
  EXPECT_EQ(getSearchParameters().peptideTolerance, 2.0);
  EXPECT_TRUE(recorder.messages.empty());
}

// Fills the overrides directly, without a form, to see how they reach the engine options and which
// changes get reported.
TEST(ApplyOptionOverrides, GivenOverridesGoThroughTheirChecks) {
  std::vector<std::string> changes;
  // The lambda writes to a local vector by reference, so it must not stay installed after this
  // test ends.
  EngineOptions::setOptionChangeReport([&changes](int, const std::string& name, int,
                                                  const char* kind,
                                                  int) { changes.push_back(name + " " + kind); });
  EngineOptions options;
  CSearchParameters parameters;
  // The pair is the given flag and the value. Entries 1 and 3 are left alone, so their options
  // must keep the defaults.
  parameters.optionOverride[0] = {true, 0};
  parameters.optionOverride[2] = {true, 20};
  applyOptionOverrides(parameters, options);
  // Installs reportOptionChange again before the vector goes out of scope; a later report would
  // otherwise write to a destroyed object.
  EngineOptions::setOptionChangeReport(reportOptionChange);
  // An override of 0 ends up as 10000 and is reported as the maximum possible, while the 20 of
  // entry 2 is taken as it is and adds nothing to the changes.
  EXPECT_EQ(options.maxPepNumVarMods, 10000);
  EXPECT_EQ(options.maxPepNumModifiedSites, EngineOptions::kDefaultMaxPepNumModifiedSites);
  EXPECT_EQ(options.maxPepModArrangements, 20);
  EXPECT_EQ(options.dechargeFragmentPeaks, EngineOptions::kDefaultDechargeFragmentPeaks);
  EXPECT_EQ(changes, std::vector<std::string>{"MaxPepNumVarMods maximum possible"});
}

// The echo writes parsed values back in one standard form, not the text the user typed. Frames 3
// and 1 become bits 4 + 1 = 5, which keep no order, so they come back as "1,3"; accessions come
// back quoted and separated by commas, and "+01" becomes "1".
TEST(ParseAndEcho, TheFormShowsWhatWasSearched) {
  test::SearchMessageRecorder recorder;
  CFormData form;
  form.putEntries(withRequired(
      {{"FRAMES", "3,1"}, {"ACCESSION", "P1 Q2"}, {"PFA", "+01"}, {"MASS", "average mass"}}));
  CSearchParameters parameters;
  // An ASSERT, because echoing the parameters of a refused form would only add misleading
  // failures.
  ASSERT_TRUE(parseSearchForm(form, parameters, ""));
  form.echoValues(parameters, "");
  EXPECT_STREQ(form.getValue(kFrames), "1,3");
  EXPECT_STREQ(form.getValue(kAccession), "\"P1\",\"Q2\"");
  EXPECT_STREQ(form.getValue(kPfa), "1");
  EXPECT_STREQ(form.getValue(kMass), "Average");
  EXPECT_TRUE(recorder.messages.empty());
}

// The valid indexes are 0 to 10. One past the end must give an empty text and not a null pointer,
// which EXPECT_STREQ tells apart.
TEST(PeakListFormats, ElevenNames) {
  EXPECT_STREQ(peakListFormatName(0), "Korvex generic");
  EXPECT_STREQ(peakListFormatName(10), "mzML (.mzML)");
  EXPECT_STREQ(peakListFormatName(11), "");
}

}  // namespace
}  // namespace korvex
