/*
 * Turns the entries of the job control file into rows and the rows into the HTML page of searches.
 * readJobs copies used entries through jobRowOf, so the later steps work on plain values;
 * placeReports then settles the report names, and jobListHtml renders what the viewer may see.
 * placeReports has to run between the two, because until then reportName is still the raw results
 * path. readBatchTask takes another way, through the task's record and log, and feeds only the
 * notice above the table. Rows hold their text unescaped; it is escaped where it enters the HTML.
 */
#include "pages/job_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

#include "pages/html_text.h"
#include "kxparser/common/kx_parserutils.h"
#include "pages/page.h"
#include "platform/regular_file.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/engine_messages.h"
#include "tessolin/messages/system_reason.h"

namespace korvex::pages {

using tessolin::CONTROL_FILE_JOB;
using tessolin::fieldText;
using tessolin::loadShared;

namespace {

// A queued entry reads as Running here too; jobRowOf corrects that word for entries that are not
// running. A number without a name is shown as it is.
std::string stateName(std::int32_t state) {
  switch (state) {
    case tessolin::kEntryQueued:
    case tessolin::kEntryRunning:
    case tessolin::kEntryRunningAlt1:
    case tessolin::kEntryRunningAlt2:
      return "Running";
    case tessolin::kEntryAborted:
      return "Aborted";
    case tessolin::kEntryFailed:
      return "Failed";
    default:
      break;
  }
  if (tessolin::isFinishedState(state)) return "Finished";
  return "State " + std::to_string(state);
}

// A running search as its control word leaves it: an administrator's
// pause holds it until resumed, a stop ends it at its next look.
std::string runningStateName(std::int32_t controlCommand) {
  switch (controlCommand) {
    case tessolin::kCommandPause:
      return "Paused";
    case tessolin::kCommandStop:
      return "Stopping";
    default:
      return "Running";
  }
}

std::string reportLink(const JobRow& job, const std::string& sessionId) {
  if (job.reportName.empty()) {
    return "<span class=\"muted\">" +
           escapeHtml(job.reportRefusal.empty() ? "No report" : job.reportRefusal) + "</span>";
  }
  // Two encodings are needed: urlEncode for each value within the query, then escapeHtml for the
  // whole address within the href attribute.
  std::string url = "korvex-report?file=" + urlEncode(job.reportName);
  if (!sessionId.empty()) url += "&sessionID=" + urlEncode(sessionId);
  return "<a href=\"" + escapeHtml(url) + "\">Report</a>";
}

std::string jobRowHtml(const JobRow& job, const std::string& sessionId) {
  std::string state = escapeHtml(job.state);
  if (job.running) state += " (" + std::to_string(job.percent) + " %)";
  // A finished job without a results file leaves the last cell empty, while one whose file cannot
  // be served shows its refusal there, through reportLink.
  const bool done = !job.running && job.state == "Finished" && !job.resultsFile.empty();
  return "<tr><td class=\"num\">" + std::to_string(job.number) + "</td><td>" +
         escapeHtml(job.user) + "</td><td>" + escapeHtml(job.title) + "</td><td>" +
         escapeHtml(job.searchType) + "</td><td>" + state + "</td><td class=\"num\">" +
         std::to_string(job.priority) + "</td><td>" + escapeHtml(endReason(job)) + "</td><td>" +
         escapeHtml(formatUtcTime(job.start)) + "</td><td>" + escapeHtml(formatUtcTime(job.end)) +
         "</td><td>" + (done ? reportLink(job, sessionId) : std::string()) + "</td></tr>\n";
}

// The causes a lab meets most, in its words; any other message by its
// text. Each with its number, as the search's page and task name it.
struct StopCause {
  int message;
  const char* text;
};
// stopCause looks here before it asks the engine's message table, so a cause listed here replaces
// that message's own text.
constexpr StopCause kStopCauses[] = {
    {426, "Stopped by an administrator"},
    {288, "Ended by a termination signal: the client left or the server stopped the search"},
    {448, "Stopped at the user's maximum execution time"},
    {323, "A cluster node failed to complete the search"},
    {615, "Stopped by the cluster: a node refused or failed the search"},
};

// A message's text with its arguments, which the entry does not keep, left
// out.
std::string messageWithoutArguments(const char* format) {
  // Each argument becomes three dots: "Cannot open %s: %-5d bytes" gives "Cannot open ...: ...
  // bytes". A doubled percent sign gives a single one.
  std::string text;
  for (const char* c = format; *c != '\0'; ++c) {
    if (*c != '%') {
      text += *c;
      continue;
    }
    if (c[1] == '%') {
      text += '%';
      ++c;
      continue;
    }
    // Skips flags, width, precision and length letters up to the conversion letter. The break
    // there keeps the text that follows: in "%ds" the s stays, although it is in the set as well.
    // The test for the terminator comes first because strchr also finds the terminating null of
    // its set.
    while (c[1] != '\0' && std::strchr("diuxXfFeEgGcsplz.-+ #0123456789", c[1]) != nullptr) {
      const bool conversion = std::strchr("diuxXfFeEgGcsp", c[1]) != nullptr;
      ++c;
      if (conversion) break;
    }
    text += "...";
  }
  return text;
}

// The cause's words, with the system's reason the message named (which the
// entry keeps in place of the message's other arguments).
std::string stopCause(int message, int systemError = 0) {
  // This cause is told without a message number, so it is settled before one is formatted.
  if (message == tessolin::kEndedWithoutFinishing) {
    return "Ended without finishing: its process was killed or crashed";
  }
  // Pads to five digits, so 426 becomes M00426. The 16 bytes also hold the longest int with its
  // sign: 1 + 11 characters and the terminator.
  char number[16];
  std::snprintf(number, sizeof number, "M%05d", message);
  for (const StopCause& cause : kStopCauses) {
    if (cause.message == message) return std::string(cause.text) + " [" + number + "]";
  }
  const tessolin::EngineMessage* row = tessolin::findEngineMessage(message);
  if (row == nullptr) return number;
  // Only messages from the engine's table get the system's reason; the causes listed above have
  // returned already. An empty reason adds no brackets.
  const std::string reason = tessolin::systemReason(systemError);
  return messageWithoutArguments(row->format) + (reason.empty() ? "" : " (" + reason + ")") + " [" +
         number + "]";
}

// The task's messages as its message file gives them, one line each (the
// engine wrote them with angle brackets escaped); the stopping message's
// number alone when the file is gone.
std::string refusalHtml(const BatchTask& task) {
  std::string html;
  std::size_t start = 0;
  while (start < task.messages.size()) {
    // A last line without a newline runs to the end of the text; start then passes the size and
    // the loop ends.
    std::size_t end = task.messages.find('\n', start);
    if (end == std::string::npos) end = task.messages.size();
    std::string line = task.messages.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    // Undoes the engine's escaping of angle brackets first, since escapeHtml below would otherwise
    // escape the text a second time and the reader would see the entities.
    line = tessolin::kx_parserutils::replaceAll(line, "&lt;", "<");
    line = tessolin::kx_parserutils::replaceAll(line, "&gt;", ">");
    html += (html.empty() ? "" : "<br>") + escapeHtml(line);
  }
  // Reached also when the log holds nothing but blank lines. No system error is passed, because
  // BatchTask keeps none.
  if (html.empty() && task.message > 0) html = escapeHtml(stopCause(task.message));
  return html + ".";
}

// Whose search a task's line names: the viewer's own, or, for the
// administrator looking at another user's, that user's.
std::string searchOwnerWords(const JobRow& job, const Viewer& viewer) {
  // With security off, every search counts as the viewer's own. The result is HTML already, so the
  // caller must not escape it again.
  if (!viewer.securityOn || viewer.userId == job.userId) return "Your search";
  if (job.user.empty()) return "The search of user " + std::to_string(job.userId);
  return "The search of " + escapeHtml(job.user);
}

}  // namespace

JobRow jobRowOf(const CONTROL_FILE_JOB& entry) {
  JobRow row;
  row.number = loadShared(entry.jobNumber);
  row.userId = loadShared(entry.userId);
  row.user = fieldText(entry.userName);
  row.email = fieldText(entry.userEmail);
  row.title = fieldText(entry.title);
  row.searchType = fieldText(entry.searchType);
  row.start = loadShared(entry.startTime);
  row.end = loadShared(entry.endTime);
  row.running = tessolin::isRunningEntry(entry);
  // The control word counts only while the entry runs; afterwards the entry's own state decides.
  row.state = row.running ? runningStateName(loadShared(entry.controlCommand))
                          : stateName(loadShared(entry.state));
  // Here the state still says queued or running although the entry is not running. A start time
  // tells the two cases apart: with one the search has Ended, without one it is Waiting.
  if (!row.running && row.state == "Running") row.state = row.start > 0 ? "Ended" : "Waiting";
  row.percent = tessolin::getEntryPercent(&entry);
  row.resultsFile = fieldText(entry.resultsFile);
  row.reportName = row.resultsFile;
  row.priority = loadShared(entry.priority);
  row.taskId = loadShared(entry.taskId);
  row.endMessage = loadShared(entry.endMessage);
  row.endError = loadShared(entry.endError);
  row.shortfalls = loadShared(entry.shortfalls);
  return row;
}

// Plain text, which both callers escape. The order matters: a running job gives no reason, and a
// finished one gives its shortfalls even if endMessage is set.
std::string endReason(const JobRow& job) {
  if (job.running) return std::string();
  if (job.state == "Finished") return tessolin::shortfallWarnings(job.shortfalls);
  if (job.endMessage != 0) return stopCause(job.endMessage, job.endError);
  return std::string();
}

std::vector<JobRow> readJobs(const tessolin::kx_controlfile& control) {
  // Keyed by job number in descending order, which both merges a job's entries and puts the newest
  // first.
  std::map<int, JobRow, std::greater<>> jobs;
  for (int record = 0; record < control.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      const tessolin::CONTROL_FILE_DB* database = control.getDatabaseCopy(record, copy);
      if (database == nullptr) continue;
      for (const CONTROL_FILE_JOB& entry : database->jobs) {
        // A job number of 0 marks an unused entry.
        if (loadShared(entry.jobNumber) == 0) continue;
        JobRow row = jobRowOf(entry);
        if (row.searchType == "GET") continue;
        // The first entry met keeps the row: the lowest record, and within it copy 0 before copy
        // 1. Later entries of the same number are dropped, not merged.
        jobs.try_emplace(row.number, std::move(row));
      }
    }
  }
  std::vector<JobRow> list;
  for (auto& [number, row] : jobs) list.push_back(std::move(row));
  return list;
}

