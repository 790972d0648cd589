/*
 * Ties one search to the control file that several processes share: it names and creates the
 * results file, claims an entry per database, publishes progress there and records the end.
 * createResultsFile or setJob supplies the job number and registerJob then claims entries under
 * the job id file lock, while attachToJob instead finds entries that already exist. Writes to
 * claimed entries by the setters, the move and the two endings pass through forEachOwnedEntry,
 * which stops for good once an entry bears another job number. A search written aside has to call
 * moveResultsIntoPlace before finishJob or abortJob, because both detach the object and the
 * entries could no longer follow the file.
 */
#include "tessolin/jobs/kx_job.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/security/kx_session.h"
#include "platform/directory_creation.h"
#include "platform/regular_file.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/io/search_files.h"
#include "tessolin/jobs/kx_jobidfile.h"
#include "tessolin/jobs/kx_uniquetask.h"
#include "tessolin/jobs/record_file.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/kx_thread.h"
#include "tessolin/process/process_utils.h"

namespace tessolin {
namespace {

// Message numbers for the error reporter. The two limit messages, 51 and 363, also travel in
// LimitRefusal, where 0 stands for no refusal.
constexpr int kDatabaseUnavailable = 27;
constexpr int kTooManySearches = 51;
constexpr int kOverSearchesPerClient = 363;
constexpr int kReferenceNotOnline = 578;
constexpr int kReferenceNotOnlineWarning = 579;
constexpr int kReferenceWrongType = 580;
constexpr int kReferenceNotPermitted = 581;
constexpr int kFinishedPercent = 100;

std::int32_t nowSeconds() { return static_cast<std::int32_t>(std::time(nullptr)); }

// Wording for the wrong-type message of selectReferenceFasta, which asks only when the type is not
// amino acid. That type therefore has no case here and would read as Unknown.
const char* databaseTypeText(std::int32_t type) {
  switch (type) {
    case kDatabaseNucleicAcid:
      return "NA";
    case kDatabaseSpectralLibrary:
      return "SL";
    default:
      return "Unknown";
  }
}

// Creates or empties the file, shared with other readers and writers.
bool createOrEmpty(const std::string& path) {
  std::string errorText;
  const int fd = openFileDescriptor(path.c_str(), false, &errorText);
  if (fd < 0) return false;
  closeFileDescriptor(fd);
  return true;
}

// Why a finished search may not put its results file and marker at place:
// "" when it may.
std::string refusalOfPlace(const std::string& place) {
  const std::string refusal = korvex::platform::outputPathRefusal(place);
  if (!refusal.empty()) return refusal;
  // For a place /out/run.dat the marker is /out/run.dat.flg. It is tested as well because
  // moveResultsIntoPlace later writes or removes a file of that name.
  const std::string marker = place + ".flg";
  const std::string markerRefusal = korvex::platform::outputPathRefusal(marker);
  return markerRefusal.empty() ? "" : marker + " beside it: " + markerRefusal;
}

// A search that finishes meanwhile removes the folder it left empty: the
// folder is made again for a file that found it gone. Only the folder
// itself: a path into a folder that does not exist stays refused.
// A folder that is a link (planted in a shared folder, say) is refused, as
// the results would follow it elsewhere: refusal says so.
bool createInUnfinishedFolder(const std::string& path, std::string& refusal) {
  // The text before the last slash: /out/tmp/run.dat gives /out/tmp. A path without a slash would
  // come back whole, so callers must pass one that names a folder.
  const std::string folder = path.substr(0, path.find_last_of('/'));
  constexpr int kAttempts = 3;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::error_code ignored;
    // The result is not looked at, as the folder often exists already. One that could not be made
    // shows up as a failed create below.
    korvex::platform::makeDirectory(folder, 0777);
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder, ignored))) {
      refusal = folder + " beside it: it is a symbolic link";
      return false;
    }
    if (createOrEmpty(path)) return true;
    // Only a missing folder is worth another round, since the top of the loop makes it again. Any
    // other error ends the attempts at once.
    if (errno != ENOENT) break;
  }
  // The folder may have been made above just for this file, so a failed create must not leave it
  // behind empty.
  removeUnfinishedFolderIfEmpty(path);
  return false;
}

}  // namespace

std::string jobTypeName(int jobType) {
  switch (jobType) {
    case CJobManager::kJobTypeSearch:
      return "Database search";
    case CJobManager::kJobTypeAfterSearch:
      return "ExecAfterSearch";
    default:
      return "None";
  }
}

