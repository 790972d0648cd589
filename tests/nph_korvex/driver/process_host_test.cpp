/*
 * Runs CProcessHost with recording doubles for the driver, the process, the neighbours and the
 * session maker. They write their calls into one Journal, so a test can compare the order with
 * kAllSteps, and a step named in its failing list reports failure, which shows what the host does
 * next. Exit codes are read from the driver double and printed text from a captured file. Options
 * and search parameters are reached through global functions and outlive a host, so the fixture
 * resets them before and after each test. The out-of-memory test stands apart and runs in a child
 * process.
 */
#include "nph_korvex/driver/process_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "kxparser/security/kx_session.h"
#include "nph_korvex/driver/captured_output.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/driver/startup_doubles.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/forked_child.h"
#include "tessolin/jobs/kx_uniquetask.h"

namespace korvex {
namespace {

using test::Journal;
using test::RecordingDriver;
using test::RecordingNeighbours;
using test::RecordingProcess;
using test::RecordingSink;

// The steps of a request that passes every check, in order.
const std::vector<std::string> kAllSteps = {
    "setStartTime",
    "parseCommandLine",
    "configure",
    "createSession",
    "receiveJob",
    "initJob",
    "start",
    "resetPeaklessQueryCount",
    "storeUploadFile",
    "setUploadEndTime",
    "storeFormForNodes",
    "hasUploadedData",
    "parseSearchForm",
    "checkPeakListFormat",
    "prepareEnzyme",
    "checkTolerances",
    "checkErrorTolerantSettings",
    "setSubCluster",
    "checkUserRights",
    "verifyEmailAddress",
    "echoValues",
    "prepareQueries",
    "prepareInstruments",
    "prepareDatabases",
    "releaseUploadStream",
};

class ProcessHostTest : public testing::Test {
 protected:
  void SetUp() override {
    resetSearch();
    auto driver = std::make_unique<RecordingDriver>(m_journal);
    // The pointer must be taken before the driver moves into the host; it is how tests reach the
    // double afterwards.
    m_driver = driver.get();
    m_output = std::make_unique<test::CapturedOutput>();
    auto reporter = std::make_unique<CProgressReporterBase>();
    // The reporter writes to a file that m_output owns, so m_output has to outlive the host.
    reporter->setOutput(m_output->file());
    m_host = std::make_unique<CProcessHost>(std::move(driver), std::move(reporter));
    m_host->setProcess(std::make_unique<RecordingProcess>(m_journal));
    m_host->setNeighbours(&m_neighbours);
    // Records its step and returns no session. Preparation goes on to receiveJob all the same, so
    // a null session does not count as a failure.
    m_host->setSessionMaker([this]() -> std::unique_ptr<tessolin::kx_session> {
      m_journal.step("createSession");
      return nullptr;
    });
  }
  void TearDown() override {
    // The host goes first, since its reporter still holds the file that m_output closes.
    m_host.reset();
    m_output.reset();
    resetSearch();
  }
  // Sets up a search of mass-only queries without fragment peaks: it needs no fragment tolerance
  // and no relaunch, so preparation runs through unless a test changes something.
  static void resetSearch() {
    getOptions().setDefaults();
    CSearchParameters& parameters = getSearchParameters();
    parameters.fragmentPeaksPresent = false;
    parameters.hasFragmentTolerance = false;
    parameters.hasFragmentToleranceUnit = false;
    parameters.massOnlyQueries = true;
    parameters.searchKind = kSearchSq;
    parameters.resultsFile.clear();
    for (OptionOverride& given : parameters.optionOverride) given.given = false;
  }
  std::string output() const { return m_output->text(); }

