// CProcessHost::checkUserRights: the session's rights against the checked
// search parameters. Rights are numbered security tasks; some only grant,
// others carry a value that replaces a limit for this search.
#include "nph_korvex/driver/user_rights.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "kxparser/security/kx_security.h"
#include "kxparser/security/kx_security_task_catalogue.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "platform/process_control.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_uniquetask.h"

namespace korvex {

namespace {

// The first value of a task the user holds; none when the user lacks the
// task or it carries no integer (such a task leaves the limit alone).
std::optional<int> taskValue(const tessolin::kx_security_tasks& tasks, int taskId) {
  const tessolin::kx_security_task task = tasks.getTaskFromID(taskId);
  if (task.getID() == -1) return std::nullopt;
  const std::vector<int> values = task.getIntValues();
  if (values.empty()) return std::nullopt;
  return values.front();
}

// Message 363 when the client already runs as many searches as the limit
// allows. False on that refusal and on a control-file failure.
bool checkClientSearches(const tessolin::kx_korvexoptions* controlFileOptions, int limit) {
  // Nothing to count without a client address or a limit.
  if (std::getenv("REMOTE_ADDR") == nullptr || limit < 1) return true;
  // A control file that cannot be opened or read refuses the search, rather than letting it run
  // uncounted.
  try {
    tessolin::kx_controlfile controlFile;
    controlFile.open(controlFileOptions, true, true);
    return checkClientSearchLimit(controlFile, limit);
  } catch (const tessolin::CControlFileError& failure) {
    reportControlFileFailure(failure);
    return false;
  }
}

}  // namespace

// The user's own id is compared first, so acting for oneself needs no right; for another user's id
// the answer rests on the one security task.
bool mayActForUser(const tessolin::kx_session& session, int userId) {
  return userId == session.getUserID() || session.isPermittedTask(tessolin::kTaskSubmitAsOtherUser);
}

// Goes from the cheapest refusal to the dearest: the session, the databases, the kind of search,
// then the limits the rights carry, and last the user the search is submitted for. Each refusal
// reports its message and returns at once, so the user sees one reason at a time. The search
// parameters must have been checked before, as the database names, the search kind and the enzyme
// are read from them.
bool CProcessHost::checkUserRights() {
  // A cluster node passes without a session, so none of the limits below are set on it here and
  // its task is not marked running here.
  if (m_process != nullptr && m_process->isClusterNode()) return true;
  // The session is made on first need and kept in the host, so a second call checks against the
  // same one. Without a maker it is built from an empty string.
  if (!m_session) {
    m_session = m_sessionMaker ? m_sessionMaker() : std::make_unique<tessolin::kx_session>("");
  }
  // A maker may give no session at all; that is refused here without a message.
  if (!m_session) return false;
  tessolin::kx_session& session = *m_session;
  if (!session.isOk()) {
    // Plain text: the reporter encodes an argument that lands inside a link.
    reportSearchMessage<std::string, std::string>(
        440, __LINE__, __FILE__, platform::environmentValue("HTTP_REFERER").value_or(std::string()),
        session.lastText());
    return false;
  }

  CSearchParameters& parameters = getSearchParameters(m_driver->context());
  const std::string fullName = session.getShownUserName();
  const int sessionUser = session.getUserID();
  for (const std::string& database : parameters.databaseNames) {
    if (!session.isDatabasePermitted(database)) {
      reportSearchMessage<std::string, int, std::string>(443, __LINE__, __FILE__, fullName,
                                                         sessionUser, database);
      return false;
    }
  }
  // A search that is of neither kind tested here passes the four checks below untouched.
  const bool fragmentSearch =
      parameters.searchKind == kSearchSq || parameters.searchKind == kSearchMis;
  const bool pmf = parameters.searchKind == kSearchPmf;
  const bool noEnzyme = parameters.enzymeName == "NONE";
  if (fragmentSearch && !session.isPermittedTask(tessolin::kTaskMsmsSearch)) {
    reportSearchMessage<std::string, int>(444, __LINE__, __FILE__, fullName, sessionUser);
    return false;
  }
  if (pmf && !session.isPermittedTask(tessolin::kTaskPmfSearch)) {
    reportSearchMessage<std::string, int>(445, __LINE__, __FILE__, fullName, sessionUser);
    return false;
  }
  // The right to search without an enzyme is asked on top of the plain one: a user with only the
  // plain right passes 444 and is refused with 446.
  if (fragmentSearch && noEnzyme && !session.isPermittedTask(tessolin::kTaskNoEnzymeMsmsSearch)) {
    reportSearchMessage<std::string, int>(446, __LINE__, __FILE__, fullName, sessionUser);
    return false;
  }
  if (pmf && noEnzyme && !session.isPermittedTask(tessolin::kTaskNoEnzymePmfSearch)) {
    reportSearchMessage<std::string, int>(447, __LINE__, __FILE__, fullName, sessionUser);
    return false;
  }

  // From here on limits are written straight into the options. A refusal further down does not put
  // the old values back.
  EngineOptions& options = getOptions();
  const tessolin::kx_security_tasks tasks = session.getPermittedTasks();
  if (const auto limit = taskValue(tasks, tessolin::kTaskMaxSearchesPerUser)) {
    options.maxSearchesPerUser = *limit;
    if (!checkClientSearches(m_controlFileOptions, *limit)) return false;
  }
  // The order matters: the limit for searches without an enzyme comes second and replaces the
  // general one, whichever is larger. With 10000 and 500 such a search gets 500; with 500 and
  // 10000 it gets 10000.
  if (const auto limit = taskValue(tasks, tessolin::kTaskMaxQueries)) options.maxQueries = *limit;
  if (fragmentSearch && noEnzyme) {
    if (const auto limit = taskValue(tasks, tessolin::kTaskMaxQueriesNoEnzyme))
      options.maxQueries = *limit;
  }
  // This task works the other way round from the rights above: holding it forbids quantitation. An
  // empty method and "None", in exactly this spelling, count as no quantitation.
  if (!parameters.quantitationMethod.empty() && parameters.quantitationMethod != "None" &&
      tasks.hasTask(tessolin::kTaskNoQuantitation)) {
    reportSearchMessage<std::string>(530, __LINE__, __FILE__, fullName);
    return false;
  }
  // A user without this task has no limit on the number of databases. The message shows the task's
  // first value, or 0 when it carries none.
  const tessolin::kx_security_task fastaFiles = tasks.getTaskFromID(tessolin::kTaskFastaFileCount);
  const int databaseCount = static_cast<int>(parameters.databaseNames.size());
  if (fastaFiles.getID() != -1 && !fastaFiles.isIntValuePermitted(databaseCount)) {
    const std::vector<int> values = fastaFiles.getIntValues();
    reportSearchMessage<std::string, int, int>(531, __LINE__, __FILE__, fullName,
                                               values.empty() ? 0 : values.front(), databaseCount);
    return false;
  }
  if (const auto seconds = taskValue(tasks, tessolin::kTaskMaxExecutionTime))
    m_maxExecutionSeconds = *seconds;
  if (const auto limit = taskValue(tasks, tessolin::kTaskMaxVarMods)) options.maxVarMods = *limit;
  if (const auto limit = taskValue(tasks, tessolin::kTaskMaxEtVarMods))
    options.maxEtVarMods = *limit;
  if (const auto limit = taskValue(tasks, tessolin::kTaskErrTolMaxAccessions)) {
    options.errTolMaxAccessions = *limit;
  }
  if (const auto priority = taskValue(tasks, tessolin::kTaskHighestPriority))
    m_highestPriority = *priority;

  // Id "0" means the session's own user and has to be replaced before the conversion below: for
  // session user 12 it becomes "12", which mayActForUser then accepts as the user's own.
  if (parameters.userId == "0") parameters.userId = std::to_string(sessionUser);
  const int searchUser = std::atoi(parameters.userId.c_str());
  if (!mayActForUser(session, searchUser)) {
    reportSearchMessage<std::string, int, int>(449, __LINE__, __FILE__, fullName, sessionUser,
                                               searchUser);
    return false;
  }
  // Ids 0, 1, 3, 5, 6 and 7 are the system's own accounts: the form's name
  // and address stay.
  if (session.isSecurityEnabled() && (searchUser > 7 || searchUser == 2 || searchUser == 4)) {
    // For an ordinary account the name and address come from the security files and overwrite what
    // the form said. A negative id means that no such user exists.
    tessolin::kx_security security(session.getSecurityFiles());
    if (!security.isOk()) {
      reportSearchMessage<std::string, std::string, std::string>(
          12, __LINE__, __FILE__, "kx_security", "reading", security.lastText());
      return false;
    }
    const tessolin::kx_security_user user = security.getUserFromID(searchUser);
    if (user.getID() < 0) {
      reportSearchMessage<std::string, int, int>(559, __LINE__, __FILE__, fullName, sessionUser,
                                                 searchUser);
      return false;
    }
    parameters.userName = user.getName();
    parameters.userEmail = user.getEmailAddress();
  }
  // Reached after the last refusal, so a search turned away above is not marked running by this
  // check.
  setTaskRunning();
  return true;
}

}  // namespace korvex
