/*
 * Answers a request with one HTML page, the login page or the list of searches. Both runs build an
 * Installation, read its configuration and then ask it for the viewer; configuration() may be used
 * only after that reading has succeeded. Each failure handled here writes its own message page and
 * returns at once, so no second page follows. The return value is 0 even then, as the page's
 * status and text carry the outcome.
 */
#include "pages/jobs_program.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "pages/cgi_request.h"
#include "pages/installation.h"
#include "pages/job_list.h"
#include "pages/page.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::pages {

namespace {

constexpr const char* kJobsTitle = "Searches";
constexpr const char* kLoginTitle = "Log in";
// The parser library's message for a login with security off (its table
// is registered by the configuration's reader).
constexpr int kNoNeedToLogin = 0x111C;

// The name must be a whole path component: "login.pl" and "/cgi/login.pl" match, "/cgi/mylogin.pl"
// does not. The size comparison comes first, so the index before the name cannot fall below zero.
bool endsWithPageName(std::string_view path) {
  const std::string_view name(kLoginPageName);
  return path.ends_with(name) &&
         (path.size() == name.size() || path[path.size() - name.size() - 1] == '/');
}

}  // namespace

bool reachedAsLoginPage(const char* scriptName, const char* programName) {
  // A script name that is not empty decides alone, even when the program's own name would match.
  if (scriptName != nullptr && *scriptName != '\0') return endsWithPageName(scriptName);
  return programName != nullptr && endsWithPageName(programName);
}

int runLogin(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out) {
  Installation installation(cgiDir);
  std::string error;
  if (!installation.readConfiguration(error)) {
    writeMessagePage(out, Status::kServerError, kLoginTitle, error);
    return 0;
  }
  const std::optional<Viewer> viewer = installation.viewer(request.get("sessionID"), error);
  std::string message;
  if (viewer && !viewer->securityOn) {
    message = tessolin::kx_log::messageText(kNoNeedToLogin);
  } else if (viewer && request.get("action") != "logout") {
    // A logout request with a valid session skips this branch and gets the explanation below; no
    // session is ended here.
    message = "You are logged in (user " + std::to_string(viewer->userId) + ").";
  } else {
    message =
        "Korvex keeps no passwords and does not log users in itself: the lab's login writes "
        "each user's session, which the browser then names by its KORVEX_SESSION cookie. Log "
        "in there (ask the administrator where), then go back to the page you came from.";
  }
  writeMessagePage(out, Status::kOk, kLoginTitle, message);
  return 0;
}

int runJobs(const CgiRequest& request, const std::filesystem::path& cgiDir, std::ostream& out) {
  Installation installation(cgiDir);
  std::string error;
  if (!installation.readConfiguration(error)) {
    writeMessagePage(out, Status::kServerError, kJobsTitle, error);
    return 0;
  }
  const std::string sessionId = request.get("sessionID");
  const std::optional<Viewer> viewer = installation.viewer(sessionId, error);
  if (!viewer) {
    writeMessagePage(out, Status::kForbidden, kJobsTitle, error);
    return 0;
  }
  const std::string task = request.get("task_id");
  // A missing or non-numeric task_id gives 0, which stands for no task; "12abc" gives 12.
  const std::uint64_t taskId = std::strtoull(task.c_str(), nullptr, 10);

  tessolin::kx_controlfile control;
  try {
    control.open(installation.configuration().getKorvexOptions(), true, false);
  } catch (const tessolin::CControlFileError& failure) {
    writeMessagePage(out, Status::kOk, kJobsTitle,
                     "No searches can be listed from the job control file " + failure.detail +
                         ": " + failure.cause() + ".");
    return 0;
  }
  const std::filesystem::path data =
      cgiDir / installation.configuration().getKorvexOptions()->getInterFileBasePath();
  // The data folder is tried before cgi/, and readBatchTask stops at the first log it can open.
  const BatchTask batchTask =
      taskId != 0 ? readBatchTask(installation.configFile(), {data, cgiDir}, taskId) : BatchTask{};
  std::vector<JobRow> jobs = readJobs(control);
  // Must come before jobListHtml, which builds its links from the names set here.
  placeReports(jobs, cgiDir, installation.data());
  writePage(out, Status::kOk, kJobsTitle, jobListHtml(jobs, *viewer, taskId, sessionId, batchTask));
  return 0;
}

}  // namespace korvex::pages