  Journal m_journal;
  // Keeps using m_journal, so it is declared after it.
  RecordingNeighbours m_neighbours{m_journal};
  RecordingSink m_messages;
  // Not owned: it points into the driver held by m_host and is valid only until TearDown or the
  // next SetUp.
  RecordingDriver* m_driver = nullptr;
  std::unique_ptr<test::CapturedOutput> m_output;
  std::unique_ptr<CProcessHost> m_host;
};

TEST_F(ProcessHostTest, PrepareRunsEveryStepInOrder) {
  // One thread setting feeds two others: both the parsing and the chunk preparation counts must
  // come out as 3.
  getOptions().korvexFileProcessingThreads = 3;
  EXPECT_TRUE(m_host->prepareProcess());
  EXPECT_EQ(m_journal.calls, kAllSteps);
  EXPECT_EQ(m_neighbours.expectedFormVersion, "1.01");
  EXPECT_EQ(getOptions().inputFileParsingThreads, 3);
  EXPECT_EQ(getOptions().chunkPreparationThreads, 3);
  EXPECT_FALSE(getOptions().autoSelectCharge);  // mass-only queries
  EXPECT_TRUE(m_messages.numbers.empty());
}

// Each step that can fail stops preparation at once.
TEST_F(ProcessHostTest, PrepareStopsAtTheFirstFailure) {
  const std::vector<std::string> failing = {
      "parseCommandLine",
      "configure",
      "receiveJob",
      "initJob",
      "start",
      "hasUploadedData",
      "parseSearchForm",
      "checkPeakListFormat",
      "prepareEnzyme",
      "checkTolerances",
      "checkErrorTolerantSettings",
      "checkUserRights",
      "verifyEmailAddress",
      "prepareQueries",
      "prepareInstruments",
      "prepareDatabases",
  };
  for (const std::string& step : failing) {
    SCOPED_TRACE(step);
    // Each failing step needs a fresh host, so the fixture is taken down and set up by hand within
    // the one test. The journal is assigned anew in between, which also empties its failing list;
    // the step to fail is therefore named only after SetUp.
    TearDown();
    m_journal = Journal{};
    m_messages.numbers.clear();
    SetUp();
    m_journal.failing = {step};
    EXPECT_FALSE(m_host->prepareProcess());
    ASSERT_FALSE(m_journal.calls.empty());
    EXPECT_EQ(m_journal.calls.back(), step);
    // Nothing may run after the failing step, so the count is its position in kAllSteps plus one:
    // "configure" has index 2 and gives 3 calls.
    EXPECT_EQ(m_journal.calls.size(),
              static_cast<std::size_t>(std::find(kAllSteps.begin(), kAllSteps.end(), step) -
                                       kAllSteps.begin() + 1));
    // Only missing upload data gets a message from the host, number 26; for the other steps it
    // adds none.
    EXPECT_EQ(m_messages.numbers,
              step == "hasUploadedData" ? std::vector<int>{26} : std::vector<int>{});
  }
}

TEST_F(ProcessHostTest, FormOverridesAndMissingFragmentTolerance) {
  CSearchParameters& parameters = getSearchParameters();
  // A given 0 does not arrive as 0 but as 10000, while the 25 below is taken over unchanged.
  parameters.optionOverride[0] = {true, 0};   // MaxPepNumVarMods
  parameters.optionOverride[3] = {true, 25};  // DechargeFragmentPeaks
  parameters.fragmentPeaksPresent = true;
  parameters.massOnlyQueries = false;
  EXPECT_FALSE(m_host->prepareProcess());
  EXPECT_EQ(getOptions().maxPepNumVarMods, 10000);
  EXPECT_EQ(getOptions().dechargeFragmentPeaks, 25);
  // Fragment peaks without a tolerance can be noticed only once the queries are prepared: message
  // 524 comes after prepareQueries, and prepareInstruments is never called.
  EXPECT_EQ(m_messages.numbers, std::vector<int>{524});
  EXPECT_EQ(m_journal.calls.back(), "prepareQueries");
}

TEST_F(ProcessHostTest, CompletedSearchClosesOutAndReturnsZero) {
  EXPECT_EQ(m_host->run(), 0);
  // run() begins with the whole preparation, so the first 25 calls are skipped and the rest are
  // the search and its closing steps. This holds only if preparation did not stop early; otherwise
  // the start would lie beyond the end of the calls.
  const std::vector<std::string> tail(m_journal.calls.begin() + kAllSteps.size(),
                                      m_journal.calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"showAdvert", "runSearch", "shutdownSockets",
                                            "closeOutfileFinished", "deleteTemporaryFilesComplete",
                                            "finishUploadForm", "deleteTemporaryFilesComplete"}));
  // A completed search returns its 0 directly, without ending through the driver.
  EXPECT_TRUE(m_driver->exitCodes.empty());
  // The second line is for the results file, whose name is empty here;
  // TaskStatesRunningAndComplete shows it filled.
  EXPECT_EQ(output(), "SUCCESS\n\n");
}

TEST_F(ProcessHostTest, FailedStepEndsThroughTheDriverWithItsCode) {
  m_journal.failing = {"parseCommandLine"};
  // The driver's exit code is still 0 at this point and is passed on as it is; compare the failed
  // search below, where 0 becomes 1.
  EXPECT_EQ(m_host->run(), 0);
  EXPECT_EQ(m_driver->exitCodes, std::vector<int>{0});
}

// A failed search that ended nothing itself must not exit with 0.
TEST_F(ProcessHostTest, FailedSearchNeverExitsWithZero) {
  m_journal.failing = {"runSearch"};
  EXPECT_EQ(m_host->run(), 1);
  EXPECT_EQ(m_driver->exitCodes, std::vector<int>{1});
}

