#include "tessolin/jobs/ended_jobs.h"

#include <ctime>
#include <filesystem>
#include <string>
#include <system_error>

#include "tessolin/io/search_files.h"

namespace tessolin {
namespace {

std::filesystem::path comparablePath(const std::string& path) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, error);
  return error ? std::filesystem::path(path).lexically_normal() : canonical;
}

}  // namespace

std::vector<CONTROL_FILE_JOB> releaseEndedEntries(
    kx_controlfile& controlFile, const std::function<bool(const CONTROL_FILE_JOB&)>& ended) {
  std::vector<CONTROL_FILE_JOB> released;
  const std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
  for (int record = 0; record < controlFile.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      for (CONTROL_FILE_JOB& entry : controlFile.getDatabaseCopy(record, copy)->jobs) {
        if (!isRunningEntry(entry) || !ended(entry)) continue;
        released.push_back(entry);
        storeShared(entry.endMessage, kEndedWithoutFinishing);
        // The state before the end time: an entry with an end time may be
        // claimed again at once.
        storeShared(entry.state, kEntryAborted);
        storeShared(entry.endTime, now);
        removeAbandonedSearchFiles(fieldText(entry.resultsFile), false, 0);
      }
    }
  }
  return released;
}

bool finishedEntryNames(const kx_controlfile& controlFile, const std::string& resultsFile) {
  const std::filesystem::path wanted = comparablePath(resultsFile);
  for (int record = 0; record < controlFile.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      const CONTROL_FILE_DB* database = controlFile.getDatabaseCopy(record, copy);
      if (database == nullptr) continue;
      for (const CONTROL_FILE_JOB& entry : database->jobs) {
        if (loadShared(entry.jobNumber) == 0 || !isFinishedState(loadShared(entry.state))) continue;
        const std::string named = fieldText(entry.resultsFile);
        if (!named.empty() && comparablePath(named) == wanted) return true;
      }
    }
  }
  return false;
}

}  // namespace tessolin
