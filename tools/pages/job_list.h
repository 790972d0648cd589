// The searches an installation's job control file holds: one row per job
// (a job has an entry in the record of every database it searched), with
// its number, user, title, state, start and end and its results file; and
// the page that lists the rows the viewer may see.
#pragma once

#include <cstdint>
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
  std::string state;       // "Running", "Finished", "Aborted", "Failed", ...
  int percent = 0;
  bool running = false;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string resultsFile;  // as the engine wrote it, relative to cgi/
  std::uint64_t taskId = 0;
  int endMessage = 0;            // why it ended unfinished; 0: not told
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

// The list's HTML for the viewer. highlightTask (0 for none) is the task a
// batch search was sent here with: its job is named first.
std::string jobListHtml(const std::vector<JobRow>& jobs, const Viewer& viewer,
                        std::uint64_t highlightTask, const std::string& sessionId);

}  // namespace korvex::pages
