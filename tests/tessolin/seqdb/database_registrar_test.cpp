/*
 * Registers compiled databases in a control file and checks which copy searches then get. A record
 * has two copies: a registration fills the one not serving and then switches to it, so running
 * searches keep their files. The fixture prepares two databases under the same name, and its
 * helpers look up the serving copy and count entries through a claimed job. The later tests
 * interrupt a registration or deny it room, in a child process, and then expect the earlier state
 * to work and the next registration to succeed.
 */
#include "tessolin/seqdb/database_registrar.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/seqdb/compiled_database.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace tessolin {
namespace {

using korvex::test::CompiledDatabase;

// Tells an exit from inside the hook apart from a child that ended without ever reaching the step.
constexpr int kKilledExitCode = 42;

// An installation's data directory, and databases compiled for it.
class DatabaseRegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data());
    m_options = korvex::test::makeDataOptions(data());
  }
  std::filesystem::path data() const { return m_sandbox.root() / "data"; }

  // The hook is called with the name of each step reached, which lets a test stop the registration
  // there.
  bool registerDatabase(CompiledDatabase& db, RegistrationOutcome& outcome,
                        const RegistrationStepHook& hook = nullptr) {
    return registerCompiledDatabase(db.registration(), m_options, outcome, hook);
  }

  // The copy of TestDB that searches choose now, as a job manager finds it.
  int servingCopyNow() {
    // Opened anew on every call, so the answer comes from the control file as it is now.
    kx_controlfile control;
    control.open(&m_options, true, false);
    const int record = control.findDatabase("TestDB", false);
    // Not a copy number, so a missing database cannot pass for copy 0.
    if (record < 0) return -1;
    return servingCopy(*control.getDatabaseCopy(record, 0), *control.getDatabaseCopy(record, 1), 0);
  }

  // Claims a job on TestDB and reads its entries through the claimed copy.
  int searchEntries(int job) {
    kx_controlfile control;
    control.open(&m_options, false, false);
    CJobManager manager(job);
    manager.setOptions(&m_options);
    manager.setControlFile(&control);
    // A refused job gives -1, distinct from a database that opens with 0 entries.
    if (!manager.registerJob({"TestDB"}, 0, "alice", "", "1", "title", "MIS", 1, true)) return -1;
    CONTROL_FILE_DB* copy = manager.getDatabaseEntry("TestDB");
    CSeqIterator it;
    std::int32_t counter = -1;
    it.open(0, 0, copy, 0, nullptr, nullptr, 0x4B | CSeqIterator::kSequential, false, 0, job, &it,
            nullptr, &counter, nullptr, 0, nullptr, -1, nullptr);
    int entries = 0;
    // After open the iterator already stands on the first entry, so it is counted before next is
    // called.
    if (!it.isAtEnd()) {
      do ++entries;
      while (it.next(nullptr));
    }
    // Ends the claim on the copy. A running entry left behind would make a later registration into
    // that copy fail.
    manager.finishJob(0, 0, 1, nullptr);
    return entries;
  }

  korvex::test::EngineSandbox m_sandbox;
  kx_korvexoptions m_options;
  // Two entries here and three in the other, under one name: the count a search returns tells
  // which database it read.
  CompiledDatabase m_first{{.fasta = ">A\nAAA\n>B\nBBBB\n"}};
  CompiledDatabase m_second{{.fasta = ">A\nAAA\n>B\nBBBB\n>C\nCC\n"}};
};

TEST_F(DatabaseRegistrarTest, NewControlFileHoldsTheWholeRecord) {
  RegistrationOutcome outcome;
  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  // There is no control file yet, so the registration creates it and takes copy 0 of record 0.
  EXPECT_EQ(outcome.copy, 0);
  kx_controlfile control;
  control.open(&m_options, true, false);
  ASSERT_EQ(control.getRecordCount(), 1);
  const CONTROL_FILE_DB& copy = *control.getDatabaseCopy(0, 0);
  EXPECT_EQ(fieldText(copy.name), "TestDB");
  EXPECT_EQ(fieldText(copy.compiledDirectory), (m_first.directory() / "db").string());
  EXPECT_EQ(copy.status[0], kCopyAvailable);
  EXPECT_EQ(copy.switchWord[0], 0);
  EXPECT_EQ(control.getDatabaseCopy(0, 1)->switchWord[0], 1);
  EXPECT_EQ(*control.getDatabaseInt(0), kMonitorRunning);
  // The thread count that CompiledDatabase sets.
  EXPECT_EQ(copy.readerSetting, 4);
  EXPECT_EQ(copy.sequenceCount, 2);
  EXPECT_EQ(copy.longestSequence, 4);
  EXPECT_EQ(copy.searchSetting, 2);
  EXPECT_EQ(copy.firstNodeEntry, 0);
  // First and last are both included: 0 to 1 are the two entries.
  EXPECT_EQ(copy.lastNodeEntry, 1);
  EXPECT_EQ(searchEntries(11), 2);
}

