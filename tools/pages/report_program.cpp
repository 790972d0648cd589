#include "pages/report_program.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "pages/cgi_request.h"
#include "pages/html_text.h"
#include "pages/installation.h"
#include "pages/page.h"
#include "pages/report_page.h"
#include "pages/job_list.h"
#include "pages/results_access.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/search_shortfall.h"

namespace korvex::pages {

namespace {

constexpr const char* kReportTitle = "Search report";

ReportRequest reportRequestOf(const CgiRequest& request) {
  ReportRequest report;
  report.file = request.get("file");
  report.sessionId = request.get("sessionID");
  report.fdrPercent = request.getDouble("fdr", -1, 0.001, 50);
  report.query = request.getInt("query", 0, 1, 100000000);
  report.rank = report.query > 0 ? request.getInt("rank", 0, 1, 100) : 0;
  report.set = matchSetFromWord(request.get("set")).value_or(MatchSet::kTarget);
  report.queryPage = request.getInt("qpage", 1, 1, 1000000);
  report.proteinPage = request.getInt("ppage", 1, 1, 1000000);
  return report;
}

}  // namespace

// The page's frame once it is written: a failure after that can only end
// the page it began.
//
// A first request on a large file reads all of it before it can answer, and
// the web server passes nothing on before the page's headers, so it hears
// that the page's reader has gone only when it next writes. For a viewer who
// may see any file, the page therefore begins once the reading has taken
// a while, and a blank line follows at the same interval: the server writes,
// finds the reader gone, and closes the report's output, which the reading
// then notices. For other viewers the page must not tell that a file exists
// before its owner is known, so it waits for the reading to end.
struct PageState {
  std::ostream& out;
  std::function<bool()> readerStillThere;
  std::chrono::steady_clock::duration beginAfter;
  bool mayBeginEarly = false;
  bool started = false;
  std::chrono::steady_clock::time_point lastWritten = std::chrono::steady_clock::now();

  // Asked as the results file is read.
  bool stillWanted() {
    if (readerStillThere && !readerStillThere()) return false;
    if (!mayBeginEarly) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now - lastWritten < beginAfter) return true;
    lastWritten = now;
    if (started) {
      out << '\n';
    } else {
      begin(Status::kOk, kReportTitle);
      out << "<p class=\"notice\">Reading the results file for the first time: "
             "a large search takes a while.</p>\n";
    }
    out.flush();
    return static_cast<bool>(out);
  }
  void begin(Status status, const std::string& title) {
    if (started) return;
    writePageStart(out, status, title);
    started = true;
  }
  // A message page, or the message ending the page already begun.
  void message(Status status, const std::string& message) {
    if (!started) {
      writeMessagePage(out, status, kReportTitle, message);
      return;
    }
    out << "<p class=\"notice\">" << escapeHtml(message) << "</p>\n";
    writePageEnd(out);
  }
  void whole(const std::string& title, const std::string& body) {
    if (!started) {
      writePage(out, Status::kOk, title, body);
      return;
    }
    out << body;
    writePageEnd(out);
  }
};

namespace {

// The shortfalls the finished job entry of the search that wrote
// resultsFile holds, in the job list's words; empty when no entry names it
// or the entries cannot be read.
std::string entryShortfalls(const tessolin::kx_korvexoptions& options,
                            const std::filesystem::path& cgiDir,
                            const std::filesystem::path& resultsFile) {
  tessolin::kx_controlfile control;
  try {
    control.open(&options, true, false);
  } catch (const tessolin::CControlFileError&) {
    return {};
  }
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::weakly_canonical(resultsFile, error);
  for (const JobRow& job : readJobs(control)) {
    if (job.shortfalls == 0 || job.state != "Finished" || job.resultsFile.empty()) continue;
    // Entries name their files as the engine did, relative to cgi/.
    const std::filesystem::path named =
        std::filesystem::weakly_canonical(cgiDir / job.resultsFile, error);
    if (!error && named == wanted) return tessolin::shortfallWarnings(job.shortfalls);
  }
  return {};
}

}  // namespace