void placeReports(std::vector<JobRow>& jobs, const std::filesystem::path& cgiDir,
                  const std::filesystem::path& dataDir) {
  for (JobRow& job : jobs) {
    // Jobs skipped here keep the raw path as reportName, which does no harm because the page links
    // only finished jobs with a results file.
    if (job.running || job.state != "Finished" || job.resultsFile.empty()) continue;
    const ResolvedFile named = requestNameOf(cgiDir, dataDir, job.resultsFile);
    job.reportName = named.ok() ? named.path.string() : std::string();
    job.reportRefusal = named.refusal;
  }
}

BatchTask readBatchTask(const std::filesystem::path& configFile,
                        const std::vector<std::filesystem::path>& folders, std::uint64_t taskId) {
  tessolin::TaskListSetup setup;
  setup.configFile = configFile.string();
  const tessolin::kx_uniquetask record(taskId, setup);
  BatchTask task;
  task.state = record.getState();
  task.userId = record.getRecord().userId;
  task.message = record.getStateCode();
  const std::string& results = record.getRecord().text;
  for (const std::filesystem::path& folder : folders) {
    // Without a results name there is no log to look for; the path would be just ".log" in each
    // folder.
    if (results.empty()) break;
    // An absolute results name replaces the folder when the paths are joined, so it leads to the
    // same file from every folder. The first file that opens is taken, even an empty one.
    korvex::platform::RegularFileInput file((folder / (results + ".log")).string());
    if (!file.is_open()) continue;
    task.messages.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    break;
  }
  return task;
}