// m_current is an iterator into m_databases, and end() stands for no current database.
CJobManager::CJobManager(int jobNumber) : m_jobNumber(jobNumber), m_current(m_databases.end()) {}

CJobManager::~CJobManager() { m_databases.clear(); }

const kx_korvexoptions& CJobManager::options() const {
  return m_options != nullptr ? *m_options : sharedOptionsSection();
}

// Forgets the slots only; entries claimed in the control file keep their job number. m_current has
// to be reset with the map, or it would point at a destroyed element, and m_detached keeps the
// setters from writing until entries are claimed or found again.
void CJobManager::_clearDatabases() {
  m_databases.clear();
  m_current = m_databases.end();
  m_detached = true;
}

// The slots hold pointers into the previous control file, so they are dropped before the new one
// is taken.
void CJobManager::setControlFile(kx_controlfile* controlFile) {
  _clearDatabases();
  m_controlFile = controlFile;
}

// Sets the identity without creating a file or looking for entries. The setters return false
// afterwards until registerJob or attachToJob succeeds.
void CJobManager::setJob(std::uint64_t taskId, int jobNumber) {
  _clearDatabases();
  m_taskId = taskId;
  m_jobNumber = jobNumber;
  m_resultsFileName.clear();
  m_resultsFilePath.clear();
  m_finalResultsFilePath.clear();
}

bool CJobManager::createResultsFile(std::uint64_t taskId, const std::string& name, int jobNumber,
                                    bool writeAside) {
  // The earlier file's mark goes first, so a failed creation leaves no file held.
  m_resultsFileInUse.release();
  // Writing aside needs a final place to move to, so the wish counts only when a name is given.
  if (!_createResultsFile(taskId, name, jobNumber, writeAside && !name.empty())) return false;
  // Marked before any upload copy or temporary file is written beside it.
  m_resultsFileInUse.hold(m_resultsFilePath);
  return true;
}

// Takes the mark again at the current path, without the release that createResultsFile does first.
// After moveResultsIntoPlace that path is the final place.
void CJobManager::markReplacedResultsFile() {
  if (!m_resultsFilePath.empty()) m_resultsFileInUse.hold(m_resultsFilePath);
}

// Works in one of three ways. A given name is used directly or through an unfinished folder; a
// known job number fixes the path together with the day; otherwise new numbers are drawn until one
// yields a file that did not exist. On failure the members may already hold the new number and
// path, so callers must go by the result.
bool CJobManager::_createResultsFile(std::uint64_t taskId, const std::string& name, int jobNumber,
                                     bool writeAside) {
  _clearDatabases();
  m_jobNumber = jobNumber;
  m_taskId = taskId;
  m_finalResultsFilePath.clear();
  m_placeRefusal.clear();

  if (!name.empty()) {
    // Refused now, before any work (a job number taken, its unfinished
    // folder made), rather than when the finished search moves its file
    // there.
    if (writeAside) m_placeRefusal = refusalOfPlace(name);
    if (!m_placeRefusal.empty()) return false;
    if (m_jobNumber < 1) m_jobNumber = getNextJobNumber(false, m_options, m_lockRetry);
    if (m_jobNumber < 1) return false;
    m_resultsFileName = writeAside ? unfinishedResultsPath(name) : name;
    m_resultsFilePath = m_resultsFileName;
    // m_finalResultsFilePath stays empty here, which later makes moveResultsIntoPlace return true
    // without doing anything.
    if (!writeAside) return createOrEmpty(name);
    m_finalResultsFilePath = name;
    return createInUnfinishedFolder(m_resultsFilePath, m_placeRefusal);
  }

  // A task started on an earlier day keeps its files in that day's directory.
  const std::string day = taskId != 0 ? getDateString(taskId) : getDateDirectoryName();
  const std::string directory = options().getInterFileBasePath() + "/" + day;
  if (!fileExists(directory.c_str(), true)) {
    // Permissions are set only on a directory this call made. A failure is not returned here; it
    // surfaces when the file in it cannot be created.
    if (makeDirectory(directory.c_str())) {
      setFilePermissions(directory.c_str(), 1, 1, true, false);
      shareWithInstallationGroup(directory.c_str(), true);
    }
  }

  // With a number chosen by the caller, a file already at that path is emptied. The loop below, by
  // contrast, passes over existing files.
  if (m_jobNumber >= 1) {
    buildResultsFilePath(m_jobNumber, day, m_resultsFileName, m_resultsFilePath, m_options);
    return createOrEmpty(m_resultsFilePath);
  }

  int failures = 0;
  // Two separate limits: a number whose file already exists, seen by the check or by EEXIST, costs
  // an attempt but no failure. Other create errors count as failures too, so a directory that
  // cannot be written ends the loop sooner than a run of occupied numbers.
  for (int attempt = 0; attempt < kMaxCreateAttempts && failures < kMaxCreateFailures; ++attempt) {
    m_jobNumber = getNextJobNumber(false, m_options, m_lockRetry);
    if (m_jobNumber < 1) return false;
    buildResultsFilePath(m_jobNumber, day, m_resultsFileName, m_resultsFilePath, m_options);
    if (fileExists(m_resultsFilePath.c_str(), true)) continue;
    // Created exclusively: a file that appeared meanwhile belongs to
    // someone else and is never emptied.
    RecordFile file;
    if (file.createNew(m_resultsFilePath)) return file.close();
    if (errno != EEXIST) ++failures;
  }
  return false;
}

