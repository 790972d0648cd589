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

// A tolerance that is not a number is searched as the default 0.1, and the
// results say so, never nan.
TEST_F(CommandLineSearch, ToleranceThatIsNotANumberIsNeverEchoed) {
  for (const char* field : {"TOL", "ITOL"}) {
    SCOPED_TRACE(field);
    std::filesystem::remove(results());
    const ChildOutcome outcome =
        search(multipart(with(searchForm(), field, "nan"), readFile(testDataPath("e2e/planted.mgf"))));
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    ASSERT_TRUE(std::filesystem::exists(results()));
    const std::string file = readFile(results());
    EXPECT_EQ(sectionValue(resultsSection(file, "parameters"), field), "0.1");
    EXPECT_EQ(file.find("nan"), std::string::npos);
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

// A fingerprint of serum albumin against the BSA set's database.
class HostileFingerprint : public CommandLineSearch {
 protected:
  void SetUp() override {
    writeFile(tree.root() / "bsa.fasta", readGzipFile(testDataPath("e2e/bsa_subset.fasta.gz")));
    ASSERT_TRUE(tree.addDatabase("bsa", tree.root() / "bsa.fasta"));
  }

  // Searches the albumin masses with line added; albumin must still come
  // first. Returns the error log the search wrote its warnings to.
  std::string searchWith(const Fields& form, const std::string& line) {
    const std::filesystem::path log = tree.root() / "logs/errorlog.txt";
    std::filesystem::remove(log);
    const ChildOutcome outcome = search(multipart(form, massList("e2e/pmf_bsa_albumin.txt") + line + "\n"));
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    if (std::filesystem::exists(results())) {
      const std::string summary = resultsSection(readFile(results()), "summary");
      EXPECT_TRUE(sectionValue(summary, "h1").starts_with("P02769")) << sectionValue(summary, "h1");
    } else {
      ADD_FAILURE() << "no results";
    }
    return std::filesystem::exists(log) ? readFile(log) : std::string();
  }

  static Fields form() { return fingerprintForm(); }
};

// A mass far outside the engine's range is dropped with message 133 or 134,
// which shows it as a whole number however large it is.
TEST_F(HostileFingerprint, MassOutOfRangeIsShownInItsMessage) {
  struct Case {
    const char* mass;
    int message;
    const char* shown;
  };
  const Case cases[] = {
      {"2.4e10", 134, "Peptide mass of 23999999998 is too big for a PMF search."},
      {"1e308", 134, "Peptide mass of 9223372036854775807 is too big for a PMF search."},
      {"inf", 134, "Peptide mass of 9223372036854775807 is too big for a PMF search."},
      {"-1e308", 133, "Peptide mass of -9223372036854775808 is too small."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mass);
    const std::string log = searchWith(form(), c.mass);
    EXPECT_NE(log.find(messageTag(c.message).substr(1, 6)), std::string::npos) << log;
    EXPECT_NE(log.find(c.shown), std::string::npos) << log;
  }
}

// A huge intensity is written into the query line so that it reads back:
// the engine never refuses a line it wrote itself.
TEST_F(HostileFingerprint, HugeIntensityReadsBack) {
  const std::string log = searchWith(form(), "1234.5 1e308");
  EXPECT_EQ(log.find("M00088"), std::string::npos) << log;
}

}  // namespace
}  // namespace korvex::test
