/*
 * Checks how tasks get their ids and how their fixed-length records are stored, found again and
 * updated. A kx_uniquetask built from the setup alone takes a new id and appends a record to the
 * day's list; one built with an id looks its record up and brings the state into line with the
 * job's entry in the control file. A record may sit in a file of its own, in the day's list or in
 * the older list, and the tests seed these places directly and read the bytes back.
 */
#include "tessolin/jobs/kx_uniquetask.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/forked_child.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/record_file.h"

namespace tessolin {
namespace {

using korvex::test::ControlFileWriter;
using korvex::test::fillRunningEntry;

// 2023-11-14, mid-morning UTC: the same local day in nearly every zone.
constexpr std::int64_t kNow = 1699956000;
// An id is the second times 100 plus a count that begins at 1, so the first task at 1699956000
// gets 169995600001.
constexpr std::uint64_t kFirstId = static_cast<std::uint64_t>(kNow) * 100 + 1;
constexpr const char* kDay = "20231114";

// Tasks of an installation whose korvex.dat points into the sandbox's data
// directory, on a clock that stands still. The day's directory and list
// exist, so no access rights are granted (which would be reported here).
class TaskListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dayDirectory());
    writeList(dayList(), {});
    korvex::test::writeFile(m_sandbox.config() / "korvex.dat",
                            korvex::test::dataOptionsSection(data()));
    m_setup.configFile = (m_sandbox.config() / "korvex.dat").string();
    m_setup.legacyTaskList = (data() / "task_id").string();
    m_setup.clock = [] { return kNow; };
    m_setup.lockRetry = FileLockRetry{2, std::chrono::milliseconds(1)};
  }
  std::filesystem::path data() const { return m_sandbox.root() / "data"; }
  std::filesystem::path dayDirectory() const { return data() / kDay; }
  std::filesystem::path dayList() const { return dayDirectory() / "task_id"; }
  std::filesystem::path taskFile(std::uint64_t id) const {
    return dayDirectory() / ("E" + std::to_string(id) + ".task");
  }
  // Writes a list holding the records (with the header line).
  void writeList(const std::filesystem::path& path, const std::vector<TaskRecord>& records) {
    std::string bytes = kTaskListHeader;
    for (const TaskRecord& record : records) bytes += formatTaskRecord(record);
    korvex::test::writeFile(path, bytes);
  }
  TaskRecord recordOf(std::uint64_t id, int state, const std::string& text = "") {
    TaskRecord record;
    record.id = id;
    record.state = state;
    record.text = text;
    return record;
  }

  korvex::test::EngineSandbox m_sandbox;
  TaskListSetup m_setup;
};

TEST_F(TaskListTest, NewTasksAreNumberedWithinTheirSecond) {
  kx_uniquetask first(m_setup);
  ASSERT_EQ(first.getErrorCode(), kTaskOk);
  EXPECT_EQ(first.getTaskId(), kFirstId);
  EXPECT_EQ(first.getState(), kTaskCreated);
  EXPECT_EQ(std::filesystem::file_size(dayList()), 75u + 326u);
  EXPECT_EQ(korvex::test::readFile(dayList()).substr(0, 75), kTaskListHeader);

  // The clock has not moved, so the next id is one higher, and its record lands behind the first
  // at offset 75 + 326 = 401.
  kx_uniquetask second(m_setup);
  ASSERT_EQ(second.getErrorCode(), kTaskOk);
  EXPECT_EQ(second.getTaskId(), kFirstId + 1);
  EXPECT_EQ(std::filesystem::file_size(dayList()), 75u + 2 * 326u);
  EXPECT_EQ(second.getRecordOffset(), 75 + 326);

  const std::string bytes = korvex::test::readFile(dayList());
  const TaskRecord stored = parseTaskRecord(bytes.data() + 75 + 326);
  EXPECT_EQ(stored.id, kFirstId + 1);
  EXPECT_EQ(stored.state, kTaskCreated);
  EXPECT_EQ(stored.startTime, kNow);
  EXPECT_EQ(stored.updateTime, kNow);
}

