#include "pages/jobs_program.h"

#include <cstdlib>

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

}  // namespace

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
  const std::uint64_t taskId = std::strtoull(task.c_str(), nullptr, 10);

  tessolin::kx_controlfile control;
  try {
    control.open(installation.configuration().getKorvexOptions(), true, false);
  } catch (const tessolin::CControlFileError&) {
    writeMessagePage(out, Status::kOk, kJobsTitle,
                     "No searches can be listed: the monitor service has not set up the job "
                     "control file.");
    return 0;
  }
  const std::filesystem::path data =
      cgiDir / installation.configuration().getKorvexOptions()->getInterFileBasePath();
  const BatchTask batchTask =
      taskId != 0 ? readBatchTask(installation.configFile(), {data, cgiDir}, taskId) : BatchTask{};
  writePage(out, Status::kOk, kJobsTitle,
            jobListHtml(readJobs(control), *viewer, taskId, sessionId, batchTask));
  return 0;
}

}  // namespace korvex::pages
