/*
 * Covers the work MSPepSearch does around the external library search: turning tolerances into
 * command-line switches, writing the queries as an MGF file and numbering the libraries'
 * modifications. The tolerance cases call a static function and need no driver. The MGF tests fill
 * a query array, let the driver write it and compare the text with the map that leads from a
 * spectrum in the file back to its query. The last test loads two small libraries and reads back
 * what finishInitialise() collected.
 */
#include "nph_korvex/speclib/ms_pep_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/params/tolerance_units.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/forked_child.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

// The library has one fragment tolerance in ppm and one in Da, and the unit of the search's
// fragment tolerance selects which of the two applies.
struct ToleranceCase {
  const char* what;
  double tolerance;
  int unit;
  double fragment;
  int fragmentUnit;
  double libraryPpm;
  double libraryDa;
  MSPepSearch::ToleranceArguments expected;
};

class ToleranceArgumentsTest : public ::testing::TestWithParam<ToleranceCase> {};

TEST_P(ToleranceArgumentsTest, SwitchesAndValues) {
  // The fragment tolerances of search and library combine as the root of the sum of squares: 0.3
  // and 0.4 Da give 0.5, 12 and 5 ppm give 13. Units are converted first, so 300 mmu and 0.0003
  // kDa count as 0.3 Da, and 0.0012 % as 12 ppm, which with 16 gives 20. If either side is 0, the
  // ion switch is left empty. The peptide tolerance is converted only.
  const ToleranceCase& c = GetParam();
  const MSPepSearch::ToleranceArguments got = MSPepSearch::getToleranceArguments(
      c.tolerance, c.unit, c.fragment, c.fragmentUnit, c.libraryPpm, c.libraryDa);
  EXPECT_EQ(got.peptideSwitch, c.expected.peptideSwitch);
  EXPECT_NEAR(got.peptideTolerance, c.expected.peptideTolerance, 1e-9);
  EXPECT_EQ(got.ionSwitch, c.expected.ionSwitch);
  EXPECT_NEAR(got.ionTolerance, c.expected.ionTolerance, 1e-9);
  EXPECT_EQ(got.ionUnitName, c.expected.ionUnitName);
}

