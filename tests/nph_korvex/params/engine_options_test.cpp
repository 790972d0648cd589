/*
 * Checks the engine options: their defaults, the copy from a parsed options section, and the range
 * checks with the reports they send. Most tests build a section from text lines, copy it into a
 * local EngineOptions and compare members, refused keys and reported changes. getOptions() returns
 * one shared object and the report hook is shared too, so the fixture sets both up before a test
 * and restores them after it.
 */
#include "nph_korvex/params/engine_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"

namespace korvex {
namespace {

// One report as the hook received it. The defaulted comparison lets a test compare whole vectors,
// so the number and order of the reports count as well.
struct Change {
  std::string name;
  int oldValue;
  std::string kind;
  int newValue;
  bool operator==(const Change&) const = default;
};

// GoogleTest finds this function through the namespace of Change, so the two must stay together. A
// failure then reads like "MaxPepNumVarMods 0->maximum possible 10000".
void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name << " " << c.oldValue << "->" << c.kind << " " << c.newValue;
}

class EngineOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    getOptions().setDefaults();
    // The lambda holds a pointer to this fixture, so it must not stay installed once the test
    // object is gone; TearDown puts the regular function back.
    EngineOptions::setOptionChangeReport(
        [this](int, const std::string& name, int oldValue, const char* kind, int newValue) {
          m_changes.push_back({name, oldValue, kind, newValue});
        });
  }
  void TearDown() override {
    EngineOptions::setOptionChangeReport(reportOptionChange);
    getOptions().setDefaults();
  }

  // The section as korvex.dat with these lines would give it.
  tessolin::kx_korvexoptions section(const std::vector<std::string>& lines) {
    tessolin::kx_korvexoptions options;
    // Errors recorded here are dropped on return; a test sees only the options that came out of
    // the lines.
    tessolin::kx_errs errors;
    tessolin::kx_optionsreader reader(options, errors, "korvex.dat");
    for (const std::string& line : lines) reader.readLine(line);
    reader.finish();
    return options;
  }

  // Starts empty in each test because GoogleTest builds a new fixture object; a test that runs
  // several cases has to clear it itself.
  std::vector<Change> m_changes;
};

TEST_F(EngineOptionsTest, DefaultsBeforeAnyCopy) {
  const EngineOptions options;
  EXPECT_EQ(options.saveEveryLastQueryAsc, 1);
  EXPECT_STREQ(options.lastQueryAscFile, "");
  EXPECT_STREQ(options.interFileBasePath, "../data");
  EXPECT_STREQ(options.korvexControlFile, "../data/korvex.control");
  EXPECT_STREQ(options.formVersion, "1.01");
  EXPECT_STREQ(options.icatQuantitationMethod, "ICAT");
  EXPECT_EQ(options.maxConcurrentSearches, 100);
  EXPECT_EQ(options.vmemory, -1);
  EXPECT_EQ(options.minPrecursorCutOut, -1);
  EXPECT_TRUE(options.newResultsFormat);
  EXPECT_FALSE(options.etOutputProteins);
  EXPECT_EQ(options.maxPepModArrangements, 64);
  EXPECT_EQ(options.chunkPreparationThreads, 4);
  EXPECT_EQ(&getOptions(), &getOptions());
}

// A helper count becomes the smaller of its configured value and the search's threads, but at
// least 1. With 4 configured, 2 search threads give 2 and 8 give 4; with 0 configured, 8 give 1.
// The search's own count is raised to 1 as well when 0 is asked for.
TEST_F(EngineOptionsTest, HelperThreadsFollowTheSearchsThreads) {
  struct Case {
    int searchThreads;
    int configured;  // of all three helper counts
    int expectedSearch;
    int expectedHelpers;
  };
  const std::vector<Case> cases = {
      {1, 4, 1, 1}, {2, 4, 2, 2}, {8, 4, 8, 4}, {0, 4, 1, 1}, {8, 0, 8, 1}};
  for (const Case& c : cases) {
    // A new object for each case, since the call overwrites the configured counts with the fitted
    // ones.
    EngineOptions options;
    options.inputFileParsingThreads = options.chunkReadingThreads =
        options.chunkPreparationThreads = c.configured;
    options.fitHelperThreadsTo(c.searchThreads);
    EXPECT_EQ(options.searchThreads, c.expectedSearch) << c.searchThreads;
    EXPECT_EQ(options.inputFileParsingThreads, c.expectedHelpers) << c.searchThreads;
    EXPECT_EQ(options.chunkReadingThreads, c.expectedHelpers) << c.searchThreads;
    EXPECT_EQ(options.chunkPreparationThreads, c.expectedHelpers) << c.searchThreads;
  }
}

