// Job set-up, the hand-over to a replacing process, the reporter's callbacks
// and the operations whose bodies are not built yet.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/process/async_request.h"
#include "nph_korvex/process/job_number.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/process/process_doubles.h"
#include "nph_korvex/process/worker_process.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/forked_child.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using test::FakeJobControl;
using test::TestProcess;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A data directory with Options pointing into it and, unless told
// otherwise, a control file of one database whose monitor runs on
// sub-cluster 0.
class JobSetupTest : public ::testing::Test {
 public:
  void SetUp() override {
    std::filesystem::create_directories(m_data);
    std::filesystem::create_directories(m_dir / "cgi");
    std::filesystem::create_directories(m_dir / "logs");
    // The last job number given out. The next job takes 42, which the tests expect in the job
    // number and in the file name F000042.dat.
    test::writeFile(m_data / "korvex.job", "41");
    m_options = test::makeDataOptions(m_data);
  }
  // With monitorRunning false the writer's monitor state is left as it is, and initJob takes the
  // monitor as stopped. firstEntry is the number of the first entry of database A.
  void writeControlFile(bool monitorRunning, std::int32_t firstEntry = 0) {
    test::ControlFileWriter writer;
    writer.addDatabase({.name = "A", .sequenceCount = 100, .firstEntry = firstEntry});
    if (monitorRunning) writer.setMonitorRunning(0);
    writer.write(m_data / "korvex.control");
  }
  // Results files the job manager made under the data directory.
  int resultsFileCount() const {
    int count = 0;
    // Searches all levels, because a results file need not lie directly in the data directory.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_data)) {
      if (entry.path().extension() == ".dat") ++count;
    }
    return count;
  }
  // In the installation's cgi directory, so that the error log is
  // ../logs/errorlog.txt of the test's own.
  test::ChildOutcome run(const std::function<void()>& body) {
    return test::runInChild(m_dir / "cgi", body);
  }
  // Reads the log and deletes it, so that the next run is judged by its own messages alone. A run
  // that logged nothing gives an empty string.
  std::string takeErrorLog() {
    const std::filesystem::path log = m_dir / "logs" / "errorlog.txt";
    std::string text = std::filesystem::exists(log) ? test::readFile(log) : std::string();
    std::filesystem::remove(log);
    return text;
  }

  // Has to stay declared before m_data, whose initial value is built from it. Members are
  // initialised in the order of declaration.
  test::TempDir m_dir;
  std::filesystem::path m_data = m_dir / "data";
  // The processes are given the address of these options and not a copy, so the object must
  // outlive them. As a fixture member it does.
  tessolin::kx_korvexoptions m_options;
};

