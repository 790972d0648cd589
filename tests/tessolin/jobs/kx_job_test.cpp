/*
 * Follows a search job through the shared control file: claiming an entry in each of its
 * databases, reporting progress, taking commands, finishing or aborting, and creating its results
 * file. Tests fill a writer, call start to write the file and give it to a manager, then act
 * through the manager and read the entries directly from the mapping. Claims and new job numbers
 * go through korvex.job, which serves as both counter and lock. Once a job has ended or lost an
 * entry the manager is detached and refuses further writes until it claims or attaches again.
 * Fatal outcomes run in a child whose exit code is compared.
 */
#include "tessolin/jobs/kx_job.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/forked_child.h"
#include "tessolin/jobs/kx_jobidfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/jobs/lock_retries.h"
#include "tessolin/jobs/record_file.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/kx_thread.h"

namespace tessolin {
namespace {

using korvex::test::ControlFileWriter;
using korvex::test::fillRunningEntry;

using test::kQuickRetry;
using test::kPatientRetry;
// Other entries in a test must use other numbers, or entryIndexOf would find them in place of the
// job's own.
constexpr int kJob = 4321;

// An installation with a data directory, a control file whose databases the
// test registers first, and a manager for job kJob on it.
class JobManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data());
    m_options = korvex::test::makeDataOptions(data());
    // The last job number given out. The first one drawn in a test is therefore 1235.
    korvex::test::writeFile(data() / "korvex.job", "1234");
  }
  std::filesystem::path data() const { return m_sandbox.root() / "data"; }

  // Writes the control file and hands it, opened, to the manager.
  void start(int jobNumber = kJob) {
    // The file has to be complete before it is opened. Tests that call start once per case close
    // m_control first, and emplace replaces the manager, so no claim is carried over.
    m_writer.write(data() / "korvex.control");
    m_control.open(&m_options, false, false);
    m_manager.emplace(jobNumber);
    m_manager->setOptions(&m_options);
    m_manager->setLockRetry(kQuickRetry);
    m_manager->setControlFile(&m_control);
  }
  // Shorthand for sub-cluster 0 and a MIS search. The final true makes a refused database a fatal
  // message; with false registerJob would just return false. The text "17" is the user id, which
  // the entry stores as a number.
  bool registerJob(const std::vector<std::string>& names, const std::string& user = "alice") {
    return m_manager->registerJob(names, 0, user, "alice@example.org", "17", "title", "MIS", 1,
                                  true);
  }
  CONTROL_FILE_DB* copy(int database, int copyIndex) {
    return m_control.getDatabaseCopy(database, copyIndex);
  }
  // Index of the entry the job holds in the copy, -1 when none.
  int entryIndexOf(int database, int copyIndex, int jobNumber = kJob) {
    // Reads the shared mapping, so a claim made by a child process is found here too, even after
    // that child has ended.
    const CONTROL_FILE_DB* db = copy(database, copyIndex);
    for (int k = 0; k < kControlJobsPerCopy; ++k) {
      if (db->jobs[k].jobNumber == jobNumber) return k;
    }
    return -1;
  }
  // Runs body in a child that ends on a fatal message; the child's exit code.
  int runUntilFatal(const std::function<void()>& body) {
    // The fatal message ends only the child. The test process goes on and can look at the log and
    // at what was left in the control file.
    const auto outcome = m_sandbox.run([&body] {
      errorReporter().setFatalExitCallback([](int) { korvex::test::exitIfChildFailed(); });
      body();
    });
    return outcome.exitCode;
  }

  korvex::test::EngineSandbox m_sandbox;
  kx_korvexoptions m_options;
  ControlFileWriter m_writer;
  kx_controlfile m_control;
  // Empty until start, since the job number is given at construction.
  std::optional<CJobManager> m_manager;
};