// The parent of a relaunched search ends with the child's exit status.
TEST_F(ProcessHostTest, RelaunchedSearchEndsWithTheChildsStatus) {
  // Fragment peaks are what calls for the relaunch; the tolerance and its unit are marked as given
  // so that the full run() further down does not stop with message 524.
  getSearchParameters().fragmentPeaksPresent = true;
  getSearchParameters().hasFragmentTolerance = true;
  getSearchParameters().hasFragmentToleranceUnit = true;
  ASSERT_TRUE(m_driver->needsRelaunch());
  for (const int status : {0, 7}) {
    SCOPED_TRACE(status);
    m_neighbours.childExitStatus = status;
    m_driver->exitCodes.clear();
    m_journal.calls.clear();
    // False tells the caller not to search in this process, even when the child ended with 0.
    EXPECT_FALSE(m_host->relaunchIfNeeded());
    EXPECT_EQ(m_journal.calls,
              (std::vector<std::string>{"closeOutfile", "deleteTemporaryFiles", "resetUploadForm",
                                        "relaunchSearch", "closeOutfileFinished",
                                        "deleteTemporaryFilesComplete", "finishUploadForm",
                                        "deleteTemporaryFilesComplete"}));
    EXPECT_EQ(m_driver->getExitCode(), status);
  }
  m_journal.calls.clear();
  m_neighbours.childExitStatus = 9;
  EXPECT_EQ(m_host->run(), 9);
  EXPECT_EQ(m_driver->exitCodes, std::vector<int>{9});
  // The child has done the search, so the parent must not run it again.
  EXPECT_EQ(std::count(m_journal.calls.begin(), m_journal.calls.end(), "runSearch"), 0);
}

TEST_F(ProcessHostTest, CheckPeptideMass) {
  struct Case {
    double mass;
    bool report;
    bool relaunch;
    int searchKind;
    bool inside;
    std::vector<int> messages;
  };
  // The limits are 100 and 200. A mass of exactly 100.0 is inside; 99.9 is too small and gives
  // message 133, or none when reporting is off. 200.5 is too large and gives 134, but when a
  // relaunch is due it gives no message, though the result is still false.
  const Case cases[] = {
      {150.0, true, false, kSearchSq, true, {}},
      {100.0, true, false, kSearchSq, true, {}},
      {99.9, true, false, kSearchSq, false, {133}},
      {99.9, false, false, kSearchSq, false, {}},
      {200.5, true, false, kSearchPmf, false, {134}},
      {200.5, true, true, kSearchSq, false, {}},  // the relaunched program takes it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mass);
    m_messages.numbers.clear();
    // Fragment peaks stand for the relaunch here, as the driver's needsRelaunch() shows in the
    // test above.
    getSearchParameters().fragmentPeaksPresent = c.relaunch;
    getSearchParameters().searchKind = c.searchKind;
    EXPECT_EQ(m_host->checkPeptideMass(c.mass, 100.0, 200.0, c.report), c.inside);
    EXPECT_EQ(m_messages.numbers, c.messages);
  }
}

// The task record's state follows the search: 3 while it runs, 4 when done.
TEST_F(ProcessHostTest, TaskStatesRunningAndComplete) {
  test::TempDir dir;
  const test::CreatedTask task = test::createTaskInOwnList(dir.path());
  ASSERT_EQ(task.errorCode, 0);
  const tessolin::TaskListSetup& setup = task.setup;
  const std::uint64_t id = task.taskId;
  getSearchParameters().resultsFile = "../data/20261213/F000042.dat";

  m_host->setTaskRecord(std::make_unique<tessolin::kx_uniquetask>(id, setup));
  m_host->setTaskRunning();
  // State is read through a new kx_uniquetask, so the check sees what was stored in the list and
  // not what the host's own object holds.
  EXPECT_EQ(tessolin::kx_uniquetask(id, setup).getState(), tessolin::kTaskRunning);

  m_host->setTaskComplete();
  // Completing the task also gives up the host's record.
  EXPECT_EQ(m_host->taskRecord(), nullptr);
  const tessolin::kx_uniquetask done(id, setup);
  EXPECT_EQ(done.getState(), tessolin::kTaskComplete);
  // The job number matches the digits of the results file name: F000042.dat gives 42.
  EXPECT_EQ(done.getRecord().jobNumber, 42);
  EXPECT_EQ(output(), "SUCCESS\n../data/20261213/F000042.dat\n");
}

TEST(OutOfMemory, ReportsM00432AndExits255) {
  test::TempDir dir;
  // The handler operator new calls when it finds no memory; called here
  // directly, as a sanitizer's allocator would end the child first.
  const test::ChildOutcome outcome = test::runInChild(dir.path(), [] {
    installOutOfMemoryHandler();
    std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    handler();
  });
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_TRUE(outcome.output.starts_with("FATAL_ERROR: M00432\n")) << outcome.output;
}

}  // namespace
}  // namespace korvex