TEST_F(EngineOptionsTest, CopyTakesEachKeyFromItsGetter) {
  EngineOptions options;
  const auto refused = options.copyFromConfig(
      section({"MaxConcurrentSearches 7", "KorvexMessage Hello there", "FormVersion 2.0",
               "CentroidWidth 0.5", "EmailUsersEnabled 1", "InterFileBasePath /srv/korvex/data"}));
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(options.maxConcurrentSearches, 7);
  EXPECT_STREQ(options.korvexMessage, "Hello there");
  EXPECT_STREQ(options.formVersion, "2.0");
  EXPECT_DOUBLE_EQ(options.centroidWidth, 0.5);
  EXPECT_EQ(options.emailUsersEnabled, 1);
  EXPECT_STREQ(options.interFileBasePath, "/srv/korvex/data");
  // None of these values is outside its range, so the checks made during the copy must stay
  // silent.
  EXPECT_TRUE(m_changes.empty());
}

// The copy's exceptions to "every member from its getter".
TEST_F(EngineOptionsTest, ResultsFormatVersionTwoPointOneOnlyTurnsNewFormatOff) {
  // The value is compared as text, not as a number: "2.10" leaves the new format on although it
  // equals 2.1 numerically.
  for (const auto& [value, expected] : std::vector<std::pair<std::string, bool>>{
           {"2.1", false}, {"2.10", true}, {"3.0", true}, {"", true}}) {
    SCOPED_TRACE(value);
    EngineOptions options;
    options.copyFromConfig(section({"ResultsFileFormatVersion " + value}));
    EXPECT_EQ(options.newResultsFormat, expected);
  }
}

TEST_F(EngineOptionsTest, RawKeysMinPeaksForHomologyAndEtOutputProteins) {
  EngineOptions absent;
  absent.copyFromConfig(section({}));
  EXPECT_EQ(absent.minPeaksForHomology, 6);
  EXPECT_FALSE(absent.etOutputProteins);

  EngineOptions given;
  given.copyFromConfig(section({"MinPeaksForHomology 9", "EtOutputProteins 1"}));
  EXPECT_EQ(given.minPeaksForHomology, 9);
  EXPECT_TRUE(given.etOutputProteins);

  EngineOptions other;
  // Set beforehand to show that the copy writes the member even for an odd value: 2 does not count
  // as on, so true turns to false.
  other.etOutputProteins = true;
  other.copyFromConfig(section({"EtOutputProteins 2"}));
  EXPECT_FALSE(other.etOutputProteins);
}

// The copy itself runs the range checks. A zero for MaxPepNumVarMods means the largest value
// allowed, whereas a negative decharge count goes back to the default.
TEST_F(EngineOptionsTest, CopyChecksTheLimitsAndANegativeDechargeCount) {
  EngineOptions options;
  options.copyFromConfig(section({"MaxPepNumVarMods 0", "DechargeFragmentPeaks -3"}));
  EXPECT_EQ(options.maxPepNumVarMods, 10000);
  EXPECT_EQ(options.dechargeFragmentPeaks, 10);
  EXPECT_EQ(m_changes, (std::vector<Change>{{"MaxPepNumVarMods", 0, "maximum possible", 10000},
                                            {"DechargeFragmentPeaks", -3, "default", 10}}));
}