int report(const CgiRequest& request, const std::filesystem::path& cgiDir, PageState& page) {
  std::ostream& out = page.out;
  Installation installation(cgiDir);
  std::string error;
  if (!installation.readConfiguration(error)) {
    writeMessagePage(out, Status::kServerError, kReportTitle, error);
    return 0;
  }
  const ReportRequest report = reportRequestOf(request);
  const ResolvedFile resolved =
      resolveResultsFile(installation.cgi(), installation.data(), report.file);
  if (!resolved.ok()) {
    writeMessagePage(out, Status::kNotFound, kReportTitle, resolved.refusal);
    return 0;
  }
  const std::optional<Viewer> viewer = installation.viewer(report.sessionId, error);
  if (!viewer) {
    writeMessagePage(out, Status::kForbidden, kReportTitle, error);
    return 0;
  }
  page.mayBeginEarly = viewer->seesEverything();

  const tessolin::kx_korvexoptions& options = *installation.configuration().getKorvexOptions();
  const std::string cacheDirectory = options.getCacheDirectory();
  tessolin::kx_korvexresfile file(resolved.path.c_str(), tessolin::kx_korvexresfile::kFlagUseCache,
                                  cacheDirectory.c_str(), [&page] { return page.stillWanted(); });
  if (file.wasStopped()) return 1;
  if (!file.isReadable() || file.getNumQueries() < 0 || file.getParams() == nullptr) {
    page.message(Status::kServerError,
                 "The results file cannot be read: " + file.getLastErrorString());
    return 0;
  }
  // The owner is the user the search ran as. Another user's search gets the
  // answer of a missing file, so that nobody learns which searches exist.
  if (!viewer->maySee(file.getParams()->getUserId())) {
    page.message(Status::kNotFound, "No such results file.");
    return 0;
  }

  ReportContext context;
  std::vector<std::string> names;
  std::vector<bool> exists;
  tessolin::kx_korvexresfile::getPercolatorFileNames(resolved.path.c_str(), cacheDirectory.c_str(),
                                                     options, "", names, exists);
  if (names.size() >= 2 && exists[1]) {
    context.rescoredTargets = names[1];
    context.rescoringInput = names[0];
  }
  context.entryShortfalls = entryShortfalls(options, installation.cgi(), resolved.path);
  // What a search view reads of every query is kept beside the cache index,
  // for the next page.
  if (file.isUsingCache()) {
    std::string cacheIndex;
    tessolin::kx_korvexresfile::getCacheFileName(resolved.path.c_str(), 0, cacheDirectory.c_str(),
                                                 &cacheIndex);
    if (!cacheIndex.empty()) context.bestMatchesAt = cacheIndex;
  }

  if (report.query == 0) {
    // Sent as it is made: the server hears from the report at once, and a
    // page whose reader has gone ends at the next section.
    page.begin(Status::kOk, searchViewTitle(file));
    streamSearchView(file, report, context, [&out, &file](const std::string& piece) {
      // A section made from a reading that was stopped is partial: nobody
      // would read it anyway.
      if (file.wasStopped()) return false;
      out << piece;
      out.flush();
      return static_cast<bool>(out);
    });
    if (!out || file.wasStopped()) return 1;
    writePageEnd(out);
    return 0;
  }
  const ReportView view = renderReport(file, report, context);
  if (!view.found) {
    page.message(Status::kNotFound,
                 "No such query or match in this search." +
                     (file.isInconsistent()
                          ? " This results file is inconsistent: " + file.getInconsistency() + "."
                          : std::string()) +
                     (file.isIncomplete()
                          ? " This results file is incomplete: " + file.getIncompleteness() + "."
                          : std::string()));
    return 0;
  }
  page.whole(view.title, view.body);
  return 0;
}

int runReport(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out,
              const std::function<bool()>& stillWanted,
              std::chrono::steady_clock::duration beginAfter) {
  PageState page{out, stillWanted, beginAfter};
  std::string failure;
  try {
    return report(request, cgiDir, page);
  } catch (const std::bad_alloc&) {
    failure = "not enough memory for this results file.";
  } catch (const std::exception& error) {
    failure = error.what();
  }
  // Whatever the file holds, the server gets an answer with its status.
  const std::string message = "The report could not be made: " + failure;
  page.message(Status::kServerError, message);
  return out ? 0 : 1;
}

}  // namespace korvex::pages
