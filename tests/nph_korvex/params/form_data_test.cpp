/*
 * Checks the table of form fields, the gathering of raw entries into slots, the echo of a checked
 * search into the form, and two tables of the shared search data. A slot number links the form
 * operations: findField turns a name into a slot, putEntries fills slots, and getValue reads one
 * or returns null when it holds nothing. echoValues runs after the entries are in and overwrites
 * slots from CSearchParameters, so that the form shows the values in force and not the text typed.
 */
#include "nph_korvex/params/form_data.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "case_names.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"

namespace korvex {
namespace {

// Looking up the lower-case form must lead back to the same slot, so two names that differ only in
// case would fail here too.
TEST(FormFieldTable, EveryNameIsUniqueAndFoundAgainInAnyCase) {
  std::set<std::string> names;
  for (int slot = 0; slot < CFormData::kFieldCount; ++slot) {
    const std::string name = CFormData::fieldName(slot);
    EXPECT_TRUE(names.insert(name).second) << name;
    std::string lower = name;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(CFormData::findField(lower), slot) << name;
  }
  EXPECT_EQ(CFormData::kFieldCount, 78);
  // One past the last slot gives null, so a loop over the names has to stop at kFieldCount.
  EXPECT_EQ(CFormData::fieldName(CFormData::kFieldCount), nullptr);
  EXPECT_STREQ(CFormData::fieldName(kTol), "TOL");
  EXPECT_STREQ(CFormData::fieldName(kTargetFdrPercent), "TARGET_FDR_PERCENT");
  EXPECT_STREQ(CFormData::fieldName(kUser12), "USER12");
}

struct PutCase {
  const char* what;
  std::vector<FormEntry> entries;
  int slot;
  const char* expected;  // null: not given
};

class PutEntries : public ::testing::TestWithParam<PutCase> {};

TEST_P(PutEntries, GathersIntoTheSlot) {
  const PutCase& c = GetParam();
  CFormData form;
  form.putEntries(c.entries);
  if (c.expected == nullptr) {
    EXPECT_EQ(form.getValue(c.slot), nullptr);
  } else {
    ASSERT_NE(form.getValue(c.slot), nullptr);
    EXPECT_STREQ(form.getValue(c.slot), c.expected);
  }
}

// Database entries are joined by commas with blanks and repeats dropped, and a numbered name such
// as "Db3" goes to the same slot. Modification lists also lose the "none selected" line. Query
// parts are joined by line breaks and keep repeats, since equal lines may both be meant as data.
// An ordinary slot keeps its first value unless a later entry has its third member set, which
// makes it replace the earlier one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PutEntries,
    ::testing::Values(
        PutCase{"db and Db3 fill DB", {{"db", "a"}, {"Db3", "b"}}, kDb, "a,b"},
        PutCase{"DBX is unknown", {{"DBX", "a"}}, kDb, nullptr},
        PutCase{"repeated databases once", {{"DB", "a"}, {"DB2", "b"}, {"DB3", "a"}}, kDb, "a,b"},
        PutCase{"blank first database", {{"DB", "  "}, {"DB2", "b"}}, kDb, "b"},
        PutCase{"none selected dropped",
                {{"MODS", "x"}, {"MODS", "--- none selected ---"}, {"MODS", "x"}},
                kMods,
                "x"},
        PutCase{"variable mods collected", {{"IT_MODS", "x"}, {"it_mods", "y"}}, kItMods, "x,y"},
        PutCase{"QUE joined, repeats kept", {{"QUE", "q"}, {"QUE", "q"}}, kQue, "q\nq"},
        PutCase{"tol fills TOL", {{"tol", "2"}}, kTol, "2"},
        PutCase{"TOLERANCE fills nothing", {{"TOLERANCE", "2"}, {"TO", "3"}}, kTol, nullptr},
        PutCase{"first ordinary value wins", {{"TOL", "1"}, {"TOL", "2"}}, kTol, "1"},
        PutCase{"value from the file replaces", {{"TOL", "1"}, {"TOL", "2", true}}, kTol, "2"}),
    test::NameFromWhat());

TEST(FormData, BlankValueCountsAsNotGiven) {
  CFormData form;
  // The slot is set but not given: only blanks and \x1a stand before the line break, and "rest"
  // after it does not count.
  form.setValue(kCom, " \t\x1a\r\nrest");
  EXPECT_TRUE(form.isSet(kCom));
  EXPECT_FALSE(form.isGiven(kCom));
  form.setValue(kCom, " x");
  EXPECT_TRUE(form.isGiven(kCom));
}

TEST(FormData, EchoValuesWritesTheCheckedSearch) {
  CSearchParameters parameters;
  parameters.icatRequested = true;
  parameters.massType = 1;
  parameters.missedCleavages = 2;
  // Bit 0 stands for frame 1, so 0x5 has bits 0 and 2 set.
  parameters.frameMask = 0x5;  // frames 1 and 3
  parameters.accessions = {"P1", "Q2"};
  parameters.userName = "ann";
  parameters.userId = "7";
  parameters.userEmail = "ann@example.org";

  CFormData form;
  // These entries disagree with the parameters on purpose: "3,1" has to come back as "1,3" and "x"
  // as "Average". The ICAT and query slots have to end up empty.
  form.putEntries({{"ICAT", "on"}, {"QUE", "1000 2+"}, {"FRAMES", "3,1"}, {"MASS", "x"}});
  form.echoValues(parameters, "ICAT method");

  EXPECT_EQ(form.getValue(kIcat), nullptr);
  EXPECT_STREQ(form.getValue(kQuantitation), "ICAT method");
  EXPECT_EQ(form.getValue(kQue), nullptr);
  EXPECT_STREQ(form.getValue(kMass), "Average");
  EXPECT_STREQ(form.getValue(kPfa), "2");
  EXPECT_STREQ(form.getValue(kFrames), "1,3");
  EXPECT_STREQ(form.getValue(kAccession), "\"P1\",\"Q2\"");
  EXPECT_STREQ(form.getValue(kUserName), "ann");
  EXPECT_STREQ(form.getValue(kUserId), "7");
  EXPECT_STREQ(form.getValue(kUserEmail), "ann@example.org");
}

// An empty frame mask or accession list writes nothing, so the slots stay null instead of holding
// empty text. The mass type has no such empty state and is written even from default parameters.
TEST(FormData, EchoValuesLeavesAbsentFramesAndAccessionsAlone) {
  CSearchParameters parameters;
  CFormData form;
  form.echoValues(parameters, "");
  EXPECT_EQ(form.getValue(kFrames), nullptr);
  EXPECT_EQ(form.getValue(kAccession), nullptr);
  EXPECT_EQ(form.getValue(kQuantitation), nullptr);
  EXPECT_STREQ(form.getValue(kMass), "Monoisotopic");
}

// Entries above 169 repeat the value of 169!, which keeps them finite; from 171! on, a factorial
// no longer fits a double.
TEST(SearchData, FactorialsStopGrowingAt169) {
  const SearchData& data = getSearchData();
  EXPECT_EQ(data.factorials[0], 1.0);
  EXPECT_EQ(data.factorials[5], 120.0);
  EXPECT_TRUE(std::isfinite(data.factorials[169]));
  EXPECT_EQ(data.factorials[200], data.factorials[169]);
  EXPECT_EQ(data.factorials[254], data.factorials[169]);
  EXPECT_GT(data.factorials[169], data.factorials[168]);
}

TEST(SearchData, DefaultResidueFrequenciesSumToOne) {
  double sum = 0.0;
  for (double f : defaultResidueFrequencies()) sum += f;
  EXPECT_NEAR(sum, 1.0, 1e-9);
  // Compares addresses: the search data points at the default table and holds no copy of its own.
  EXPECT_EQ(getSearchData().residueFrequencies, &defaultResidueFrequencies());
  EXPECT_EQ(std::string(getSearchData().markerText), "/" + std::string(25, '#'));
}

}  // namespace
}  // namespace korvex