TEST_F(JobManagerTest, ChoiceOfTheDatabaseCopy) {
  // w0 and w1 are the switch words of copies 0 and 1, s0 and s1 their status words.
  struct Case {
    const char* what;
    int w0, w1, s0, s1;
    const char* user;
    bool monitorRun;
    int expected;
  };
  // When the switch words differ, the copy holding 0 is taken, even with both status words 0. When
  // they are equal, the copy with status 23 is taken, and copy 0 if both have it. The monitor's
  // test names override both words, but only in a monitor run: the last row has the words of the
  // fifth and falls back to copy 0.
  const Case kCases[] = {
      {"switch words (0, 1)", 0, 1, 0, 0, "alice", false, 0},
      {"switch words (1, 0)", 1, 0, 0, 0, "alice", false, 1},
      {"status words (0, 23)", 1, 1, 0, 23, "alice", false, 1},
      {"both available", 0, 0, 23, 23, "alice", false, 0},
      {"monitor test of copy 1", 0, 1, 23, 0, "Monitor Test DB 1", true, 1},
      {"monitor test of copy 0", 1, 0, 0, 23, "Monitor Test DB 0", true, 0},
      {"test name from a web form", 0, 1, 23, 0, "Monitor Test DB 1", false, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The mapping of the previous case is closed and the writer begun afresh, so each case sees
    // one database with its own four words.
    m_control.close();
    m_writer = ControlFileWriter();
    m_writer.addDatabase({.name = "SwissProt"});
    m_writer.copy(0, 0).switchWord[0] = c.w0;
    m_writer.copy(0, 1).switchWord[0] = c.w1;
    m_writer.copy(0, 0).status[0] = c.s0;
    m_writer.copy(0, 1).status[0] = c.s1;
    start();
    m_manager->setMonitorTestRun(c.monitorRun);
    ASSERT_TRUE(registerJob({"SwissProt"}, c.user));
    EXPECT_EQ(m_manager->getDatabaseEntry("SwissProt"), copy(0, c.expected));
    // An empty name stands for the job's first database, here the only one.
    EXPECT_EQ(m_manager->getDatabaseEntry(""), copy(0, c.expected));
    EXPECT_GE(entryIndexOf(0, c.expected), 0);
  }
}

// A database with no usable copy is message 27, fatal; from a web form the
// monitor's test names force no copy.
TEST_F(JobManagerTest, NoCopyAvailable) {
  m_writer.addDatabase({.name = "SwissProt"});
  m_writer.copy(0, 0).status[0] = 0;
  m_writer.copy(0, 1).switchWord[0] = 0;
  start();
  // The same refusal without the final true is an ordinary false, so it needs no child.
  EXPECT_FALSE(m_manager->registerJob({"SwissProt"}, 0, "x", "", "", "", "MIS", 1, false));
  EXPECT_EQ(runUntilFatal([this] { registerJob({"SwissProt"}, "Monitor Test DB 0"); }),
            CErrorReporter::exitCodeFor(27));
  EXPECT_NE(m_sandbox.errorLog().find(
                "Sorry, the database (SwissProt) is not currently available for searching"),
            std::string::npos);
  // A name that is not in the control file at all ends with the same message as one whose copies
  // are unavailable.
  EXPECT_EQ(runUntilFatal([this] { registerJob({"TrEMBL"}); }), CErrorReporter::exitCodeFor(27));
  EXPECT_EQ(entryIndexOf(0, 0), -1);
}

TEST_F(JobManagerTest, AFreeEntryIsTakenAtOnce) {
  m_writer.addDatabase({.name = "SwissProt"});
  fillRunningEntry(m_writer.entry(0, 0, 0), 11);
  m_writer.entry(0, 0, 1) = m_writer.entry(0, 0, 0);
  m_writer.entry(0, 0, 1).endTime = 1000;  // finished
  start();
  ASSERT_TRUE(registerJob({"SwissProt"}));
  // Entry 1 is finished and could be reused, but an entry that was never used goes first, so 2 is
  // taken and the finished search stays visible.
  EXPECT_EQ(entryIndexOf(0, 0), 2);
}

TEST_F(JobManagerTest, FinishedEntriesAreReused) {
  // An entry to be marked as ended: its index, search type and end time.
  struct Finished {
    int index;
    const char* type;
    std::int32_t endTime;
  };
  struct Case {
    const char* what;
    std::vector<Finished> finished;
    int expected;
  };
  // GET entries go first even when they ended later: 20 with time 2000 is taken before 10 with
  // time 1000. Otherwise the earliest end time wins, and the lowest index among equals. A negative
  // time does not count as ended, so -5 is not taken as the earliest.
  const Case kCases[] = {
      {"a GET entry before an earlier search", {{10, "MIS", 1000}, {20, "GET", 2000}}, 20},
      {"the earliest end time", {{5, "MIS", 2000}, {7, "PMF", 1000}}, 7},
      {"the first of equal end times", {{5, "MIS", 1000}, {7, "MIS", 1000}}, 5},
      {"never a negative end time", {{5, "MIS", -5}, {9, "MIS", 3000}}, 9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    m_control.close();
    m_writer = ControlFileWriter();
    m_writer.addDatabase({.name = "SwissProt"});
    // Every entry is made running first, so that no unused one is left and the choice falls among
    // the finished ones.
    for (int k = 0; k < kControlJobsPerCopy; ++k)
      fillRunningEntry(m_writer.entry(0, 0, k), 100 + k);
    for (const Finished& f : c.finished) {
      setFieldText(m_writer.entry(0, 0, f.index).searchType, f.type);
      m_writer.entry(0, 0, f.index).endTime = f.endTime;
    }
    start();
    ASSERT_TRUE(registerJob({"SwissProt"}));
    EXPECT_EQ(entryIndexOf(0, 0), c.expected);
  }
}

TEST_F(JobManagerTest, AClaimedEntryDescribesTheJob) {
  m_writer.addDatabase({.name = "SwissProt", .subCluster = 3});
  start(42);
  // The task number divided by 100 is a time in seconds, and the day it falls on names the
  // directory of the results file.
  const std::uint64_t taskId = 1699956000ull * 100 + 5;
  std::filesystem::create_directories(data() / "20231114");
  ::setenv("REMOTE_ADDR", "2001:0db8:85a3:0000:0000:8a2e", 1);
  // Comes before the claim, because the claim copies the results path and the task number from the
  // manager into the entry.
  ASSERT_TRUE(m_manager->createResultsFile(taskId, "", 42));
  const bool registered =
      m_manager->registerJob({"SwissProt"}, 3, std::string(40, 'u'), "alice@example.org", "17abc",
                             "My search", "MISSING", 0, true);
  ::unsetenv("REMOTE_ADDR");
  ASSERT_TRUE(registered);
  const CONTROL_FILE_JOB& entry = copy(0, 0)->jobs[0];
  EXPECT_EQ(entry.jobNumber, 42);
  EXPECT_EQ(entry.processId, static_cast<std::int32_t>(::getpid()));
  // Texts are cut to their fields: 40 characters of user name to 29, the client address to 19, and
  // the type "MISSING" to "MIS". The user id takes the leading digits of "17abc".
  EXPECT_EQ(fieldText(entry.userName), std::string(29, 'u'));
  EXPECT_EQ(fieldText(entry.userEmail), "alice@example.org");
  EXPECT_EQ(fieldText(entry.title), "My search");
  EXPECT_EQ(fieldText(entry.resultsFile), m_manager->getResultsFilePath());
  EXPECT_EQ(fieldText(entry.clientAddress), "2001:0db8:85a3:0000");
  EXPECT_EQ(fieldText(entry.searchType), "MIS");
  EXPECT_EQ(entry.taskId, taskId);
  EXPECT_EQ(entry.userId, 17);
  EXPECT_EQ(entry.enzymeFlag, 0);
  EXPECT_EQ(entry.subCluster, 3);
  EXPECT_EQ(entry.state, kEntryRunning);
  EXPECT_GT(entry.startTime, 0);
  EXPECT_EQ(entry.endTime, 0);
  EXPECT_FALSE(m_manager->isDetached());
  // The sub-cluster passed to registerJob is the one the count filters by.
  EXPECT_EQ(m_control.countRunningJobs(nullptr, 3), 1);
}

// When one database has no entry left, the entries the same claim took in
// the others are given back before message 51 ends the search.
TEST_F(JobManagerTest, AllEntriesBusyGivesBackTheClaim) {
  m_writer.addDatabase({.name = "A"});
  m_writer.addDatabase({.name = "B"});
  // Copy 0 of B has no entry left, while A still has room, so the claim succeeds in A before it
  // fails in B.
  for (int k = 0; k < kControlJobsPerCopy; ++k) fillRunningEntry(m_writer.entry(1, 0, k), 100 + k);
  m_writer.entry(0, 0, 0).endTime = 1000;  // a free entry keeps its end time until taken
  start();
  EXPECT_EQ(runUntilFatal([this] { registerJob({"A", "B"}); }), CErrorReporter::exitCodeFor(51));
  EXPECT_NE(m_sandbox.errorLog().find("Too many searches being run at once"), std::string::npos);
  // Job number 0 marks an entry as free, so A's entry can be claimed again.
  EXPECT_EQ(copy(0, 0)->jobs[0].jobNumber, 0);
  EXPECT_EQ(entryIndexOf(1, 0), -1);
  // The lock was released with the claim.
  CKorvexJobIdFile lock((data() / "korvex.job").string(), kQuickRetry);
  // A lock still held would be refused here after the few attempts of kQuickRetry.
  EXPECT_TRUE(lock.isLocked());
}

// The running limits are counted where the claim is made: the claim is
// refused with the limit's message and takes nothing, or goes ahead.
TEST_F(JobManagerTest, RunningLimitsAreKeptByTheClaim) {
  // A limit of 0 means none. The other outcomes are message numbers, 51 for all searches together
  // and 363 for one client.
  const struct {
    const char* what;
    int maxRunning;
    int maxPerClient;
    int outcome;  // 0: the claim goes ahead
  } cases[] = {
      {"no limits", 0, 0, 0},
      {"room in all and for the client", 4, 3, 0},
      {"every search in all", 3, 0, 51},
      {"the client's every search", 10, 2, 363},
      {"room for the client", 10, 3, 0},
  };
  // Three searches: two of the client 10.0.0.1, one of another, 40 % the
  // further of the client's.
  m_writer.addDatabase({.name = "SwissProt"});
  const char* clients[] = {"10.0.0.1", "10.0.0.2", "10.0.0.1"};
  for (int k = 0; k < 3; ++k) {
    fillRunningEntry(m_writer.entry(0, 0, k), 100 + k, "MIS", 20 * k);
    setFieldText(m_writer.entry(0, 0, k).clientAddress, clients[k]);
  }
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = m_sandbox.run([this, &c] {
      setenv("REMOTE_ADDR", "10.0.0.1", 1);
      // The new search counts on top of those running: with three running a limit of 3 refuses it
      // and 4 lets it in, and with two of the client's a limit of 2 refuses and 3 lets it in.
      m_manager->setRunningLimits(c.maxRunning, c.maxPerClient);
      errorReporter().setFatalExitCallback([](int) { korvex::test::exitIfChildFailed(); });
      EXPECT_TRUE(registerJob({"SwissProt"}));
    });
    if (c.outcome == 0) {
      EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
      EXPECT_EQ(entryIndexOf(0, 0), 3);
      // The child's entry stays in the shared file after the child has ended. It is cleared so
      // that the next case again starts with three running searches.
      copy(0, 0)->jobs[3] = CONTROL_FILE_JOB{};
      continue;
    }
    EXPECT_EQ(outcome.exitCode, CErrorReporter::exitCodeFor(c.outcome)) << outcome.output;
    EXPECT_EQ(entryIndexOf(0, 0), -1);
    if (c.outcome == 363) {
      EXPECT_NE(m_sandbox.errorLog().find("per user (2) has been exceeded.  The most complete "
                                          "search is 40% complete."),
                std::string::npos)
          << m_sandbox.errorLog();
    }
  }
}

TEST_F(JobManagerTest, ARefusedLockClaimsNothing) {
  m_writer.addDatabase({.name = "SwissProt"});
  start();
  // This process holds the lock for the whole run of the child, so the claim cannot get it and
  // gives up.
  RecordFile holder;
  ASSERT_TRUE(holder.openExisting((data() / "korvex.job").string()));
  ASSERT_TRUE(holder.lock(0, 4, true, FileLockRetry()));
  const auto outcome = m_sandbox.run([this] {
    // A refused lock is not fatal: registerJob returns false, message 267 is logged once, and the
    // manager holds no entries.
    EXPECT_FALSE(registerJob({"SwissProt"}));
    EXPECT_TRUE(m_manager->isDetached());
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(m_sandbox.timesLogged(267), 1);
  EXPECT_EQ(entryIndexOf(0, 0), -1);
}

TEST_F(JobManagerTest, ProgressPriorityAndCommands) {
  m_writer.addDatabase({.name = "A"});
  m_writer.addDatabase({.name = "B"});
  start();
  // Given as B, A, but the manager goes through its databases in name order, which the checks on
  // priority and job control depend on.
  ASSERT_TRUE(registerJob({"B", "A"}));
  const CONTROL_FILE_JOB& a = copy(0, 0)->jobs[0];
  const CONTROL_FILE_JOB& b = copy(1, 0)->jobs[0];

  EXPECT_TRUE(m_manager->setProgress(99, CJobManager::kJobTypeAfterSearch, 3));
  // One word packs three values: percent in the low 8 bits, job type in the next 8, program number
  // from bit 16. Here 99 + 2 * 256 + 3 * 65536 = 197219.
  EXPECT_EQ(b.progress, 99u | 2u << 8 | 3u << 16);
  EXPECT_EQ(m_manager->getPercentComplete(), 99);
  EXPECT_EQ(m_manager->getJobType(), "ExecAfterSearch");
  EXPECT_EQ(m_manager->getProgramNumber(), 3);

  // Stops at the first entry (name order) whose both priority words hold it.
  copy(0, 0)->jobs[0].priority2 = 5;
  copy(0, 0)->jobs[0].priority = 5;
  EXPECT_TRUE(m_manager->setPriority(5));
  // A already holds 5 in both words, so setPriority returned there and B kept its 0. With -7 no
  // entry matches, so both are written.
  EXPECT_EQ(b.priority, 0);
  EXPECT_TRUE(m_manager->setPriority(-7));
  EXPECT_EQ(a.priority, -7);
  EXPECT_EQ(b.priority, -7);
  EXPECT_EQ(m_manager->getJobPriority(), -7);

  copy(1, 0)->jobs[0].controlCommand = kCommandStop;
  // Only the first entry is asked for a command, so the stop placed in B alone is not seen.
  // setControlCommand writes to every entry.
  EXPECT_EQ(m_manager->getJobControl(), 0);  // the first database in name order is A
  EXPECT_TRUE(m_manager->setControlCommand(kCommandPause));
  EXPECT_EQ(m_manager->getEntryControlCommand(), kCommandPause);
  EXPECT_EQ(b.controlCommand, kCommandPause);
  // Beyond checking the job numbers, this call sets acknowledged in each entry, which the next two
  // lines rely on.
  EXPECT_TRUE(m_manager->checkEntriesOwned());
  EXPECT_EQ(a.acknowledged, 1);
  EXPECT_EQ(b.acknowledged, 1);
  EXPECT_EQ(m_manager->getEntryValue(CJobManager::EntryValue::kUserId), 17);
}

TEST_F(JobManagerTest, AnEntryTakenOverDetachesTheManager) {
  m_writer.addDatabase({.name = "A"});
  m_writer.addDatabase({.name = "B"});
  start();
  ASSERT_TRUE(registerJob({"A", "B"}));
  // Another job's number in B's entry is how a takeover looks to the manager, which compares the
  // number before it writes.
  copy(1, 0)->jobs[0].jobNumber = 999;
  EXPECT_FALSE(m_manager->setProgress(50, CJobManager::kJobTypeSearch, 0));
  EXPECT_TRUE(m_manager->isDetached());
  EXPECT_EQ(copy(0, 0)->jobs[0].progress & 0xFFu, 50u);  // written before the loss was seen
  EXPECT_EQ(copy(1, 0)->jobs[0].progress, 0u);
  // Being detached holds for the whole job: A's entry still carries its number, but no command is
  // written there either.
  EXPECT_FALSE(m_manager->setControlCommand(kCommandStop));
  EXPECT_EQ(copy(0, 0)->jobs[0].controlCommand, 0);
}

TEST_F(JobManagerTest, FinishMarksEveryEntryAndDetaches) {
  m_writer.addDatabase({.name = "A"});
  m_writer.addDatabase({.name = "B"});
  start();
  ASSERT_TRUE(registerJob({"A", "B"}));
  // Starting from -1 shows that finishJob filled in the times, since a very short run may well
  // give 0.
  CpuTimes times{-1, -1, -1};
  // The first three arguments are the input seconds, the waiting seconds and the completion code,
  // each written to the entries of both databases.
  EXPECT_TRUE(m_manager->finishJob(3, 4, 1, &times));
  EXPECT_GE(times.elapsedMs, 0);
  for (int d = 0; d < 2; ++d) {
    const CONTROL_FILE_JOB& entry = copy(d, 0)->jobs[0];
    EXPECT_EQ(entry.state, kEntryFinished);
    EXPECT_EQ(entry.progress, 100u);
    EXPECT_EQ(entry.inputSeconds, 3);
    EXPECT_EQ(entry.waitingSeconds, 4);
    EXPECT_EQ(entry.completionCode, 1);
    EXPECT_EQ(entry.elapsedMs, times.elapsedMs);
    EXPECT_GT(entry.endTime, 0);
  }
  EXPECT_TRUE(m_manager->isDetached());
  // The entry still holds this job's number, but the detached manager refuses the write, so
  // progress stays at 100 and does not fall back to 10.
  EXPECT_FALSE(m_manager->setProgress(10, CJobManager::kJobTypeSearch, 0));
  EXPECT_EQ(copy(0, 0)->jobs[0].progress, 100u);
  EXPECT_EQ(m_control.countRunningJobs(nullptr, -1), 0);
}

TEST_F(JobManagerTest, AbortLeavesFinishedEntriesAlone) {
  m_writer.addDatabase({.name = "A"});
  m_writer.addDatabase({.name = "B"});
  start();
  ASSERT_TRUE(registerJob({"A", "B"}));
  // A's entry is ended by hand with a time that can be recognised. An abort that overwrote it
  // would change the state or replace the 1000.
  copy(0, 0)->jobs[0].state = kEntryFinished;
  copy(0, 0)->jobs[0].endTime = 1000;
  EXPECT_TRUE(m_manager->abortJob(1));
  EXPECT_EQ(copy(0, 0)->jobs[0].state, kEntryFinished);
  EXPECT_EQ(copy(0, 0)->jobs[0].endTime, 1000);
  EXPECT_EQ(copy(1, 0)->jobs[0].state, kEntryAborted);
  EXPECT_EQ(copy(1, 0)->jobs[0].completionCode, 1);
  EXPECT_GT(copy(1, 0)->jobs[0].endTime, 0);
  EXPECT_TRUE(m_manager->isDetached());
  // The first abort detached the manager, so a second one has no entries to end and says so.
  EXPECT_FALSE(m_manager->abortJob(1));
}

// An abort keeps the number of the message that tells why; a finish keeps
// what the search fell short of; a new claim of the entry clears both.
TEST_F(JobManagerTest, EntriesKeepTheirEndCauseAndShortfallsUntilClaimedAgain) {
  m_writer.addDatabase({.name = "A"});
  start();
  ASSERT_TRUE(registerJob({"A"}));
  // The second argument is the number of the message that caused the abort, and it is kept in the
  // entry.
  EXPECT_TRUE(m_manager->abortJob(1, 426));
  EXPECT_EQ(copy(0, 0)->jobs[0].endMessage, 426);
  EXPECT_EQ(copy(0, 0)->jobs[0].shortfalls, 0U);

  // Every other entry in use: the claim takes the aborted one again.
  for (int i = 1; i < kControlJobsPerCopy; ++i) copy(0, 0)->jobs[i].jobNumber = 99;
  // The abort had detached this manager; the new claim attaches it again under the same job
  // number.
  ASSERT_TRUE(registerJob({"A"}));
  ASSERT_EQ(entryIndexOf(0, 0), 0);
  // A reference into the mapping, so the checks below see what the manager writes later without
  // fetching the entry again.
  const CONTROL_FILE_JOB& again = copy(0, 0)->jobs[0];
  EXPECT_EQ(again.endMessage, 0);
  // Must come before finishJob, which detaches the manager; after that setShortfalls returns
  // false.
  EXPECT_TRUE(m_manager->setShortfalls(kShortfallCrosslinkCap | kShortfallNotRescored));
  EXPECT_TRUE(m_manager->finishJob(0, 0, 1, nullptr));
  EXPECT_EQ(again.state, kEntryFinished);
  EXPECT_EQ(again.shortfalls, kShortfallCrosslinkCap | kShortfallNotRescored);
  EXPECT_EQ(again.endMessage, 0);
  // Detached: nothing more is written.
  EXPECT_FALSE(m_manager->setShortfalls(0));
}

TEST_F(JobManagerTest, AttachingToAJob) {
  m_writer.addDatabase({.name = "A"});
  m_writer.addDatabase({.name = "B"});
  // Job 55 runs task 777 in copy 0 of A and copy 1 of B. Job 60 in copy 0 of B must not be picked
  // up when the task is named.
  fillRunningEntry(m_writer.entry(0, 0, 3), 55);
  m_writer.entry(0, 0, 3).taskId = 777;
  setFieldText(m_writer.entry(0, 0, 3).resultsFile, "../data/20240102/F000055.dat");
  fillRunningEntry(m_writer.entry(1, 1, 8), 55);
  m_writer.entry(1, 1, 8).taskId = 777;
  fillRunningEntry(m_writer.entry(1, 0, 2), 60);
  // The manager starts without a job number and takes it from the entries it finds.
  start(0);

  ASSERT_TRUE(m_manager->attachToJob(777));
  EXPECT_EQ(m_manager->getJobNumber(), 55);
  EXPECT_EQ(m_manager->getTaskId(), 777u);
  EXPECT_EQ(m_manager->getDatabaseEntry("B"), copy(1, 1));
  EXPECT_EQ(m_manager->getEntryText(), "../data/20240102/F000055.dat");
  EXPECT_EQ(m_manager->getEntryState(), kEntryRunning);
  EXPECT_TRUE(m_manager->setProgress(20, CJobManager::kJobTypeSearch, 0));
  // 20 percent with job type 1 for a search gives 20 + 256 = 276, written to the copy that was
  // found and not to copy 0.
  EXPECT_EQ(copy(1, 1)->jobs[8].progress, 20u | 1u << 8);

  // Task 0 and job 0: the first used entry of each database.
  ASSERT_TRUE(m_manager->attachToJob(0));
  // Copy 0 is looked at before copy 1, so in B the first used entry is job 60's. The databases
  // then point at different jobs, and A's decides the number.
  EXPECT_EQ(m_manager->getDatabases().at("B").entry, &copy(1, 0)->jobs[2]);
  EXPECT_EQ(m_manager->getJobNumber(), 55);  // from A, the first database

  EXPECT_FALSE(m_manager->attachToJob(778));
  // A failed attach also gives up the databases found by the call before.
  EXPECT_TRUE(m_manager->getDatabases().empty());
}

TEST_F(JobManagerTest, ResultsFiles) {
  const auto outcome = m_sandbox.run([this] {
    CJobManager manager(0);
    manager.setOptions(&m_options);
    // A task from an earlier day keeps its results in that day's directory.
    const std::uint64_t oldTask = 1699956000ull * 100 + 1;
    // Job number 0 asks for a new one from the counter, so 1234 becomes 1235.
    ASSERT_TRUE(manager.createResultsFile(oldTask, "", 0));
    EXPECT_EQ(manager.getJobNumber(), 1235);
    EXPECT_EQ(manager.getResultsFileName(), "20231114/F001235.dat");
    EXPECT_EQ(manager.getResultsFilePath(), data().string() + "/20231114/F001235.dat");
    EXPECT_TRUE(std::filesystem::is_regular_file(manager.getResultsFilePath()));

    // A name that exists already is passed over, never emptied.
    const std::string today = getDateDirectoryName();
    std::filesystem::create_directories(data() / today);
    korvex::test::writeFile(data() / today / "F001236.dat", "someone else's");
    // Task 0 means today's directory. The counter gives 1236, whose file exists, so the next
    // number is drawn and 1237 is used.
    ASSERT_TRUE(manager.createResultsFile(0, "", 0));
    EXPECT_EQ(manager.getJobNumber(), 1237);
    EXPECT_EQ(manager.getResultsFileName(), today + "/F001237.dat");
    EXPECT_EQ(korvex::test::readFile(data() / today / "F001236.dat"), "someone else's");

    // A job number passed in is used as it is and leaves the counter alone, which is why the next
    // one drawn is 1238.
    ASSERT_TRUE(manager.createResultsFile(0, "", 42));
    EXPECT_EQ(manager.getResultsFileName(), today + "/F000042.dat");
    // A file renamed over it (its shortfalls added) is marked in its turn.
    const std::string results = manager.getResultsFilePath();
    korvex::test::writeFile(results + ".tmp", "amended");
    std::filesystem::rename(results + ".tmp", results);
    // The rename puts a different file under the name, and the mark belonged to the one it
    // replaced.
    EXPECT_EQ(korvex::platform::fileUse(results), korvex::platform::FileUse::kUnused);
    manager.markReplacedResultsFile();
    EXPECT_EQ(korvex::platform::fileUse(results), korvex::platform::FileUse::kInUse);

    const std::string named = (data() / "named.dat").string();
    korvex::test::writeFile(named, "old");
    // A named file is used under its full path and emptied, unlike a numbered name. With job
    // number 0 a number is still drawn.
    ASSERT_TRUE(manager.createResultsFile(0, named, 0));
    EXPECT_EQ(manager.getJobNumber(), 1238);
    EXPECT_EQ(manager.getResultsFileName(), named);
    EXPECT_EQ(korvex::test::readFile(named), "");

    EXPECT_FALSE(manager.createResultsFile(0, (data() / "no/such/dir/x.dat").string(), 7));

    // A name from the command line: written aside and moved into place
    // with its marker; until then the named file keeps what it held. A name
    // that could not be written in place is refused at once.
    ASSERT_TRUE(manager.createResultsFile(0, named, 8, true));
    const std::string aside = (data() / ".unfinished" / "named.dat").string();
    EXPECT_EQ(manager.getResultsFileName(), aside);
    EXPECT_EQ(manager.getResultsFilePath(), aside);
    korvex::test::writeFile(aside, "new");
    korvex::test::writeFile(aside + ".flg", "");
    korvex::test::writeFile(named, "old");
    std::string why;
    // Moves the results and the .flg file beside them, then removes .unfinished, which is empty by
    // then.
    ASSERT_TRUE(manager.moveResultsIntoPlace(why)) << why;
    EXPECT_EQ(manager.getResultsFilePath(), named);
    EXPECT_EQ(korvex::test::readFile(named), "new");
    EXPECT_TRUE(std::filesystem::exists(named + ".flg"));
    EXPECT_FALSE(std::filesystem::exists(aside));
    EXPECT_FALSE(std::filesystem::exists(data() / ".unfinished"));
    // Moved once: a second call has nothing to do.
    EXPECT_TRUE(manager.moveResultsIntoPlace(why));
    // The missing directory is refused when the file is created, before a search has run, and is
    // not made on the way.
    EXPECT_FALSE(manager.createResultsFile(0, (data() / "no/such/dir/x.dat").string(), 9, true));
    EXPECT_FALSE(std::filesystem::exists(data() / "no"));
    EXPECT_FALSE(manager.createResultsFile(0, data().string(), 9, true));
    EXPECT_EQ(manager.placeRefusal(), "it is a directory");

    // A place no file may take, named or become so while the search ran,
    // is refused and left as it was; nothing is made beside it.
    const std::string link = (data() / "link.dat").string();
    std::filesystem::create_symlink(named, link);
    // The call below asks for a new job number. An unchanged counter shows that the place is
    // refused before one is drawn.
    const std::string counter = korvex::test::readFile(data() / "korvex.job");
    EXPECT_FALSE(manager.createResultsFile(0, link, 0, true));
    EXPECT_EQ(manager.placeRefusal(), "it is a symbolic link");
    EXPECT_EQ(korvex::test::readFile(data() / "korvex.job"), counter);
    EXPECT_FALSE(std::filesystem::exists(data() / ".unfinished"));
    const std::string markerFolder = (data() / "marked.dat").string();
    // The marker must be able to take its place as well, so a directory at the .flg name rules out
    // the results name.
    std::filesystem::create_directory(markerFolder + ".flg");
    EXPECT_FALSE(manager.createResultsFile(0, markerFolder, 9, true));
    EXPECT_EQ(manager.placeRefusal(), markerFolder + ".flg beside it: it is a directory");
    const std::filesystem::path elsewhere = data() / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // Following the link would put the results into another directory, so elsewhere has to stay
    // empty.
    std::filesystem::create_directory_symlink(elsewhere, data() / ".unfinished");
    EXPECT_FALSE(manager.createResultsFile(0, named, 9, true));
    EXPECT_EQ(manager.placeRefusal(),
              (data() / ".unfinished").string() + " beside it: it is a symbolic link");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Removes the link itself, not the directory it points to, so that the next call can make
    // .unfinished.
    std::filesystem::remove(data() / ".unfinished");
    const std::string later = (data() / "later.dat").string();
    ASSERT_TRUE(manager.createResultsFile(0, later, 10, true));
    EXPECT_EQ(manager.placeRefusal(), "");
    // The place was free when the file was created and is taken by a FIFO only now, so the move
    // has to check it again.
    ASSERT_EQ(::mkfifo(later.c_str(), 0600), 0);
    why.clear();
    EXPECT_FALSE(manager.moveResultsIntoPlace(why));
    EXPECT_NE(why.find(later + ": it is a FIFO"), std::string::npos) << why;
    EXPECT_TRUE(std::filesystem::is_fifo(later));
    // A refused move loses nothing: the results stay in the file set aside, and the manager's path
    // still leads there.
    EXPECT_TRUE(std::filesystem::exists(manager.getResultsFilePath()));

    // A day directory where no file can be made: a few tries, a few job
    // numbers, not the counter's worth.
    const std::uint64_t dayBefore = (1699956000ull - 86400) * 100 + 1;
    // A plain file in place of the day directory makes each attempt to create a results file fail.
    korvex::test::writeFile(data() / "20231113", "not a directory");
    EXPECT_FALSE(manager.createResultsFile(dayBefore, "", 0));
    ASSERT_TRUE(manager.createResultsFile(0, "", 0));
    // 1238 was the last number used. The failed call drew kMaxCreateFailures numbers from 1239 on,
    // so the next one is 1239 plus that many.
    EXPECT_EQ(manager.getJobNumber(), 1239 + CJobManager::kMaxCreateFailures);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST_F(JobManagerTest, ReferenceDatabaseOfASpectralLibrary) {
  m_writer.addDatabase({.name = "Library", .databaseType = kDatabaseSpectralLibrary});
  m_writer.addDatabase({.name = "Fasta"});
  m_writer.addDatabase({.name = "Nucleic", .databaseType = kDatabaseNucleicAcid});
  m_writer.addDatabase({.name = "Offline"});
  // With both switch words 0 the status decides, and neither copy of Offline can then be chosen.
  m_writer.copy(3, 0).status[0] = 0;
  m_writer.copy(3, 0).switchWord[0] = 0;
  m_writer.copy(3, 1).switchWord[0] = 0;
  start();

  ASSERT_TRUE(registerJob({"Library"}));
  EXPECT_EQ(m_manager->selectReferenceFasta("Fasta", "Library", nullptr, true), copy(1, 0));
  EXPECT_EQ(m_manager->getDatabases().size(), 1u);  // the job's own map is untouched
  // The last argument says whether a nucleic acid database is refused. With false it is accepted,
  // with true the same call ends with message 580.
  EXPECT_EQ(m_manager->selectReferenceFasta("Nucleic", "Library", nullptr, false), copy(2, 0));

  EXPECT_EQ(runUntilFatal(
                [this] { m_manager->selectReferenceFasta("Nucleic", "Library", nullptr, true); }),
            CErrorReporter::exitCodeFor(580));
  EXPECT_NE(m_sandbox.errorLog().find("but this is a NA database"), std::string::npos);
  EXPECT_EQ(runUntilFatal(
                [this] { m_manager->selectReferenceFasta("Offline", "Library", nullptr, true); }),
            CErrorReporter::exitCodeFor(578));

  // The monitor's test search only warns (579) and goes on.
  m_manager->abortJob(1);
  m_manager->setMonitorTestRun(true);
  ASSERT_TRUE(registerJob({"Library"}, "Monitor Test DB 0"));
  const auto outcome = m_sandbox.run([this] {
    // No reference is available, so the caller gets null and must be ready for it.
    EXPECT_EQ(m_manager->selectReferenceFasta("Offline", "Library", nullptr, true), nullptr);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(m_sandbox.timesLogged(579), 1);

  // From a web form the same user name is an ordinary name.
  m_manager->abortJob(1);
  m_manager->setMonitorTestRun(false);
  ASSERT_TRUE(registerJob({"Library"}, "Monitor Test DB 0"));
  EXPECT_EQ(runUntilFatal(
                [this] { m_manager->selectReferenceFasta("Offline", "Library", nullptr, true); }),
            CErrorReporter::exitCodeFor(578));
}

// Searches started at the same moment never share an entry or a number.
TEST_F(JobManagerTest, ConcurrentClaimsTakeDistinctEntries) {
  m_writer.addDatabase({.name = "SwissProt"});
  m_writer.addDatabase({.name = "TrEMBL"});
  start();
  constexpr int kProcesses = 10;
  constexpr int kClaimsEach = 8;
  EXPECT_TRUE(korvex::test::runChildrenAtOnce(kProcesses, [this](int p) {
    // Each child opens the control file for itself, as separate searches would, so the claims meet
    // only through the files.
    kx_controlfile control;
    control.open(&m_options, false, false);
    bool ok = true;
    for (int i = 0; i < kClaimsEach && ok; ++i) {
      // A new manager with job number 0 for each claim, so that every claim draws its own number
      // from the shared counter.
      CJobManager manager(0);
      manager.setOptions(&m_options);
      // Ten processes compete for one lock. With few attempts a claim could be refused merely
      // because the others were faster.
      manager.setLockRetry(kPatientRetry);
      manager.setControlFile(&control);
      // One name per child, overwritten by its later claims. The job number is drawn even though
      // the file is named.
      const std::string name = (data() / ("r" + std::to_string(p))).string();
      ok = manager.createResultsFile(0, name, 0) &&
           manager.registerJob({"SwissProt", "TrEMBL"}, 0, "u", "", "", "", "MIS", 1, true);
    }
    return ok;
  }));
  for (int d = 0; d < 2; ++d) {
    // Counts the entries by job number. 10 processes with 8 claims must leave 80 different numbers
    // in each database, each in one entry; a shared number would give fewer, a lost entry too.
    std::map<int, int> holders;
    for (const CONTROL_FILE_JOB& entry : copy(d, 0)->jobs) {
      if (entry.jobNumber != 0) ++holders[entry.jobNumber];
    }
    EXPECT_EQ(holders.size(), static_cast<std::size_t>(kProcesses * kClaimsEach));
    for (const auto& [job, count] : holders) EXPECT_EQ(count, 1) << "job " << job;
  }
  // The entries number 160 over both databases, but each job counts once, so the result is 80.
  EXPECT_EQ(m_control.countRunningJobs(nullptr, -1), kProcesses * kClaimsEach);
}

}  // namespace
}  // namespace tessolin
