/*
 * A job registered for two databases gets an entry in each database's part of the control file,
 * and JobManagerControl translates between those entries' command words and its own job-control
 * values. The test plays both sides: it writes a pause and a priority straight into one entry and
 * reads them through the control, then sets a kill through the control and looks for it in the
 * other database's entry.
 */
#include "nph_korvex/process/job_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/jobs/kx_job.h"

namespace korvex {
namespace {

// The words an administrator's tool writes into the mapped control file
// reach the poller through the job manager.
TEST(JobManagerControlTest, ReadsAndWritesTheJobsEntries) {
  test::TempDir dir;
  const std::filesystem::path data = dir / "data";
  std::filesystem::create_directories(data);
  const auto options = test::makeDataOptions(data);
  test::writeFile(data / "korvex.job", "1234");
  test::ControlFileWriter writer;
  writer.addDatabase({.name = "A"});
  writer.addDatabase({.name = "B"});
  writer.write(data / "korvex.control");

  tessolin::kx_controlfile controlFile;
  controlFile.open(&options, false, false);
  tessolin::CJobManager manager(4321);
  manager.setOptions(&options);
  manager.setLockRetry({2, std::chrono::milliseconds(1)});
  manager.setControlFile(&controlFile);
  ASSERT_TRUE(manager.registerJob({"A", "B"}, 0, "alice", "alice@example.org", "17", "title",
                                  "MIS", 1, true));

  JobManagerControl control(manager);
  EXPECT_EQ(control.jobNumber(), 4321);
  EXPECT_EQ(control.jobControl(), kJobControlRun);

  // A reference into the control file itself, so the writes below bypass the manager; jobControl()
  // returned run earlier and must now see the pause.
  tessolin::CONTROL_FILE_JOB& entry = controlFile.getDatabaseCopy(0, 0)->jobs[0];
  entry.controlCommand = tessolin::kCommandPause;
  entry.priority = 6;
  EXPECT_EQ(control.jobControl(), kJobControlPause);
  EXPECT_EQ(control.jobPriority(), 6);

  control.setJobControl(kJobControlKill);
  EXPECT_EQ(controlFile.getDatabaseCopy(1, 0)->jobs[0].controlCommand, tessolin::kCommandStop);
  control.checkEntriesOwned();
  EXPECT_EQ(entry.acknowledged, 1);
}

}  // namespace
}  // namespace korvex