TEST_F(DatabaseRegistrarTest, ASecondCompileSwitchesCopiesInPlace) {
  RegistrationOutcome outcome;
  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  // A search runs on copy 0 while the new files are registered.
  kx_controlfile control;
  control.open(&m_options, false, false);
  // Points into the mapping, so control has to stay open until the last check.
  const CONTROL_FILE_DB* before = control.getDatabaseCopy(0, 0);
  ASSERT_TRUE(registerDatabase(m_second, outcome)) << outcome.error;
  EXPECT_EQ(outcome.copy, 1);
  EXPECT_TRUE(outcome.replacedDirectory.empty());
  EXPECT_EQ(servingCopyNow(), 1);
  // The running search's mapping saw the change, and its copy is intact.
  EXPECT_EQ(control.getDatabaseCopy(0, 1)->sequenceCount, 3);
  EXPECT_EQ(before->sequenceCount, 2);
  // The old copy is no longer offered to new searches, but its other fields are left alone for
  // those still running on it.
  EXPECT_EQ(before->status[0], 0);
  EXPECT_EQ(searchEntries(12), 3);

  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  // The copies alternate: with copy 1 serving, the next registration goes back to copy 0 and adds
  // no record.
  EXPECT_EQ(outcome.copy, 0);
  EXPECT_EQ(searchEntries(13), 2);
  EXPECT_EQ(control.getRecordCount(), 1);
}

TEST_F(DatabaseRegistrarTest, ACopyWithRunningSearchesIsNotOverwritten) {
  RegistrationOutcome outcome;
  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  {
    kx_controlfile control;
    control.open(&m_options, false, false);
    // Copy 1 is not serving, so it is the one the next registration would fill; a job still
    // running on it must prevent that.
    korvex::test::fillRunningEntry(control.getDatabaseCopy(0, 1)->jobs[5], 99);
  }
  EXPECT_FALSE(registerDatabase(m_second, outcome));
  EXPECT_NE(outcome.error.find("running searches"), std::string::npos);
  // The refusal comes without side effects: copy 0 still serves, with its two entries.
  EXPECT_EQ(servingCopyNow(), 0);
  EXPECT_EQ(searchEntries(14), 2);
}

TEST_F(DatabaseRegistrarTest, OtherDatabasesAndFreeRecordsArePreserved) {
  korvex::test::ControlFileWriter writer;
  writer.addDatabase({.name = "Other", .sequenceCount = 7});
  // The free record is at index 1, and the registration is expected to use it instead of adding a
  // third.
  writer.addEmptyRecord();
  writer.setMonitorRunning(0);
  writer.write(data() / "korvex.control");
  RegistrationOutcome outcome;
  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  EXPECT_EQ(outcome.record, 1);
  ASSERT_TRUE(registerDatabase(m_second, outcome)) << outcome.error;
  // Found by name this time, so the same record switches copies and the count stays at 2.
  EXPECT_EQ(outcome.record, 1);
  kx_controlfile control;
  control.open(&m_options, true, false);
  EXPECT_EQ(control.getRecordCount(), 2);
  EXPECT_EQ(control.getDatabaseCopy(0, 0)->sequenceCount, 7);
  EXPECT_EQ(searchEntries(15), 3);
}

TEST_F(DatabaseRegistrarTest, AKilledRegistrationLeavesTheOldOneWorking) {
  RegistrationOutcome outcome;
  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  for (const char* killAt : {"copy filled"}) {
    const auto child = korvex::test::runInChild(m_sandbox.root(), [&] {
      RegistrationOutcome ignored;
      registerDatabase(m_second, ignored, [&](const char* step) {
        // _exit runs no destructors and no exit handlers, so nothing gets tidied up, much as after
        // a kill.
        if (std::string(step) == killAt) _exit(kKilledExitCode);
      });
    });
    EXPECT_EQ(child.exitCode, kKilledExitCode) << child.output;
    // At this step copy 1 has its contents but the switch has not happened, so searches still
    // choose copy 0.
    EXPECT_EQ(servingCopyNow(), 0);
    EXPECT_EQ(searchEntries(16), 2);
  }
  // The next registration completes and fills the same copy again.
  ASSERT_TRUE(registerDatabase(m_second, outcome)) << outcome.error;
  EXPECT_EQ(outcome.copy, 1);
  EXPECT_EQ(searchEntries(17), 3);
}