// A text longer than its member is refused whole: the member keeps its value.
TEST_F(EngineOptionsTest, TooLongTextIsRefusedNotCut) {
  EngineOptions options;
  // The member sizes include the terminating null, so kPathSize characters are one too many, while
  // kFormVersionSize - 1 characters just fit.
  const std::string longPath(EngineOptions::kPathSize, 'a');
  const std::string fitting(EngineOptions::kFormVersionSize - 1, '9');
  const auto refused =
      options.copyFromConfig(section({"InterFileBasePath " + longPath, "FormVersion " + fitting}));
  // Only the key that did not fit is named; the other key of the same section is still copied.
  EXPECT_EQ(refused, std::vector<std::string>{"InterFileBasePath"});
  EXPECT_STREQ(options.interFileBasePath, "../data");
  EXPECT_EQ(std::string(options.formVersion), fitting);

  // Four elements hold three characters and the null. "abcd" is refused and leaves "xyz" in place,
  // while "abc" fills the array exactly.
  char small[4] = {'x', 'y', 'z', '\0'};
  EXPECT_FALSE(copyFixedText(small, "abcd"));
  EXPECT_STREQ(small, "xyz");
  EXPECT_TRUE(copyFixedText(small, "abc"));
  EXPECT_STREQ(small, "abc");
}

struct CheckCase {
  const char* option;
  // Serves both as the value handed to the check and as the old value expected in the report.
  int proposed;
  // Counts from 0, with -1 for the whole search. Reports count from 1, so index 4 appears as
  // "query 5".
  int queryIndex;  // MaxPepModArrangements only
  bool report;
  int expected;
  const char* kind;  // null: no message
  const char* name;
};

// Every row of the range table; the search-wide MaxPepModArrangements is 50.
TEST_F(EngineOptionsTest, CheckOperationsFollowTheRangeTable) {
  // For the search as a whole, a negative value gives the default, and zero or a value above the
  // maximum gives the maximum; for the decharge count zero is valid and kept. For a single query,
  // zero and negative values fall back to the search-wide setting. With report set to false the
  // value is still corrected, as -2 becomes 50, but nothing is sent.
  const CheckCase cases[] = {
      {"VarMods", -1, -1, true, 3, "default", "MaxPepNumVarMods"},
      {"VarMods", 0, -1, true, 10000, "maximum possible", "MaxPepNumVarMods"},
      {"VarMods", 10001, -1, true, 10000, "maximum possible", "MaxPepNumVarMods"},
      {"VarMods", 10000, -1, true, 10000, nullptr, nullptr},
      {"Sites", -5, -1, true, 5, "default", "MaxPepNumModifiedSites"},
      {"Sites", 0, -1, true, 10000, "maximum possible", "MaxPepNumModifiedSites"},
      {"Sites", 1, -1, true, 1, nullptr, nullptr},
      {"Arrangements", -1, -1, true, 64, "default", "MaxPepModArrangements"},
      {"Arrangements", 1000001, -1, true, 1000000, "maximum possible", "MaxPepModArrangements"},
      {"Arrangements", 0, 4, true, 50, "global", "MaxPepModArrangements (for query 5)"},
      {"Arrangements", -2, 0, false, 50, nullptr, nullptr},
      {"Arrangements", 1000000, 2, true, 1000000, nullptr, nullptr},
      {"Decharge", -1, -1, true, 10, "default", "DechargeFragmentPeaks"},
      {"Decharge", 0, -1, true, 0, nullptr, nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + std::to_string(c.proposed));
    m_changes.clear();
    // 50 differs from the built-in default of 64, so a row can tell the search-wide fallback from
    // the default.
    getOptions().maxPepModArrangements = 50;
    EngineOptions record;
    // Points at the member that the chosen check writes, so that one comparison below serves all
    // the options. Each branch must set it before it is read.
    int* member = nullptr;
    const std::string option = c.option;
    if (option == "VarMods") {
      record.checkMaxPepNumVarMods(c.proposed);
      member = &record.maxPepNumVarMods;
    } else if (option == "Sites") {
      record.checkMaxPepNumModifiedSites(c.proposed);
      member = &record.maxPepNumModifiedSites;
    } else if (option == "Arrangements") {
      record.checkMaxPepModArrangements(c.proposed, c.queryIndex, c.report);
      member = &record.maxPepModArrangements;
    } else {
      record.checkDechargeFragmentPeaks(c.proposed);
      member = &record.dechargeFragmentPeaks;
    }
    EXPECT_EQ(*member, c.expected);
    if (c.kind == nullptr) {
      EXPECT_TRUE(m_changes.empty());
    } else {
      EXPECT_EQ(m_changes, (std::vector<Change>{{c.name, c.proposed, c.kind, c.expected}}));
    }
  }
}

}  // namespace
}  // namespace korvex
