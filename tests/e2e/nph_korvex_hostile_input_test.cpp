// Requests carrying numbers no instrument writes: masses too large for the
// engine's fixed-point scale, infinities and non-numbers. Each is dropped or
// refused with its numbered message; the program never aborts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/command_line_search.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// The planted spectra with line added to the first spectrum, after its peaks.
std::string plantedWith(const std::string& line) {
  std::string peaks = readFile(testDataPath("e2e/planted.mgf"));
  peaks.insert(peaks.find("END IONS"), line + "\n");
  return peaks;
}

// A fragment peak beyond the largest mass the engine represents is dropped;
// the search goes on and the planted peptide is still found.
TEST_F(CommandLineSearch, FragmentPeakBeyondTheMassScaleIsDropped) {
  for (const char* peak : {"40000", "1e308", "inf", "nan"}) {
    SCOPED_TRACE(peak);
    std::filesystem::remove(results());
    const ChildOutcome outcome =
        search(multipart(searchForm(), plantedWith(std::string(peak) + " 5")));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    ASSERT_TRUE(std::filesystem::exists(results()));
    EXPECT_NE(readFile(results()).find(",DIKPGALFWGLNR,"), std::string::npos);
  }
}

// A tag whose end mass the scale cannot hold is refused with message 407,
// which names the tag, and the search writes no results.
TEST_F(CommandLineSearch, TagMassBeyondTheMassScaleIsRefused) {
  for (const char* tag : {"100.1,ACD,1E10", "100.1,ACD,INF", "NAN,ACD,400.2", "-1E10,ACD,400.2"}) {
    SCOPED_TRACE(tag);
    const std::string tagged = std::string("BEGIN IONS\nTITLE=tagged\nPEPMASS=464.2503\n") +
                               "CHARGE=2+\nTAG=" + tag + "\nEND IONS\n";
    const ChildOutcome outcome = search(multipart(searchForm(), tagged));
    EXPECT_EQ(outcome.exitCode, exitFor(407)) << outcome.output;
    EXPECT_NE(outcome.output.find(messageTag(407)), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find(tag), std::string::npos) << outcome.output;
    EXPECT_FALSE(std::filesystem::exists(results()));
  }
}

}  // namespace
}  // namespace korvex::test