TEST_F(JobSetupTest, RunningMonitorCreatesAndOpensTheResultsFile) {
  writeControlFile(true);
  const auto outcome = run([this] {
    // This constructor passes no job control, so the process uses its own job manager and the
    // control file on disk.
    TestProcess process(m_options);
    // An empty path leaves the choice of the results file name to the job manager. A path given
    // here would be used as it stands.
    ASSERT_TRUE(process.initJob(0, ""));
    EXPECT_EQ(process.jobNumber(), 42);
    // The job number, the results file and the search parameters are also kept for the whole
    // program. Setting them in a child leaves the other tests untouched.
    EXPECT_EQ(currentJobNumber(), 42);
    const std::string path = process.getResultsFileName();
    EXPECT_TRUE(contains(path, "F000042.dat")) << path;
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(getOutfile().fileName(), path);
    EXPECT_EQ(getSearchParameters().resultsFile, process.jobManager().getResultsFileName());
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

struct StoppedCase {
  const char* name;
  // Puts the control file into the state of the case. It is a function outside the fixture, which
  // is why the fixture's helpers and members are public.
  std::function<void(JobSetupTest&)> prepare;
  int subCluster;
  // Texts the error log must contain. The missing file, for example, is logged as M00047 before
  // M00327.
  std::vector<std::string> logged;  // in this order
  // Texts the log must not contain: an empty control file does exist, so it may not give the
  // M00047 of a missing one.
  std::vector<std::string> absent;
};

// Every way of finding the monitor not running ends with 327 before a
// results file exists; initJob returns false when the reporter lets it.
TEST_F(JobSetupTest, NoRunningMonitorGives327BeforeAnyResultsFile) {
  const StoppedCase cases[] = {
      {"state other than 18", [](JobSetupTest& t) { t.writeControlFile(false); }, 0,
       {"M00327"}, {}},
      {"other sub-cluster", [](JobSetupTest& t) { t.writeControlFile(true); }, 3,
       {"M00327", "(Sub Cluster 3)"}, {}},
      {"missing file", [](JobSetupTest&) {}, 0,
       {"M00047", "M00327", "(Sub Cluster 0)"}, {}},
      {"empty file", [](JobSetupTest& t) { test::writeFile(t.m_data / "korvex.control", ""); },
       0, {"M00327", "(Sub Cluster 0)"}, {"M00047"}},
  };
  for (const StoppedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what the case before wrote; otherwise the missing-file case would find a control
    // file and not test what it says.
    std::filesystem::remove(m_data / "korvex.control");
    c.prepare(*this);
    // Each case runs twice. With exit on, the child ends inside initJob with the exit code of 327.
    // With exit off, initJob returns false and the child ends with 0.
    for (const bool exitOnFatal : {true, false}) {
      const auto outcome = run([&] {
        tessolin::errorReporter().setExitOnFatalEnabled(exitOnFatal);
        TestProcess process(m_options);
        // Has to come before initJob, which compares this number with the monitor's sub-cluster.
        // Sub-cluster 3 fails although the monitor runs on 0.
        process.setSubClusterNumber(c.subCluster);
        EXPECT_FALSE(process.initJob(0, ""));
      });
      EXPECT_EQ(outcome.exitCode, exitOnFatal ? tessolin::CErrorReporter::exitCodeFor(327) : 0)
          << outcome.output;
      const std::string log = takeErrorLog();
      std::size_t from = 0;
      for (const std::string& text : c.logged) {
        // Each search starts where the last text was found, so a text that appears only earlier in
        // the log does not count. Once one is missing, from is npos and the later ones fail too.
        from = log.find(text, from);
        EXPECT_NE(from, std::string::npos) << text << "\n" << log;
      }
      for (const std::string& text : c.absent) EXPECT_FALSE(contains(log, text));
      EXPECT_TRUE(contains(outcome.output, "korvex-monitor daemon/service is not running"))
          << outcome.output;
      // The data directory is kept through all cases, so a results file left by any earlier run
      // would also show here.
      EXPECT_EQ(resultsFileCount(), 0);
    }
  }
}

TEST_F(JobSetupTest, UnopenableResultsFileIsFatal13) {
  writeControlFile(true);
  // The directory "missing" is never created, so the file cannot be opened for writing. The
  // monitor is running, which gets initJob past message 327 and as far as the results file.
  const std::string path = (m_dir / "missing" / "F1.dat").string();
  const auto outcome = run([&] {
    TestProcess process(m_options);
    process.initJob(0, path);
    // Reached only if the fatal message lets initJob return; the last check looks for this word.
    std::printf("returned\n");
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(13)) << outcome.output;
  EXPECT_TRUE(contains(outcome.output, "Can't open results file: " + path)) << outcome.output;
  EXPECT_FALSE(contains(outcome.output, "returned"));
}

TEST_F(JobSetupTest, SequenceRangeStartsOneBeforeTheFirstEntry) {
  for (const std::int32_t first : {0, 25}) {
    writeControlFile(true, first);
    const auto outcome = run([&] {
      // Only the options are given, so job control stays null and the process works with its own
      // job manager, as the registration below needs.
      CStandaloneProcess process(nullptr, ProcessServices{.options = &m_options});
      ASSERT_TRUE(process.initJob(0, ""));
      // Registers the job for database A, whose first entry the control file sets. initJob comes
      // first because it sets up the job that is registered here.
      ASSERT_TRUE(process.jobManager().registerJob({"A"}, 0, "alice", "", "3", "title", "MIS", 1,
                                                   true));
      // Both start at a value that is not expected back, so the checks fail if getSequenceRange
      // leaves either one unwritten.
      std::int32_t counter = 100;
      std::int32_t last = 100;
      process.getSequenceRange(counter, last);
      // A first entry of 25 gives 24 and a first entry of 0 gives -1. The last entry is -1 in both
      // cases.
      EXPECT_EQ(counter, first - 1);
      EXPECT_EQ(last, -1);
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  }
}

// Counts the frees of the parts the frame owns by type-erased pointer.
struct Part {
  // Points to a counter in the test, which has to live longer than the part because the deleter
  // writes to it.
  int* frees;
};

template <typename T>
OwnedPart<T> countedPart(int* frees) {
  // The pointer only passes for a T: nothing reads a T through it, so the test needs no real
  // object of that type. What matters is that the deleter travels with the pointer.
  return OwnedPart<T>(reinterpret_cast<T*>(new Part{frees}),
                      [](T* part) {
                        // Has to be cast back to Part before use, because a Part is what was
                        // allocated. Deleting it as a T would be undefined behaviour.
                        Part* counted = reinterpret_cast<Part*>(part);
                        ++*counted->frees;
                        delete counted;
                      });
}

TEST_F(JobSetupTest, ReplacingProcessTakesOverWhatTheOldOneOwned) {
  writeControlFile(true);
  const auto outcome = run([this] {
    int pepProbFrees = 0;
    int percentageFrees = 0;
    // Held by pointer so that the old process can be destroyed while the new one is still in use.
    auto source = std::make_unique<TestProcess>(m_options);
    ASSERT_TRUE(source->initJob(0, ""));
    // The addresses of the control file and the poller are kept to show that the new process holds
    // the same objects and has not made its own.
    tessolin::kx_controlfile* controlFile = source->controlFile();
    // The request is built with the old process as its target. The hand-over has to point it to
    // the new one, or a later poll would act on a destroyed object.
    source->setAsyncRequest(std::make_unique<CAsyncRequest>(source.get(), 5, 0, "alice", 3));
    IAsyncRequest* poller = source->asyncRequest();
    source->setPepProb(countedPart<CPepProb>(&pepProbFrees));
    source->setPercentage(countedPart<CPercentage>(&percentageFrees));
    source->setPasses(1, 2);
    source->setPresetJobNumber(42);
    // The values from here on differ from one another, so that two fields mixed up in the
    // hand-over would be noticed.
    source->setStartTime(100);
    source->setUploadEndTime(120);
    source->setRegistrationTime(130);
    source->setSearchedCounts(7, 900);
    source->storeEntryCounter(55);
    source->setLaterChunk(true);
    source->setChunkEntryTotal(12);
    source->setUploadStartOffset(4096);
    source->setFdrSignificanceThreshold(0.01);

    // Takes the owned parts out of the source, whose pointers are null afterwards. This keeps the
    // two processes from both freeing the same part.
    TestProcess target(*source, m_options);
    EXPECT_EQ(source->controlFile(), nullptr);
    EXPECT_EQ(source->asyncRequest(), nullptr);
    EXPECT_EQ(source->pepProb(), nullptr);
    EXPECT_EQ(source->percentage(), nullptr);
    // The old process goes first. If it still owned the parts, the counters would no longer be 0
    // here, and the control file would not be open below.
    source.reset();
    EXPECT_EQ(pepProbFrees + percentageFrees, 0);

    EXPECT_EQ(target.controlFile(), controlFile);
    EXPECT_TRUE(controlFile->isOpen());
    EXPECT_EQ(target.asyncRequest(), poller);
    EXPECT_EQ(target.jobNumber(), 42);
    EXPECT_EQ(target.passNo(), 1);
    EXPECT_EQ(target.passesTotal(), 2);
    EXPECT_EQ(target.presetJobNumber(), 42);
    EXPECT_EQ(target.startTime(), 100);
    // The upload end time is read back under this name: the 120 set through setUploadEndTime
    // above.
    EXPECT_EQ(target.inputReadTime(), 120);
    EXPECT_EQ(target.registrationTime(), 130);
    EXPECT_EQ(target.sequencesSearched(), 7u);
    EXPECT_EQ(target.residuesSearched(), 900);
    EXPECT_EQ(target.loadEntryCounter(), 55);
    EXPECT_TRUE(target.laterChunk());
    EXPECT_EQ(target.chunkEntryTotal(), 12u);
    EXPECT_EQ(target.uploadStartOffset(), 4096);
    EXPECT_EQ(target.fdrSignificanceThreshold(), 0.01);
    // The poller now acts on the new process.
    target.asyncRequest()->poll(CAsyncRequest::kJobControlOnlyMode);
    // Events are recorded per process, so this entry can only come from a poller that calls the
    // target.
    EXPECT_EQ(target.events, (std::vector<std::string>{"resume"}));

    // Replacing a part frees the old one through the deleter that came with it. A count of exactly
    // 1 shows that it was neither lost nor freed twice.
    target.setPepProb(noPart<CPepProb>());
    target.setPercentage(noPart<CPercentage>());
    EXPECT_EQ(pepProbFrees, 1);
    EXPECT_EQ(percentageFrees, 1);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(NotBuiltTest, OperationsOfOtherPartsFailLoudly) {
  FakeJobControl control;
  TestProcess process(control);
  const char* argv[] = {"nph-korvex"};
  CExeDriver driver(1, argv);
  CProgressReporterBase reporter;
  // The calls are kept in a list so that a failed check can name the one that did not throw by its
  // index.
  const std::vector<std::function<void()>> calls = {
      [&] { process._readChunkFile("chunk.txt", true, false); },
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_THROW(calls[i](), NotBuiltError) << i;
  }

  // TestProcess overrides these two operations with bodies that return true, so the real ones have
  // to be called on a standalone process.
  CStandaloneProcess standalone(nullptr, ProcessServices{.jobControl = &control});
  const std::vector<std::function<void()>> standaloneCalls = {
      [&] { standalone.finaliseChunk(); },
      [&] { standalone.iterateDatabasesForChunk(driver, reporter, false, false); },
  };
  for (std::size_t i = 0; i < standaloneCalls.size(); ++i) {
    EXPECT_THROW(standaloneCalls[i](), NotBuiltError) << i;
  }
  EXPECT_TRUE(standalone.isWorker());
  EXPECT_FALSE(process.isWorker());
  EXPECT_EQ(*process.getThreadCountAddress(), 1);
}

// A reporter that records when the answer is started.
class StartRecorder : public CProgressReporterBase {
 public:
  void startResponse(std::uint64_t taskId, const std::string& sessionId) override {
    // Goes to stdout like the reporter's own output, so the captured text shows the true order of
    // the start and the messages.
    std::printf("start %llu '%s'\n", static_cast<unsigned long long>(taskId), sessionId.c_str());
    // The base class still starts the answer; the override only adds the line above.
    CProgressReporterBase::startResponse(taskId, sessionId);
  }
};

// A host with the test's process, reached through g_processHost as the
// callbacks reach it.
struct HostedProcess {
  // The order matters: the reporter gets its output before it is moved away, the plain pointer to
  // the process is taken before the host becomes its owner, and the host is published last, when
  // it is complete.
  explicit HostedProcess(FakeJobControl& control) {
    const char* argv[] = {"nph-korvex", "1"};
    auto reporter = std::make_unique<StartRecorder>();
    reporter->setOutput(stdout);
    host = std::make_unique<CProcessHost>(std::make_unique<CExeDriver>(2, argv),
                                          std::move(reporter));
    auto owned = std::make_unique<TestProcess>(control);
    process = owned.get();
    process->printMessages = true;
    host->setProcess(std::move(owned));
    g_processHost.store(host.get());
  }
  // The pointer is cleared in the destructor's body, which runs before the members are destroyed,
  // so callbacks do not find a host that is already gone.
  ~HostedProcess() { g_processHost.store(nullptr); }

  std::unique_ptr<CProcessHost> host;
  // Borrowed from the host, which owns the process.
  TestProcess* process = nullptr;
};

TEST(GlobalCallbacksTest, BatchHoldsWarningsUntilAFatalMessageStartsTheAnswer) {
  test::TempDir dir;
  const auto outcome = test::runInChild(dir.path(), [] {
    FakeJobControl control;
    HostedProcess hosted(control);
    hosted.process->installGlobalCallbacks(false, true);
    // Lets the fatal message below return, so that the child ends normally and its whole output
    // can be checked.
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    hosted.process->reportSegWarnings(true, false);
    std::printf("after warning\n");
    hosted.process->reportError(270, __LINE__, __FILE__);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // The two lines are searched for as one string, so nothing may be printed between them. The
  // warning itself must not appear before that point.
  const std::size_t after = outcome.output.find("after warning\nstart 0 ''\n");
  EXPECT_NE(after, std::string::npos) << outcome.output;
  EXPECT_FALSE(contains(outcome.output.substr(0, after), "query intensity")) << outcome.output;
  EXPECT_TRUE(contains(outcome.output, "Browser specifies 0 bytes")) << outcome.output;
}

TEST(GlobalCallbacksTest, OutsideBatchTheFirstMessageStartsTheAnswer) {
  test::TempDir dir;
  const auto outcome = test::runInChild(dir.path(), [] {
    FakeJobControl control;
    HostedProcess hosted(control);
    hosted.process->installGlobalCallbacks(false, false);
    // Both warnings are asked for, to show that the answer is started once before the first and
    // that they keep their order.
    hosted.process->reportSegWarnings(true, true);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::size_t start = outcome.output.find("start 0 ''\n");
  EXPECT_NE(start, std::string::npos) << outcome.output;
  const std::size_t intensity = outcome.output.find("query intensity");
  const std::size_t mixture = outcome.output.find("disables mixture mode");
  EXPECT_LT(start, intensity) << outcome.output;
  EXPECT_LT(intensity, mixture) << outcome.output;
  // A text that is not found gives npos, the largest value, and would pass as the greater side of
  // a comparison. Checking the last position closes that gap for the two warnings.
  EXPECT_NE(mixture, std::string::npos) << outcome.output;
}

TEST(GlobalCallbacksTest, FatalExitFailsTheTaskAndAbortsTheJob) {
  test::TempDir dir;
  // Made in the parent, so that the task can still be read after the child has ended.
  const test::CreatedTask task = test::createTaskInOwnList(dir.path());
  ASSERT_EQ(task.errorCode, 0);
  const tessolin::TaskListSetup& setup = task.setup;
  const std::uint64_t id = task.taskId;

  const auto outcome = test::runInChild(dir.path(), [&] {
    FakeJobControl control;
    HostedProcess hosted(control);
    // Opens the same task by its id inside the child. The host has to hold it before the error is
    // reported, since the fatal exit marks this record as failed.
    hosted.host->setTaskRecord(std::make_unique<tessolin::kx_uniquetask>(id, setup));
    hosted.process->installGlobalCallbacks(true, false);
    hosted.process->reportError(270, __LINE__, __FILE__);
    std::printf("returned\n");
  });
  EXPECT_EQ(outcome.exitCode, tessolin::CErrorReporter::exitCodeFor(270)) << outcome.output;
  EXPECT_TRUE(contains(outcome.output, "abortJob")) << outcome.output;
  EXPECT_FALSE(contains(outcome.output, "returned"));
  // A new object, built after the child has ended, so the state and code it gives come from the
  // stored task list and not from the child's memory.
  const tessolin::kx_uniquetask failed(id, setup);
  EXPECT_EQ(failed.getState(), tessolin::kTaskFailed);
  EXPECT_EQ(failed.getStateCode(), 270);
}

}  // namespace
}  // namespace korvex