TEST_F(TaskListTest, TheFirstTaskOfADayMakesItsDirectoryAndList) {
  std::filesystem::remove_all(dayDirectory());
  // Making the day's directory and list also grants access rights, which may be reported, so the
  // constructor runs in the sandbox. What it writes stays on disk for the checks below.
  const auto outcome = m_sandbox.run([this] {
    kx_uniquetask task(m_setup);
    EXPECT_EQ(task.getTaskId(), kFirstId);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string bytes = korvex::test::readFile(dayList());
  ASSERT_EQ(bytes.size(), 75u + 326u);
  EXPECT_EQ(bytes.substr(0, 75), kTaskListHeader);
  EXPECT_EQ(parseTaskRecord(bytes.data() + 75).id, kFirstId);
}

TEST_F(TaskListTest, RecordLayout) {
  TaskRecord record;
  record.id = kFirstId;
  record.jobNumber = 1234;
  record.startTime = kNow;
  record.state = kTaskRunning;
  record.stateCode = -2;
  record.updateTime = kNow + 5;
  record.text = "../data/20231114/F001234.dat   ";
  record.spare1 = 8;
  record.spare2 = -9;
  record.userId = 17;
  // Fields sit at fixed offsets and are filled up with blanks on the right: the 12-digit id takes
  // 14 bytes, the job number the next 11, the text begins at 69 and the newline is byte 325.
  // Changing one width would shift the fields behind it and make existing lists unreadable.
  const std::string bytes = formatTaskRecord(record);
  ASSERT_EQ(bytes.size(), 326u);
  EXPECT_EQ(bytes.substr(0, 14), "169995600001  ");
  EXPECT_EQ(bytes.substr(14, 11), "1234       ");
  EXPECT_EQ(bytes.substr(47, 11), "-2         ");
  EXPECT_EQ(bytes.substr(69, 31), "../data/20231114/F001234.dat   ");
  EXPECT_EQ(bytes.substr(314, 11), "17         ");
  EXPECT_EQ(bytes.back(), '\n');

  const TaskRecord back = parseTaskRecord(bytes.data());
  EXPECT_EQ(back.id, record.id);
  EXPECT_EQ(back.jobNumber, 1234);
  EXPECT_EQ(back.startTime, kNow);
  EXPECT_EQ(back.state, kTaskRunning);
  EXPECT_EQ(back.stateCode, -2);
  EXPECT_EQ(back.updateTime, kNow + 5);
  // Blanks are also the padding, so those at the end of a text cannot be told apart from it and
  // are lost in the round trip.
  EXPECT_EQ(back.text, "../data/20231114/F001234.dat");  // trailing blanks go
  EXPECT_EQ(back.spare1, 8);
  EXPECT_EQ(back.spare2, -9);
  EXPECT_EQ(back.userId, 17);
}

TEST_F(TaskListTest, TextsAreCutOneShortOfTheirField) {
  struct Case {
    std::size_t length;
    std::size_t stored;
    int errorCode;
  };
  // A text of 223 characters is kept whole, but one of 224 is cut to 222, not 223. The update then
  // reports kTaskTextCut, though the record is still written with its other fields.
  const Case kCases[] = {{223, 223, kTaskOk}, {224, 222, kTaskTextCut}, {500, 222, kTaskTextCut}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    kx_uniquetask task(m_setup);
    ASSERT_EQ(task.getErrorCode(), kTaskOk);
    task.updateState(kTaskRunning, 0, std::string(c.length, 'x'), 55, 3);
    EXPECT_EQ(task.getErrorCode(), c.errorCode);
    kx_uniquetask loaded(task.getTaskId(), m_setup);
    EXPECT_EQ(loaded.getRecord().text, std::string(c.stored, 'x'));
    EXPECT_EQ(loaded.getState(), kTaskRunning);
    EXPECT_EQ(loaded.getRecord().jobNumber, 55);
    EXPECT_EQ(loaded.getRecord().userId, 3);
  }
  // Every update rewrote its own record: the list only grew by appends.
  EXPECT_EQ(std::filesystem::file_size(dayList()), 75u + 3 * 326u);
  EXPECT_EQ(korvex::test::readFile(dayList()).substr(0, 75), kTaskListHeader);
}

TEST_F(TaskListTest, IdsHeldElsewhereAreNeverHandedOut) {
  korvex::test::writeFile(taskFile(kFirstId), formatTaskRecord(recordOf(kFirstId, kTaskCreated)));
  writeList(data() / "task_id", {recordOf(kFirstId + 1, kTaskComplete)});
  // The day's list is empty, yet the first two ids of this second are taken, one by a task file
  // and one by the older list, so the new task gets the third.
  kx_uniquetask task(m_setup);
  ASSERT_EQ(task.getErrorCode(), kTaskOk);
  EXPECT_EQ(task.getTaskId(), kFirstId + 2);
}

TEST_F(TaskListTest, WhereARecordIsFound) {
  // The task's own file takes precedence over the day's list.
  writeList(dayList(), {recordOf(kFirstId, kTaskCreated), recordOf(kFirstId + 1, kTaskCreated)});
  korvex::test::writeFile(taskFile(kFirstId + 1),
                          formatTaskRecord(recordOf(kFirstId + 1, kTaskRunning, "own file")));
  writeList(data() / "task_id", {recordOf(kFirstId + 2, kTaskComplete, "old list")});

  kx_uniquetask inList(kFirstId, m_setup);
  EXPECT_EQ(inList.getState(), kTaskCreated);
  EXPECT_EQ(inList.getRecordLocation(), kDayTaskList);
  EXPECT_EQ(inList.getRecordOffset(), 75);

  // The day's list holds this id too, as kTaskCreated without a text, so the values expected here
  // can only come from the task's own file.
  kx_uniquetask ownFile(kFirstId + 1, m_setup);
  EXPECT_EQ(ownFile.getState(), kTaskRunning);
  EXPECT_EQ(ownFile.getRecord().text, "own file");
  EXPECT_EQ(ownFile.getRecordLocation(), kTaskFile);
  ownFile.updateState(kTaskComplete, 0, "done", 9, 0);
  EXPECT_EQ(parseTaskRecord(korvex::test::readFile(taskFile(kFirstId + 1)).data()).state,
            kTaskComplete);

  kx_uniquetask oldList(kFirstId + 2, m_setup);
  EXPECT_EQ(oldList.getState(), kTaskComplete);
  EXPECT_EQ(oldList.getRecordLocation(), kLegacyTaskList);

  kx_uniquetask nowhere(kFirstId + 3, m_setup);
  // An unknown id is an outcome, not an error: the state tells it while the error code stays
  // kTaskOk, and no record is added to the list.
  EXPECT_EQ(nowhere.getState(), kTaskNotFound);
  EXPECT_EQ(nowhere.getErrorCode(), kTaskOk);
  EXPECT_EQ(std::filesystem::file_size(dayList()), 75u + 2 * 326u);
}

// The state of a task follows the state of its job's control-file entry.
TEST_F(TaskListTest, StatesDerivedFromTheJobEntry) {
  struct Case {
    std::int32_t entryState;
    int taskState;
    int code;
    int percent;
  };
  // Entry states 10 and 5 count like running and finished, while 42 matches neither and leaves the
  // task as created. Aborted and failed entries both become kTaskFailed, told apart by the codes
  // -1 and -2. The entry's 40 percent shows only while running: a finished task gives 100, the
  // others 0.
  const Case kCases[] = {
      {kEntryQueued, kTaskQueued, 0, 0},  {kEntryRunning, kTaskRunning, 0, 40},
      {10, kTaskRunning, 0, 40},          {kEntryFinished, kTaskComplete, 0, 100},
      {5, kTaskComplete, 0, 100},         {kEntryAborted, kTaskFailed, -1, 0},
      {kEntryFailed, kTaskFailed, -2, 0}, {42, kTaskCreated, 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.entryState);
    // Written anew for each case, because the previous one saved its derived state here.
    writeList(dayList(), {recordOf(kFirstId, kTaskCreated)});
    ControlFileWriter writer;
    writer.addDatabase({.name = "SwissProt"});
    CONTROL_FILE_JOB& entry = writer.entry(0, 1, 4);
    fillRunningEntry(entry, 77, "MIS", 40);
    // This bit must not leak into the percentage: the running cases still expect 40 with it set.
    entry.progress |= 1u << 8;
    entry.state = c.entryState;
    entry.taskId = kFirstId;
    setFieldText(entry.resultsFile, "../data/20231114/F000077.dat");
    writer.write(data() / "korvex.control");

    kx_uniquetask task(kFirstId, m_setup);
    EXPECT_EQ(task.getState(), c.taskState);
    EXPECT_EQ(task.getStateCode(), c.code);
    EXPECT_EQ(task.getPercentComplete(), c.percent);
    if (c.taskState == kTaskRunning) {
      EXPECT_EQ(task.getJobType(), "Database search");
    }
    // The derived state was written back.
    const TaskRecord stored = parseTaskRecord(korvex::test::readFile(dayList()).data() + 75);
    EXPECT_EQ(stored.state, c.taskState);
    // An entry that decides the state also supplies its results path as the record's text. State
    // 42 decides nothing, so no text is expected there.
    if (c.taskState != kTaskCreated) {
      EXPECT_EQ(stored.text, "../data/20231114/F000077.dat");
    }
  }
}

TEST_F(TaskListTest, AControlFileOfAnotherVersionIsRefused) {
  writeList(dayList(), {recordOf(kFirstId, kTaskCreated)});
  // The size comes to 95473 bytes. Refusing the file does not end the process: the message is
  // logged and the task keeps the kTaskCreated stored in its list.
  korvex::test::writeFile(data() / "korvex.control", std::string(2 * 47736 + 1, '\0'));
  const auto outcome = m_sandbox.run([this] {
    kx_uniquetask task(kFirstId, m_setup);
    EXPECT_EQ(task.getState(), kTaskCreated);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_NE(
      m_sandbox.errorLog().find("kx-searchcontrol is incompatible with the current Korvex version"),
      std::string::npos);
}

// Without the day list's lock no id is handed out.
TEST_F(TaskListTest, ARefusedLockGivesNoId) {
  RecordFile holder;
  ASSERT_TRUE(holder.openExisting(dayList().string()));
  ASSERT_TRUE(holder.lock(0, 4, true, FileLockRetry()));
  const auto outcome = m_sandbox.run([this] {
    kx_uniquetask task(m_setup);
    EXPECT_EQ(task.getErrorCode(), kTaskLockFailed);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // A single report, and a list that is still only its 75-byte header: the refused task left no
  // record behind.
  EXPECT_EQ(m_sandbox.timesLogged(267), 1);
  EXPECT_EQ(std::filesystem::file_size(dayList()), 75u);
}

TEST_F(TaskListTest, AMissingConfigurationIsReported) {
  m_setup.configFile = (m_sandbox.config() / "missing.dat").string();
  const auto outcome = m_sandbox.run([this] {
    kx_uniquetask task(kFirstId, m_setup);
    // With no configuration the state is kTaskNotFound, the same as for an unknown id; the error
    // code is what tells the two apart.
    EXPECT_EQ(task.getErrorCode(), kTaskConfigFailed);
    EXPECT_EQ(task.getState(), kTaskNotFound);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(m_sandbox.timesLogged(412), 1);
}

// Processes creating tasks in the same second never get the same id.
TEST_F(TaskListTest, ConcurrentProcessesGetDistinctIds) {
  // Forty creations compete for one lock, and the short retry from SetUp could refuse some of
  // them.
  m_setup.lockRetry = FileLockRetry{100000, std::chrono::milliseconds(1)};
  constexpr int kProcesses = 4;
  constexpr int kEach = 10;
  EXPECT_TRUE(korvex::test::runChildrenAtOnce(kProcesses, [this](int p) {
    std::ofstream out(data() / ("ids" + std::to_string(p)));
    for (int i = 0; i < kEach; ++i) {
      kx_uniquetask task(m_setup);
      // The error code travels with the id, so that a refused creation in a child shows up in the
      // test's own process.
      out << task.getTaskId() << " " << task.getErrorCode() << "\n";
    }
    out.close();
    return true;
  }));
  std::set<std::uint64_t> ids;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(data() / ("ids" + std::to_string(p)));
    std::uint64_t id = 0;
    int errorCode = 0;
    while (in >> id >> errorCode) {
      EXPECT_EQ(errorCode, kTaskOk);
      EXPECT_TRUE(ids.insert(id).second) << id << " was handed out twice";
    }
  }
  EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses * kEach));
  // 40 distinct ids from 169995600001 to 169995600040 leave no gap, and 75 + 326 * 40 = 13115
  // bytes show that no append overwrote another.
  EXPECT_EQ(*ids.begin(), kFirstId);
  EXPECT_EQ(*ids.rbegin(), kFirstId + kProcesses * kEach - 1);
  EXPECT_EQ(std::filesystem::file_size(dayList()), 75u + 326u * kProcesses * kEach);
}

}  // namespace
}  // namespace tessolin