bool CJobManager::registerJob(const std::vector<std::string>& databaseNames, int subCluster,
                              const std::string& userName, const std::string& userEmail,
                              const std::string& userIdText, const std::string& title,
                              const std::string& searchType, int enzymeFlag, bool reportErrors) {
  // The value lives until this method returns, so it spans both the choice of copies and the
  // claiming of entries.
  const auto making = searchEndingGate().enter();
  _clearDatabases();
  if (!_selectDatabases(subCluster, userName, databaseNames, m_databases, reportErrors)) {
    return false;
  }
  // Job number 0 marks a free entry: a job without a number can claim none.
  if (m_jobNumber < 1) return false;
  // Text that does not start with a number becomes user id 0 rather than a failure; "17" gives 17.
  const int userId = static_cast<int>(std::atol(userIdText.c_str()));
  if (!_allocateJobEntries(subCluster, userName, userEmail, userId, title, searchType,
                           enzymeFlag)) {
    return false;
  }
  // The map is sorted by name, so the current database is the first in that order, not the first
  // in databaseNames.
  m_current = m_databases.begin();
  return true;
}

// The two names have their special meaning only in a monitor test run; otherwise a user who bears
// one of them gets the ordinary choice of copy.
bool CJobManager::isMonitorTestName(const std::string& userName) const {
  return m_monitorTestRun && (userName == kMonitorTestCopy0 || userName == kMonitorTestCopy1);
}

// Picks one of the two copies of each named database. It is all or nothing: the result is built
// aside and handed over only when every name has a copy, so a failure in the loop leaves chosen
// empty. The entry pointers stay null until _allocateJobEntries fills them. reportErrors governs
// only the case where neither copy is usable.
bool CJobManager::_selectDatabases(int subCluster, const std::string& userName,
                                   const std::vector<std::string>& names,
                                   std::map<std::string, DatabaseSlot>& chosen, bool reportErrors) {
  if (m_controlFile == nullptr) return false;
  chosen.clear();
  std::map<std::string, DatabaseSlot> result;
  // subCluster indexes the switch and status arrays below, so it has to be in range before any
  // copy is read.
  const bool subClusterValid = subCluster >= 0 && subCluster < kControlSubClusters;
  for (const std::string& name : names) {
    // A free record ahead of the database must not hide it.
    const int index = m_controlFile->findDatabase(name, false);
    if (index < 0 || index >= m_controlFile->getRecordCount() || !subClusterValid) {
      errorReporter().report(kDatabaseUnavailable, m_jobNumber, __LINE__, __FILE__, name);
      return false;
    }
    CONTROL_FILE_DB* copy0 = m_controlFile->getDatabaseCopy(index, 0);
    CONTROL_FILE_DB* copy1 = m_controlFile->getDatabaseCopy(index, 1);
    CONTROL_FILE_DB* pick = nullptr;
    // A monitor test must reach the copy it names, whatever the switch words and status say.
    if (isMonitorTestName(userName)) {
      pick = userName == kMonitorTestCopy0 ? copy0 : copy1;
    } else {
      // When the switch words differ as 0 and 1, the copy with 0 is taken and its status is not
      // consulted. Any other pair leaves it to the status, copy 0 first: with words 1 and 1 and
      // only copy 1 available, copy 1 is picked. If neither is available, pick stays null and the
      // whole selection fails.
      const std::int32_t w0 = loadShared(copy0->switchWord[subCluster]);
      const std::int32_t w1 = loadShared(copy1->switchWord[subCluster]);
      if (w0 == 0 && w1 == 1) {
        pick = copy0;
      } else if (w0 == 1 && w1 == 0) {
        pick = copy1;
      } else if (loadShared(copy0->status[subCluster]) == kCopyAvailable) {
        pick = copy0;
      } else if (loadShared(copy1->status[subCluster]) == kCopyAvailable) {
        pick = copy1;
      }
    }
    if (pick == nullptr) {
      if (reportErrors) {
        errorReporter().report(kDatabaseUnavailable, m_jobNumber, __LINE__, __FILE__, name);
      }
      return false;
    }
    // A name listed twice ends in one slot, so the job claims a single entry for it.
    result[name] = DatabaseSlot{pick, nullptr};
  }
  chosen = std::move(result);
  return true;
}

