#include "pages/job_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/jobs_program.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/jobs/search_shortfall.h"

namespace korvex::pages {
namespace {

tessolin::CONTROL_FILE_JOB entry(int number, int userId, const char* title, std::int32_t state,
                                 std::int32_t end) {
  tessolin::CONTROL_FILE_JOB job{};
  job.jobNumber = number;
  job.userId = userId;
  tessolin::setFieldText(job.userName, "user" + std::to_string(userId));
  tessolin::setFieldText(job.title, title);
  tessolin::setFieldText(job.resultsFile,
                         "../data/20260101/F00000" + std::to_string(number) + ".dat");
  tessolin::setFieldText(job.searchType, "MIS");
  job.startTime = 1700000000;
  job.endTime = end;
  job.state = state;
  job.progress = 42;
  job.taskId = 900 + static_cast<std::uint64_t>(number);
  return job;
}

// Every state an entry holds, a running search's control word included:
// a paused search reads as paused, never as running.
TEST(JobList, EntriesReadAsTheirStates) {
  const struct {
    std::int32_t state;
    std::int32_t start;
    std::int32_t end;
    std::int32_t command;
    const char* shown;
    bool running;
  } cases[] = {
      {tessolin::kEntryRunning, 1700000000, 0, tessolin::kCommandRun, "Running", true},
      {tessolin::kEntryRunning, 1700000000, 0, tessolin::kCommandPause, "Paused", true},
      {tessolin::kEntryRunning, 1700000000, 0, tessolin::kCommandStop, "Stopping", true},
      {tessolin::kEntryQueued, 0, 0, tessolin::kCommandRun, "Waiting", false},
      {tessolin::kEntryFinished, 1700000000, 1700000100, tessolin::kCommandRun, "Finished", false},
      {5, 1700000000, 1700000100, tessolin::kCommandRun, "Finished", false},
      {tessolin::kEntryAborted, 1700000000, 1700000100, tessolin::kCommandStop, "Aborted", false},
      {tessolin::kEntryFailed, 1700000000, 1700000100, tessolin::kCommandRun, "Failed", false},
      {tessolin::kEntryRunning, 1700000000, 1700000100, tessolin::kCommandPause, "Ended", false},
  };
  for (const auto& c : cases) {
    tessolin::CONTROL_FILE_JOB job = entry(1, 12, "t", c.state, c.end);
    job.startTime = c.start;
    job.controlCommand = c.command;
    const JobRow row = jobRowOf(job);
    EXPECT_EQ(row.state, c.shown) << c.state << " " << c.command;
    EXPECT_EQ(row.running, c.running) << c.state << " " << c.command;
    if (c.running) {
      EXPECT_NE(
          jobListHtml({row}, Viewer{}, 0, "").find("<td>" + std::string(c.shown) + " (42 %)</td>"),
          std::string::npos);
    }
  }
  const JobRow running = jobRowOf(entry(1, 12, "t", tessolin::kEntryRunning, 0));
  EXPECT_EQ(running.percent, 42);
  EXPECT_EQ(running.resultsFile, "../data/20260101/F000001.dat");
}

// Why a job ended: an abort's cause in the lab's words or as its message
// without the arguments the entry does not keep, each with the number its
// page ended on; a process that ended without a word as such; a finished
// job's shortfalls as warnings; nothing for a running job or a plain finish.
TEST(JobList, ReasonTellsHowTheJobEnded) {
  const struct {
    std::int32_t state;
    std::int32_t end;
    int endMessage;
    std::uint32_t shortfalls;
    const char* reason;
  } cases[] = {
      {tessolin::kEntryAborted, 1700000100, 426, 0, "Stopped by an administrator [M00426]"},
      {tessolin::kEntryAborted, 1700000100, 288, 0,
       "Ended by a termination signal: the client left or the server stopped the search "
       "[M00288]"},
      {tessolin::kEntryAborted, 1700000100, 323, 0,
       "A cluster node failed to complete the search [M00323]"},
      {tessolin::kEntryAborted, 1700000100, 615, 0,
       "Stopped by the cluster: a node refused or failed the search [M00615]"},
      {tessolin::kEntryAborted, 1700000100, tessolin::kEndedWithoutFinishing, 0,
       "Ended without finishing: its process was killed or crashed"},
      {tessolin::kEntryAborted, 1700000100, 27, 0,
       "Sorry, the database (...) is not currently available for searching [M00027]"},
      {tessolin::kEntryAborted, 1700000100, 0, 0, ""},
      {tessolin::kEntryFinished, 1700000100, 0, 0, ""},
      {tessolin::kEntryFinished, 1700000100, 0, tessolin::kShortfallNotRescored,
       "Warning: not rescored as asked"},
      {tessolin::kEntryRunning, 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    tessolin::CONTROL_FILE_JOB job = entry(4, 12, "t", c.state, c.end);
    job.endMessage = c.endMessage;
    job.shortfalls = c.shortfalls;
    EXPECT_EQ(endReason(jobRowOf(job)), c.reason) << c.endMessage;
  }
  tessolin::CONTROL_FILE_JOB killed = entry(4, 12, "t", tessolin::kEntryAborted, 1700000100);
  killed.endMessage = 426;
  const std::string html = jobListHtml({jobRowOf(killed)}, Viewer{true, 12}, 904, "");
  EXPECT_NE(html.find("<th>Reason</th>"), std::string::npos);
  EXPECT_NE(html.find("<td>Stopped by an administrator [M00426]</td>"), std::string::npos) << html;
  EXPECT_NE(html.find("Your search is job 4: Aborted (Stopped by an administrator [M00426])."),
            std::string::npos)
      << html;
}

// A user sees their own jobs, the administrator all; titles are escaped and
// only finished jobs link to a report.
TEST(JobList, ListsWhatTheViewerMaySee) {
  const std::vector<JobRow> jobs = {
      jobRowOf(entry(3, 12, "<i>mine</i>", tessolin::kEntryFinished, 1700000100)),
      jobRowOf(entry(2, 13, "theirs", tessolin::kEntryFinished, 1700000100)),
      jobRowOf(entry(1, 12, "running", tessolin::kEntryRunning, 0)),
  };
  const std::string mine = jobListHtml(jobs, Viewer{true, 12}, 0, "");
  EXPECT_NE(mine.find("&lt;i&gt;mine&lt;/i&gt;"), std::string::npos) << mine;
  EXPECT_EQ(mine.find("theirs"), std::string::npos);
  EXPECT_NE(mine.find("korvex-report?file=../data/20260101/F000003.dat"), std::string::npos);
  EXPECT_EQ(mine.find("F000001.dat"), std::string::npos);  // still running: no link
  const std::string all = jobListHtml(jobs, Viewer{true, Viewer::kAdministratorUserId}, 0, "s1");
  EXPECT_NE(all.find("theirs"), std::string::npos);
  EXPECT_NE(all.find("&amp;sessionID=s1"), std::string::npos);
  // A batch search's task: named first, also when it is another user's
  // only for whoever may see it.
  EXPECT_NE(jobListHtml(jobs, Viewer{true, 12}, 903, "").find("Your search is job 3"),
            std::string::npos);
  EXPECT_EQ(jobListHtml(jobs, Viewer{true, 12}, 902, "").find("Your search is job 2"),
            std::string::npos);
  // The administrator reads whose search another user's task is.
  const std::string others = jobListHtml(jobs, Viewer{true, Viewer::kAdministratorUserId}, 902, "");
  EXPECT_NE(others.find("The search of user13 is job 2: Finished."), std::string::npos) << others;
  EXPECT_EQ(others.find("Your search"), std::string::npos) << others;
}

// Every report link the list offers answers: a results file "-f" named by
// an absolute path inside the data directory is linked by its way from
// cgi/, as the report serves it; one outside is not linked, and the row
// says why. The priority of every job is shown.
TEST(JobList, EveryReportLinkIsOneTheReportServes) {
  test::TempDir root;
  for (const char* folder : {"cgi", "data/20260101", "elsewhere"}) {
    std::filesystem::create_directories(root / folder);
  }
  for (const char* file : {"data/20260101/F000001.dat", "data/abs.dat", "elsewhere/out.dat"}) {
    test::writeFile(root / file, "x");
  }
  const struct {
    std::string written;
    std::string linked;  // "" for no link
  } cases[] = {
      {"../data/20260101/F000001.dat", "../data/20260101/F000001.dat"},
      {(root / "data/abs.dat").string(), "../data/abs.dat"},
      {(root / "cgi/../data/20260101/F000001.dat").string(), "../data/20260101/F000001.dat"},
      {(root / "elsewhere/out.dat").string(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    tessolin::CONTROL_FILE_JOB job = entry(4, 12, "t", tessolin::kEntryFinished, 1700000100);
    tessolin::setFieldText(job.resultsFile, c.written);
    job.priority = -5;
    std::vector<JobRow> jobs = {jobRowOf(job)};
    placeReports(jobs, root / "cgi", root / "cgi/../data");
    const std::string html = jobListHtml(jobs, Viewer{}, 0, "");
    EXPECT_NE(html.find("<td class=\"num\">-5</td>"), std::string::npos) << html;
    if (c.linked.empty()) {
      EXPECT_EQ(html.find("korvex-report?"), std::string::npos) << html;
      EXPECT_NE(html.find("outside the data directory"), std::string::npos) << html;
      continue;
    }
    EXPECT_NE(html.find("korvex-report?file=" + c.linked + "\""), std::string::npos) << html;
    EXPECT_TRUE(resolveResultsFile(root / "cgi", root / "cgi/../data", c.linked).ok());
  }
}

// A batch search refused before it had a job: its status page shows its
// owner the messages its task's message file holds (angle brackets as the
// engine escaped them, shown as written), or without the file the stopping
// message's number and text; anyone else reads that the task is not listed.
TEST(JobList, RefusedBatchTaskShowsItsOwnerWhy) {
  const struct {
    const char* messages;
    int viewer;
    const char* shown;
  } cases[] = {
      {"\nYou entered a tolerance of -5. Please enter a value greater than zero [M00280]\n", 12,
       "Search task 905 did not run: You entered a tolerance of -5. Please enter a value greater "
       "than zero [M00280]."},
      {"\nA warning &lt;b&gt; [M00412]\n\nThe stop [M00280]\n", 12,
       "did not run: A warning &lt;b&gt; [M00412]<br>The stop [M00280]."},
      {"", 12,
       "did not run: You entered a tolerance of .... Please enter a value greater than zero "
       "[M00280]."},
      {"\nYou entered a tolerance of -5. [M00280]\n", 13, "Search task 905 is not listed"},
  };
  for (const auto& c : cases) {
    const BatchTask task{tessolin::kTaskFailed, 12, 280, c.messages};
    const std::string html = jobListHtml({}, Viewer{true, c.viewer}, 905, "", task);
    EXPECT_NE(html.find(c.shown), std::string::npos) << html;
  }
  // A task that is not known, or still on its way, is only not listed.
  EXPECT_NE(jobListHtml({}, Viewer{true, 12}, 905, "", BatchTask{tessolin::kTaskCreated, 12, 0, ""})
                .find("is not listed"),
            std::string::npos);
}

// The program answers as the login page under that name, by the request's
// script name or, without one, by its own.
TEST(JobList, LoginPageIsReachedByItsName) {
  const struct {
    const char* scriptName;
    const char* programName;
    bool login;
  } cases[] = {
      {"/korvex/cgi/login.pl", "/opt/korvex/cgi/login.pl", true},
      {"/korvex/cgi/login.pl", "korvex-jobs", true},
      {"/korvex/cgi/korvex-jobs", "/opt/korvex/cgi/login.pl", false},
      {"/korvex/cgi/xlogin.pl", "korvex-jobs", false},
      {nullptr, "login.pl", true},
      {"", "/opt/korvex/cgi/search_status.pl", false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reachedAsLoginPage(c.scriptName, c.programName), c.login)
        << (c.scriptName ? c.scriptName : "(none)") << " " << (c.programName ? c.programName : "");
  }
}

}  // namespace
}  // namespace korvex::pages