std::string jobListHtml(const std::vector<JobRow>& jobs, const Viewer& viewer,
                        std::uint64_t highlightTask, const std::string& sessionId,
                        const BatchTask& batchTask) {
  std::string html;
  if (highlightTask != 0) {
    // A job the viewer may not see is treated as not found, so the notice does not tell that it
    // exists.
    const auto task = std::find_if(jobs.begin(), jobs.end(), [&](const JobRow& job) {
      return job.taskId == highlightTask && viewer.maySee(job.userId);
    });
    html += "<p class=\"notice\">";
    // The batch task's record is used only when no visible job carries the task, and only for a
    // failed task whose user the viewer may see. Other cases get the neutral wording below.
    if (task == jobs.end() && batchTask.state == tessolin::kTaskFailed &&
        viewer.maySee(batchTask.userId)) {
      html += "Search task " + std::to_string(highlightTask) +
              " did not run: " + refusalHtml(batchTask);
    } else if (task == jobs.end()) {
      html += "Search task " + std::to_string(highlightTask) +
              " is not listed: it has not started yet, or it has ended and left the list.";
    } else {
      const std::string reason = endReason(*task);
      html += searchOwnerWords(*task, viewer) + " is job " + std::to_string(task->number) + ": " +
              escapeHtml(task->state) +
              (task->running ? " (" + std::to_string(task->percent) + " %)" : std::string()) +
              (reason.empty() ? std::string() : " (" + escapeHtml(reason) + ")") + ".";
      // The same condition as in jobRowHtml, so notice and table agree on which jobs offer a
      // report.
      if (!task->running && task->state == "Finished" && !task->resultsFile.empty()) {
        html += " " + reportLink(*task, sessionId);
      }
    }
    html += "</p>\n";
  }
  html += viewer.seesEverything() ? "<p>Every search the installation keeps.</p>\n"
                                  : "<p>Your searches.</p>\n";
  html +=
      "<table><tr><th>Job</th><th>User</th><th>Title</th><th>Type</th><th>State</th>"
      "<th>Priority</th><th>Reason</th><th>Started</th><th>Ended</th><th>Results</th></tr>\n";
  // Counts the rows shown, not the jobs, so a viewer who may see none of them still gets the "No
  // searches." row.
  int shown = 0;
  for (const JobRow& job : jobs) {
    if (!viewer.maySee(job.userId)) continue;
    html += jobRowHtml(job, sessionId);
    ++shown;
  }
  if (shown == 0) html += "<tr><td colspan=\"10\" class=\"muted\">No searches.</td></tr>\n";
  return html + "</table>\n";
}

}  // namespace korvex::pages