// Finds an entry to claim but writes nothing. A free one wins at once; otherwise a finished one is
// reused, GET entries before others and the earliest end within each kind. With a non-GET entry
// ended at 500 and GET entries ended at 900 and 700, the one ended at 700 is chosen. Null means
// that all entries are in use.
CONTROL_FILE_JOB* CJobManager::chooseEntry(CONTROL_FILE_DB& copy) {
  CONTROL_FILE_JOB* best = nullptr;
  bool bestIsGet = false;
  std::int32_t bestEnd = 0;
  for (CONTROL_FILE_JOB& entry : copy.jobs) {
    if (loadShared(entry.jobNumber) == 0) return &entry;
    const std::int32_t end = loadShared(entry.endTime);
    // End time 0: in use. A negative end time is no finished job.
    if (end <= 0) continue;
    const bool isGet = fieldText(entry.searchType) == "GET";
    const bool better =
        best == nullptr || (isGet && !bestIsGet) || (isGet == bestIsGet && end < bestEnd);
    if (better) {
      best = &entry;
      bestIsGet = isGet;
      bestEnd = end;
    }
  }
  return best;
}

// Claims one entry in each selected copy, or none at all. The limit check, the claims and the
// filling of the entries share one hold of the lock, so two processes cannot both pass the limit
// on the same count.
bool CJobManager::_allocateJobEntries(int subCluster, const std::string& userName,
                                      const std::string& userEmail, int userId,
                                      const std::string& title, const std::string& searchType,
                                      int enzymeFlag) {
  auto lock = std::make_unique<CKorvexJobIdFile>(options().getKorvexJobIdFile(), m_lockRetry);
  // Without the lock another engine process could take the same entries.
  if (!lock->isLocked()) return false;
  if (const LimitRefusal refusal = runningLimitReached(); refusal.message != 0) {
    // Dropped before the message goes out, so other processes do not wait for the reporting.
    lock.reset();
    refuse(refusal);
    return false;
  }

  std::vector<CONTROL_FILE_JOB*> taken;
  bool allTaken = true;
  for (auto& [name, slot] : m_databases) {
    CONTROL_FILE_JOB* entry = nullptr;
    for (;;) {
      entry = chooseEntry(*slot.copy);
      if (entry == nullptr || loadShared(entry->jobNumber) == 0) break;
      // The monitor service does not take our lock: a finished entry it
      // reused meanwhile is no longer free, so look again.
      if (loadShared(entry->endTime) > 0) break;
    }
    if (entry == nullptr) {
      allTaken = false;
      break;
    }
    // The end time is cleared before the number is set. In the other order a reader could briefly
    // see this job with the old end time and take it for finished and its entry for reusable.
    storeShared(entry->endTime, 0);
    storeShared(entry->jobNumber, static_cast<std::int32_t>(m_jobNumber));
    slot.entry = entry;
    taken.push_back(entry);
  }

  if (!allTaken) {
    // Number 0 frees the entries. A finished job that one of them held before is not brought back.
    for (CONTROL_FILE_JOB* entry : taken) storeShared(entry->jobNumber, 0);
    for (auto& [name, slot] : m_databases) slot.entry = nullptr;
    lock.reset();
    errorReporter().report(kTooManySearches, kNoJobNumber, __LINE__, __FILE__);
    return false;
  }
  // Running, with its client, before the lock goes: the next claim counts
  // this one.
  for (CONTROL_FILE_JOB* entry : taken) {
    initJobEntry(*entry, searchType, enzymeFlag, userId, userName, userEmail, title, subCluster);
  }
  lock.reset();
  // From here on forEachOwnedEntry lets the setters write.
  m_detached = false;
  return true;
}

