#include "tessolin/jobs/ended_jobs.h"

#include <ctime>
#include <string>

#include "tessolin/io/search_files.h"

namespace tessolin {

std::vector<CONTROL_FILE_JOB> releaseEndedEntries(
    kx_controlfile& controlFile, const std::function<bool(const CONTROL_FILE_JOB&)>& ended) {
  std::vector<CONTROL_FILE_JOB> released;
  const std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
  for (int record = 0; record < controlFile.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      for (CONTROL_FILE_JOB& entry : controlFile.getDatabaseCopy(record, copy)->jobs) {
        if (!isRunningEntry(entry) || !ended(entry)) continue;
        released.push_back(entry);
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

}  // namespace tessolin
