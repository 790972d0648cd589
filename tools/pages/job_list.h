// The searches an installation's job control file holds: one row per job
// (a job has an entry in the record of every database it searched), with
// its number, user, title, state, start and end and its results file; and
// the page that lists the rows the viewer may see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pages/results_access.h"

namespace tessolin {
class kx_controlfile;
struct CONTROL_FILE_JOB;
}  // namespace tessolin

namespace korvex::pages {

struct JobRow {
  int number = 0;
  int userId = 0;
  std::string user;
  std::string email;
  std::string title;
  std::string searchType;  // "MIS", "PMF", "SQ"
  // "Waiting", "Running", "Paused", "Stopping", "Finished", "Aborted",
  // "Failed", "Ended"
  std::string state;
  int percent = 0;
  bool running = false;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string resultsFile;  // as the engine wrote it: relative to cgi/, or as "-f" gave it
  // The name the report serves resultsFile by (relative to cgi/), or why
  // it cannot serve it: see placeReports. Until then resultsFile itself.
  std::string reportName;
  std::string reportRefusal;
  int priority = 0;  // the entry's, -20 .. 20
  std::uint64_t taskId = 0;
  int endMessage = 0;            // why it ended unfinished; 0: not told
  int endError = 0;              // the system's reason that message named
  std::uint32_t shortfalls = 0;  // what a finished search fell short of
};

// Why a job ended as it did, for its row: the cause of a stop or failure,
// or the warnings of a finished search that fell short; empty when there
// is nothing to say.
std::string endReason(const JobRow& job);

// The row of one entry; the state as the engine's entry states read.
JobRow jobRowOf(const tessolin::CONTROL_FILE_JOB& entry);

// Every job with a used entry, newest (highest number) first; "GET" entries,
// which are no searches, left out.
std::vector<JobRow> readJobs(const tessolin::kx_controlfile& control);

// Names each finished job's results file as the report serves it: a path
// "-f" gave outside cgi/'s spelling (an absolute one) by its way from
// cgiDir into the data directory, where the report reads; a file outside
// that directory, which the report never serves, gets no name and a
// refusal saying so.
void placeReports(std::vector<JobRow>& jobs, const std::filesystem::path& cgiDir,
                  const std::filesystem::path& dataDir);

// A batch search's task as its record and its message file tell it: what
// the status page says of a task whose search the list does not hold, such
// as one refused before it had a job.
struct BatchTask {
  int state = 0;  // tessolin::TaskState; 0: no record
  int userId = 0;
  int message = 0;       // the number of the message that stopped it
  std::string messages;  // its message file ("<results file>.log"), as written
};

// The task's record, found through the installation's korvex.dat, and its
// message file, in the first of folders that holds it (the record names its
// results file as the engine knew it: relative to the data folder, or as
// "-f" gave it).
BatchTask readBatchTask(const std::filesystem::path& configFile,
                        const std::vector<std::filesystem::path>& folders, std::uint64_t taskId);

// The list's HTML for the viewer. highlightTask (0 for none) is the task a
// batch search was sent here with: its job is named first; a task without a
// job that failed shows whoever may see it the messages that stopped it
// (task).
std::string jobListHtml(const std::vector<JobRow>& jobs, const Viewer& viewer,
                        std::uint64_t highlightTask, const std::string& sessionId,
                        const BatchTask& task = {});

}  // namespace korvex::pages