// Must run under the lock and before this job claims entries, so that it does not count itself. A
// limit of 0 or less is off. With m_maxRunning at 4, three running jobs let this one in and four
// refuse it. The overall limit is tested first, and without REMOTE_ADDR the limit per client does
// not apply.
CJobManager::LimitRefusal CJobManager::runningLimitReached() const {
  LimitRefusal refusal;
  if (m_controlFile == nullptr) return refusal;
  if (m_maxRunning > 0 && m_controlFile->countRunningJobs(nullptr, -1) >= m_maxRunning) {
    refusal.message = kTooManySearches;
    return refusal;
  }
  const char* client = kx_getenv("REMOTE_ADDR");
  if (m_maxPerClient > 0 && client != nullptr &&
      m_controlFile->countRunningJobs(client, -1) >= m_maxPerClient) {
    refusal.message = kOverSearchesPerClient;
    refusal.mostCompletePercent = m_controlFile->getMostCompletePercent(client, -1);
  }
  return refusal;
}

void CJobManager::refuse(const LimitRefusal& refusal) const {
  if (refusal.message == kOverSearchesPerClient) {
    errorReporter().report(kOverSearchesPerClient, m_jobNumber, __LINE__, __FILE__, m_maxPerClient,
                           refusal.mostCompletePercent);
  } else {
    errorReporter().report(kTooManySearches, kNoJobNumber, __LINE__, __FILE__);
  }
}

// Overwrites what an earlier job left in a reused entry. The job number and end time are not
// touched, as _allocateJobEntries has set them before.
void CJobManager::initJobEntry(CONTROL_FILE_JOB& entry, const std::string& searchType,
                               int enzymeFlag, int userId, const std::string& userName,
                               const std::string& userEmail, const std::string& title,
                               int subCluster) {
  entry.completionCode = 0;
  storeShared(entry.startTime, nowSeconds());
  storeShared(entry.processId, static_cast<std::int32_t>(kx_getpid()));
  storeShared(entry.priority, 0);
  storeShared(entry.priority2, 0);
  // Only the first three characters are kept, and chooseEntry later compares them with GET.
  setFieldText(entry.searchType, searchType.substr(0, 3));
  storeShared(entry.taskId, m_taskId);
  storeShared(entry.enzymeFlag, static_cast<std::int32_t>(enzymeFlag));
  storeShared(entry.userId, static_cast<std::int32_t>(userId));
  const char* address = kx_getenv("REMOTE_ADDR");
  setFieldText(entry.clientAddress, keyPrefix(address));
  storeShared(entry.inputSeconds, 0);
  storeShared(entry.waitingSeconds, 0);
  storeShared(entry.progress, 0u);
  storeShared(entry.controlCommand, 0);
  storeShared(entry.userCpuMs, 0);
  storeShared(entry.kernelCpuMs, 0);
  storeShared(entry.elapsedMs, 0);
  setFieldText(entry.userName, userName);
  setFieldText(entry.userEmail, userEmail);
  setFieldText(entry.title, title);
  // For a search written aside this is the working path; moveResultsIntoPlace replaces it with the
  // final one. The results file must therefore be named before registerJob.
  setFieldText(entry.resultsFile, m_resultsFilePath);
  storeShared(entry.resultsMoving, std::uint8_t{0});
  storeShared(entry.subCluster, static_cast<std::int32_t>(subCluster));
  storeShared(entry.state, static_cast<std::int32_t>(kEntryRunning));
  storeShared(entry.acknowledged, 0);
  storeShared(entry.shortfalls, 0u);
  storeShared(entry.endMessage, 0);
  storeShared(entry.endError, std::uint8_t{0});
}

bool CJobManager::attachToJob(std::uint64_t taskId) {
  _clearDatabases();
  m_taskId = taskId;
  // Number 0 matches any job number, so the task id alone selects the entries; _findJobEntries
  // then fills in the number.
  m_jobNumber = 0;
  m_resultsFileName.clear();
  m_resultsFilePath.clear();
  m_finalResultsFilePath.clear();
  if (!_findJobEntries()) return false;
  m_current = m_databases.begin();
  return true;
}