// A registration that cannot add its record (a full disk; here a file-size
// limit, met at any byte of the record) leaves the control file as it was,
// and the next registration with room succeeds, as does every later one.
TEST_F(DatabaseRegistrarTest, AnAppendThatFailsLeavesTheFileAsItWas) {
  RegistrationOutcome outcome;
  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  const std::filesystem::path control = data() / "korvex.control";
  const std::string before = korvex::test::readFile(control);
  DatabaseRegistration second = m_second.registration();
  // A new name forces a new record; TestDB would only switch copies and the file would not grow.
  second.name = "SecondDB";
  // From no room at all to one byte less than a record, so each append has to fail, at a different
  // point.
  for (const std::uintmax_t room : {std::uintmax_t{0}, std::uintmax_t{1}, std::uintmax_t{4096},
                                    static_cast<std::uintmax_t>(kControlRecordSize) - 1}) {
    SCOPED_TRACE(room);
    // The limit applies to a whole process and an ordinary user cannot raise a lowered hard limit
    // again, so it is set in a child.
    const auto child = korvex::test::runInChild(m_sandbox.root(), [&] {
      // By default the signal would end the process; ignored, the write fails with an error that
      // the registration can report.
      signal(SIGXFSZ, SIG_IGN);
      // The limit is a total file size, hence the present size plus the room.
      const rlimit limit{before.size() + room, before.size() + room};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
      RegistrationOutcome refused;
      EXPECT_FALSE(registerCompiledDatabase(second, m_options, refused, nullptr));
      EXPECT_NE(refused.error.find("cannot add a record"), std::string::npos) << refused.error;
    });
    EXPECT_EQ(child.exitCode, 0) << child.output;
    // Compared as a bool, so a mismatch does not print both files in full.
    EXPECT_TRUE(korvex::test::readFile(control) == before);
  }
  ASSERT_TRUE(registerCompiledDatabase(second, m_options, outcome, nullptr)) << outcome.error;
  EXPECT_EQ(outcome.record, 1);
  DatabaseRegistration third = second;
  third.name = "ThirdDB";
  ASSERT_TRUE(registerCompiledDatabase(third, m_options, outcome, nullptr)) << outcome.error;
  EXPECT_EQ(outcome.record, 2);
  // Exactly three records: the failed attempts have left no bytes between or behind them.
  EXPECT_EQ(std::filesystem::file_size(control),
            3 * static_cast<std::uintmax_t>(kControlRecordSize));
  EXPECT_EQ(searchEntries(18), 2);
}

// A partial record at the end, left by an append killed midway, is cut off
// by the next append: the records before it stay and the new one follows them.
TEST_F(DatabaseRegistrarTest, APartialRecordAtTheEndIsCutOffByTheNextAppend) {
  RegistrationOutcome outcome;
  ASSERT_TRUE(registerDatabase(m_first, outcome)) << outcome.error;
  const std::filesystem::path control = data() / "korvex.control";
  {
    std::ofstream tail(control, std::ios::binary | std::ios::app);
    tail << std::string(1568, '\x7f');
  }
  DatabaseRegistration second = m_second.registration();
  second.name = "SecondDB";
  ASSERT_TRUE(registerCompiledDatabase(second, m_options, outcome, nullptr)) << outcome.error;
  // Only whole records count, so the new one gets index 1, where the tail began.
  EXPECT_EQ(outcome.record, 1);
  EXPECT_EQ(std::filesystem::file_size(control),
            2 * static_cast<std::uintmax_t>(kControlRecordSize));
  kx_controlfile file;
  file.open(&m_options, true, false);
  // Found at its place by a fresh open, which shows that the records still line up.
  EXPECT_EQ(file.findDatabase("SecondDB", false), 1);
  EXPECT_EQ(searchEntries(19), 2);
}

}  // namespace
}  // namespace tessolin