INSTANTIATE_TEST_SUITE_P(
    Units, ToleranceArgumentsTest,
    ::testing::Values(
        ToleranceCase{"0.5 Da", 0.5, kUnitDa, 0.3, kUnitDa, 500, 0.4, {"/Z", 0.5, "/M", 0.5, "Da"}},
        ToleranceCase{"10 ppm", 10, kUnitPpm, 0.3, kUnitDa, 500, 0.4, {"/ZPPM", 10, "/M", 0.5, "Da"}},
        ToleranceCase{"500 mmu", 500, kUnitMmu, 300, kUnitMmu, 500, 0.4,
                      {"/Z", 0.5, "/M", 0.5, "Da"}},
        ToleranceCase{"0.001 %", 0.001, kUnitPercent, 0.0012, kUnitPercent, 16, 0.4,
                      {"/ZPPM", 10, "/MPPM", 20, "ppm"}},
        ToleranceCase{"kDa", 0.002, kUnitKDa, 0.0003, kUnitKDa, 500, 0.4,
                      {"/Z", 2, "/M", 0.5, "Da"}},
        ToleranceCase{"fragment ppm", 1, kUnitDa, 12, kUnitPpm, 5, 0.4,
                      {"/Z", 1, "/MPPM", 13, "ppm"}},
        ToleranceCase{"no search fragment tolerance", 1, kUnitDa, 0, kUnitDa, 500, 0.4,
                      {"/Z", 1, "", 0, "Da"}},
        ToleranceCase{"no library fragment tolerance", 1, kUnitDa, 0.3, kUnitDa, 500, 0,
                      {"/Z", 1, "", 0, "Da"}}),
    [](const ::testing::TestParamInfo<ToleranceCase>& info) {
      std::string name = info.param.what;
      // Test names may hold only letters, digits and underscores, so "0.5 Da" becomes "0_5_Da".
      // The cast is needed because isalnum() is undefined for negative char values.
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

class MgfFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<QUERY> query(double mz, double intensity, int charge,
                               std::vector<PeakRecord> peaks) {
    auto q = std::make_shared<QUERY>(&m_context, false);
    q->precursorMz = mz;
    q->intensity = intensity;
    q->charge = charge;
    q->peaks = std::move(peaks);
    // The count is a separate field and has to match the vector, so it is taken after the peaks
    // have been moved in.
    q->peakCount = static_cast<int>(q->peaks.size());
    return q;
  }
  std::string written() {
    // The driver is given the path without an extension and adds ".mgf" itself.
    EXPECT_TRUE(m_driver.outputMGFforLibrarySearch(1, (m_dir / "chunk").string(), m_queries));
    return test::readFile(m_dir / "chunk.mgf");
  }

  test::TempDir m_dir;
  // Declared before the query array, which is constructed with its address and must be destroyed
  // first.
  QueryContext m_context;
  CQueryArray m_queries{&m_context};
  MSPepSearch m_driver;
};

TEST_F(MgfFileTest, WritesEachQueryInTheProgramsLayout) {
  m_queries.queries.push_back(query(500.25, 12345.678, 2, {{200.5, 10.25}, {300.125, 1000000}}));
  // Ion mobility changes the number format after it: the peaks of this query appear with six
  // decimals, while the first query's have six significant digits, so 1000000 prints as 1e+06. The
  // sign of the charge is dropped, -3 becoming 3.
  auto mobile = query(600.5, 2, -3, {{250.5, 7.5}});
  mobile->hasIonMobility = true;
  mobile->ionMobility = 0.875;
  m_queries.queries.push_back(mobile);
  EXPECT_EQ(written(),
            "BEGIN IONS\nPEPMASS=500.250000 12345.7\nCHARGE= 2\n200.5 10.25\n300.125 1e+06\n"
            "END IONS\n\n"
            "BEGIN IONS\nPEPMASS=600.500000 2\nION_MOBILITY=0.875000\nCHARGE= 3\n"
            "250.500000 7.500000\nEND IONS\n\n");
  // Keys count the spectra in the file from 0, values count the slots of the query array from 1.
  EXPECT_EQ(m_driver.queryMap(), (std::map<int, int>{{0, 1}, {1, 2}}));
}

// The program numbers the spectra it reads; an empty slot of the list is
// no spectrum, so the later ones must still map to their own queries.
TEST_F(MgfFileTest, EmptySlotsAreSkippedAndTheMapFollowsTheFile) {
  m_queries.queries.push_back(query(500, 1, 2, {}));
  m_queries.queries.push_back(nullptr);
  m_queries.queries.push_back(query(700, 1, 2, {}));
  const std::string text = written();
  // "BEGIN IONS" and its newline take 11 characters, so this places the 700 query directly in the
  // last block of the file.
  EXPECT_EQ(text.find("PEPMASS=700"), text.rfind("BEGIN IONS") + 11);
  EXPECT_EQ(m_driver.queryMap(), (std::map<int, int>{{0, 1}, {1, 3}}));
}

TEST_F(MgfFileTest, NoQueriesGiveAnEmptyFile) {
  EXPECT_EQ(written(), "");
  EXPECT_TRUE(m_driver.queryMap().empty());
}

TEST_F(MgfFileTest, AFileThatCannotBeOpenedEndsTheSearchWith12) {
  // The missing directory makes opening fail, and the error ends the process, so the call runs in
  // a child.
  const test::ChildOutcome outcome = test::runInChild(m_dir.path(), [this] {
    m_driver.outputMGFforLibrarySearch(1, (m_dir / "no/such/chunk").string(), m_queries);
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(12));
  EXPECT_NE(outcome.output.find("chunk.mgf for \"writing\""), std::string::npos) << outcome.output;
}

// Names are numbered in byte order whatever the libraries' order: capitals
// before small letters.
TEST(MSPepSearchLibraries, ModificationNamesAreNumberedInByteOrder) {
  test::TempDir dir;
  const auto library = [&dir](const std::string& name, const std::string& mods) {
    test::writeFile(dir / name, "Name: PEPTIDEK/2\nComment: Mods=" + mods +
                                    " Parent=500.25\nNum peaks: 1\n200.1\t100\n\n");
    return (dir / name).string();
  };
  MSPepSearch driver;
  driver.setDatabaseCount(3);
  ASSERT_TRUE(driver.addNistMspFile(0, library("a.msp", "1/3,T,phospho"), ""));
  // Slot 1 is left without a library on purpose: it must report as unavailable and give no entry
  // count, rather than a count of 0.
  ASSERT_TRUE(driver.addNistMspFile(2, library("b.msp", "2/1,E,Oxidation/4,T,Acetyl"), ""));
  EXPECT_EQ(driver.finishInitialise({}), "");
  EXPECT_EQ(driver.modificationNumbers(),
            (std::map<std::string, int>{{"Acetyl", 1}, {"Oxidation", 2}, {"phospho", 3}}));
  EXPECT_EQ(driver.modificationNumber("Oxidation"), 2);
  // Numbers start at 1, which leaves 0 free to mean an unknown name.
  EXPECT_EQ(driver.modificationNumber("Unknown"), 0);
  EXPECT_TRUE(driver.available(0));
  EXPECT_FALSE(driver.available(1));
  EXPECT_EQ(driver.libraryEntries(2), 1);
  EXPECT_EQ(driver.libraryEntries(1), std::nullopt);
  EXPECT_DOUBLE_EQ(driver.precursorMz(0, 1), 500.25);
  // Each library has one entry at 500.25, and the range is counted over both.
  EXPECT_EQ(driver.entriesInRange(500, 501), 2);
}

}  // namespace
}  // namespace korvex