// Looks for entries by task id and job number, where 0 in either matches anything. Each record
// gives at most one entry, from copy 0 if it has a match and otherwise from copy 1. Finished
// entries match too, since the end time is not examined. When nothing is found, m_databases stays
// as it was.
bool CJobManager::_findJobEntries() {
  if (m_controlFile == nullptr) return false;
  std::map<std::string, DatabaseSlot> found;
  for (int d = 0; d < m_controlFile->getRecordCount(); ++d) {
    bool matched = false;
    for (int copyIndex = 0; copyIndex < 2 && !matched; ++copyIndex) {
      CONTROL_FILE_DB* copy = m_controlFile->getDatabaseCopy(d, copyIndex);
      for (CONTROL_FILE_JOB& entry : copy->jobs) {
        const std::int32_t jobNumber = loadShared(entry.jobNumber);
        if (jobNumber == 0) continue;
        if (m_jobNumber != 0 && jobNumber != m_jobNumber) continue;
        if (m_taskId != 0 && loadShared(entry.taskId) != m_taskId) continue;
        found.emplace(fieldText(copy->name), DatabaseSlot{copy, &entry});
        matched = true;
        break;
      }
    }
  }
  if (found.empty()) return false;
  m_databases = std::move(found);
  const CONTROL_FILE_JOB* first = m_databases.begin()->second.entry;
  // Whichever of the two was 0 is learnt from the first entry. forEachOwnedEntry compares against
  // this number, so it must be real before the setters may write.
  m_taskId = loadShared(first->taskId);
  m_jobNumber = loadShared(first->jobNumber);
  m_detached = false;
  return true;
}

// An unknown name leaves no current database, and getDatabaseEntry then returns null for an empty
// name.
void CJobManager::setCurrentDatabase(const std::string& name) {
  m_current = m_databases.find(name);
}

CONTROL_FILE_DB* CJobManager::getDatabaseEntry(const std::string& name) const {
  if (name.empty()) return m_current == m_databases.end() ? nullptr : m_current->second.copy;
  const auto found = m_databases.find(name);
  return found == m_databases.end() ? nullptr : found->second.copy;
}

// One entry can speak for the job because the setters write the same values to each of them. It is
// null when nothing is selected or the slot has no entry yet. The getters built on it follow the
// pointer without comparing the job number.
const CONTROL_FILE_JOB* CJobManager::firstEntry() const {
  return m_databases.empty() ? nullptr : m_databases.begin()->second.entry;
}

std::string CJobManager::getEntryText() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  return entry == nullptr ? std::string() : fieldText(entry->resultsFile);
}

int CJobManager::getEntryState() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  return entry == nullptr ? 0 : loadShared(entry->state);
}

int CJobManager::getEntryPriority() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  return entry == nullptr ? 0 : loadShared(entry->priority);
}

int CJobManager::getEntryControlCommand() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  return entry == nullptr ? 0 : loadShared(entry->controlCommand);
}

// Gives the address of the live shared word, not a copy, so a caller can watch for commands. The
// pointer must not outlive the control file it points into.
const std::int32_t* CJobManager::entryControlWord() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  return entry == nullptr ? nullptr : &entry->controlCommand;
}

int CJobManager::getEntryUserId() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  return entry == nullptr ? 0 : loadShared(entry->userId);
}

int CJobManager::getPercentComplete() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  return entry == nullptr ? 0 : getEntryPercent(entry);
}

int CJobManager::getProgramNumber() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  if (entry == nullptr) return 0;
  int b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  // The bytes come back in the order setProgress packs them: percent, job type, program number, 0.
  unpackBytes(loadShared(entry->progress), &b0, &b1, &b2, &b3);
  return b2;
}

std::string CJobManager::getJobType() const {
  const CONTROL_FILE_JOB* entry = firstEntry();
  if (entry == nullptr) return jobTypeName(0);
  int b0 = 0, b1 = 0, b2 = 0, b3 = 0;
  unpackBytes(loadShared(entry->progress), &b0, &b1, &b2, &b3);
  return jobTypeName(b1);
}

int CJobManager::getEntryValue(EntryValue value) const {
  switch (value) {
    case EntryValue::kUserId:
      return getEntryUserId();
    case EntryValue::kPriority:
      return getEntryPriority();
    case EntryValue::kControlCommand:
      return getEntryControlCommand();
    case EntryValue::kState:
      return getEntryState();
  }
  // Reached only by a value outside the enumeration. Leaving out a default case lets the compiler
  // warn when a new enumerator is not handled.
  return 0;
}

// Calls write on each claimed entry that still bears this job's number. The first one that does
// not detaches the object: if the second of three entries now belongs to another job, the first
// has been written, the other two are left alone and the result is false. When write itself
// returns false the loop ends early, but the result is still true.
template <typename Write>
bool CJobManager::forEachOwnedEntry(Write write) {
  if (m_detached) return false;
  for (auto& [name, slot] : m_databases) {
    if (m_detached) return false;
    if (slot.entry == nullptr || loadShared(slot.entry->jobNumber) != m_jobNumber) {
      m_detached = true;
      return false;
    }
    if (!write(*slot.entry)) break;
  }
  return true;
}

bool CJobManager::setProgress(int percent, int jobType, int programNumber) {
  // One word holds all three values, so a reader never sees a new percent beside an old program
  // number. setProgress(40, 1, 7) reads back as percent 40, job type 1 and program 7.
  const std::uint32_t word = packBytes(percent, jobType, programNumber, 0);
  return forEachOwnedEntry([word](CONTROL_FILE_JOB& entry) {
    storeShared(entry.progress, word);
    return true;
  });
}

bool CJobManager::setPriority(int priority) {
  return forEachOwnedEntry([priority](CONTROL_FILE_JOB& entry) {
    // Nothing to do when both words already hold the value; false ends the loop and setPriority
    // still returns true. Only priority is stored here, so while priority2 differs the store is
    // repeated on each call.
    if (loadShared(entry.priority) == priority && loadShared(entry.priority2) == priority) {
      return false;
    }
    storeShared(entry.priority, static_cast<std::int32_t>(priority));
    return true;
  });
}

bool CJobManager::setControlCommand(int command) {
  return forEachOwnedEntry([command](CONTROL_FILE_JOB& entry) {
    storeShared(entry.controlCommand, static_cast<std::int32_t>(command));
    return true;
  });
}

// The check comes with a write: acknowledged, set to 0 by initJobEntry, becomes 1 in the entries
// still owned.
bool CJobManager::checkEntriesOwned() {
  return forEachOwnedEntry([](CONTROL_FILE_JOB& entry) {
    storeShared(entry.acknowledged, 1);
    return true;
  });
}

bool CJobManager::finishJob(int inputSeconds, int waitingSeconds, unsigned char completionCode,
                            CpuTimes* times) {
  CpuTimes local;
  CpuTimes& record = times != nullptr ? *times : local;
  // Measured once before the loop, so each entry gets the same figures, and a caller that passes
  // times receives them too.
  getProcessCpuTimes(record);
  const bool owned = forEachOwnedEntry([&](CONTROL_FILE_JOB& entry) {
    // The bare 100 fills only the lowest byte of the progress word and clears the bytes above it.
    storeShared(entry.progress, static_cast<std::uint32_t>(kFinishedPercent));
    storeShared(entry.inputSeconds, static_cast<std::int32_t>(inputSeconds));
    storeShared(entry.waitingSeconds, static_cast<std::int32_t>(waitingSeconds));
    storeShared(entry.userCpuMs, record.userMs);
    storeShared(entry.kernelCpuMs, record.kernelMs);
    storeShared(entry.elapsedMs, record.elapsedMs);
    entry.completionCode = completionCode;
    storeShared(entry.state, static_cast<std::int32_t>(kEntryFinished));
    // Last: an end time tells readers the entry is finished and reusable.
    storeShared(entry.endTime, nowSeconds());
    return true;
  });
  // Even after success: with an end time set, another process may reuse the entries, and later
  // setters must not write into its job.
  m_detached = true;
  return owned;
}

// Moves a search written aside to its final place, together with its marker. It returns true at
// once when there is no final place, which is also the case on a second call after a success. The
// result tells about the file only, not whether the entries were still owned.
bool CJobManager::moveResultsIntoPlace(std::string& errorText) {
  if (m_finalResultsFilePath.empty()) return true;
  // The working path is copied because m_resultsFilePath is overwritten below. place only refers
  // to m_finalResultsFilePath, so it must not be used after that member is cleared.
  const std::string working = m_resultsFilePath;
  const std::string& place = m_finalResultsFilePath;
  // The place may have changed since the search began.
  if (const std::string refusal = refusalOfPlace(place); !refusal.empty()) {
    errorText += " (" + place + ": " + refusal + ")";
    return false;
  }
  // Said before the file moves: the process may be killed at any moment
  // of the move, and whoever releases its entries then finds the file at
  // its place and keeps it (ended_jobs.h).
  markResultsMoving(true);
  if (!kx_filesystem::moveFile(working, place, errorText)) {
    // The file has not reached its place and the entry still names the working path, so the
    // announcement is withdrawn.
    markResultsMoving(false);
    return false;
  }
  // The marker follows its file; without one, an old marker would declare
  // the new file complete.
  std::string ignored;
  if (!kx_filesystem::moveFile(working + ".flg", place + ".flg", ignored)) {
    std::remove((place + ".flg").c_str());
  }
  // The upload's copy has served: the clean-up, which finds a search's
  // copy through its results file, would no longer find the file.
  std::remove((working + ".inp").c_str());
  removeUnfinishedFolderIfEmpty(working);
  m_resultsFileName = place;
  m_resultsFilePath = place;
  m_finalResultsFilePath.clear();
  // Until this store the entry still names the working path; the mark set before the move covers
  // that gap.
  forEachOwnedEntry([this](CONTROL_FILE_JOB& entry) {
    setFieldText(entry.resultsFile, m_resultsFilePath);
    return true;
  });
  return true;
}

void CJobManager::markResultsMoving(bool moving) {
  const std::uint8_t value = moving ? 1 : 0;
  forEachOwnedEntry([value](CONTROL_FILE_JOB& entry) {
    storeShared(entry.resultsMoving, value);
    return true;
  });
}

bool CJobManager::setShortfalls(std::uint32_t shortfalls) {
  return forEachOwnedEntry([shortfalls](CONTROL_FILE_JOB& entry) {
    storeShared(entry.shortfalls, shortfalls);
    return true;
  });
}

// Records an abnormal end. Unlike finishJob it leaves the progress word alone, so the percent
// reached stays readable.
bool CJobManager::abortJob(unsigned char completionCode, int endMessage, int endError) {
  CpuTimes times;
  getProcessCpuTimes(times);
  const bool owned = forEachOwnedEntry([&](CONTROL_FILE_JOB& entry) {
    // An entry that already has an end keeps its state and figures; true lets the loop go on to
    // the next one.
    if (loadShared(entry.endTime) > 0) return true;
    storeShared(entry.inputSeconds, 0);
    storeShared(entry.waitingSeconds, 0);
    storeShared(entry.userCpuMs, times.userMs);
    storeShared(entry.kernelCpuMs, times.kernelMs);
    storeShared(entry.elapsedMs, times.elapsedMs);
    entry.completionCode = completionCode;
    // The field is one byte wide: 200 is stored as it is, while 300 or -1 becomes 0 instead of
    // being cut to some other number.
    storeShared(entry.endError, endError > 0 && endError <= 255
                                    ? static_cast<std::uint8_t>(endError)
                                    : std::uint8_t{0});
    storeShared(entry.endMessage, static_cast<std::int32_t>(endMessage));
    storeShared(entry.state, static_cast<std::int32_t>(kEntryAborted));
    // Written last, as in finishJob, so that an entry seen as ended already has its message and
    // state.
    storeShared(entry.endTime, nowSeconds());
    return true;
  });
  m_detached = true;
  return owned;
}

// Finds a usable copy of a reference database without claiming an entry in it. Each failure is
// reported here and gives null. A null session skips the permission check, and without an entry of
// its own the job looks in sub-cluster 0.
CONTROL_FILE_DB* CJobManager::selectReferenceFasta(const std::string& fastaName,
                                                   const std::string& libraryName,
                                                   kx_session* session, bool checkType) {
  const CONTROL_FILE_JOB* first = firstEntry();
  const int subCluster = first != nullptr ? loadShared(first->subCluster) : 0;
  std::map<std::string, DatabaseSlot> reference;
  // Errors are kept quiet because the messages at the end also name the library. The local map may
  // go away on return, since the copy it points to lives in the control file.
  if (_selectDatabases(subCluster, std::string(), {fastaName}, reference, false)) {
    CONTROL_FILE_DB* copy = reference.begin()->second.copy;
    if (session != nullptr && !session->isDatabasePermitted(fastaName)) {
      std::string user;
      session->getValue(kx_session::kUserName, user);
      errorReporter().report(kReferenceNotPermitted, m_jobNumber, __LINE__, __FILE__, libraryName,
                             fastaName, user);
      return nullptr;
    }
    const std::int32_t type = loadShared(copy->databaseType);
    if (checkType && type != kDatabaseAminoAcid) {
      errorReporter().report(kReferenceWrongType, m_jobNumber, __LINE__, __FILE__, libraryName,
                             fastaName, std::string(databaseTypeText(type)));
      return nullptr;
    }
    return copy;
  }
  const std::string user = first != nullptr ? fieldText(first->userName) : std::string();
  // The monitor test gets its own message number for the same condition.
  if (isMonitorTestName(user)) {
    errorReporter().report(kReferenceNotOnlineWarning, m_jobNumber, __LINE__, __FILE__, libraryName,
                           fastaName);
  } else {
    errorReporter().report(kReferenceNotOnline, m_jobNumber, __LINE__, __FILE__, libraryName,
                           fastaName);
  }
  return nullptr;
}

}  // namespace tessolin
