#include "tessolin/jobs/ended_jobs.h"

#include <ctime>
#include <filesystem>
#include <set>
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

bool isRegularFile(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error));
}

// Where the finished results of a search killed while moving them into the
// place "-f" named now lie: that place, once the file written aside has
// left its unfinished folder (the rename is the move's one step) or once
// the entry names the place itself. "" when the move had not begun, or
// began and the file is still aside: the place then holds what it held.
std::string movedResultsPlace(const std::string& named) {
  const std::string place = placeOfUnfinishedResults(named);
  if (place.empty()) return isRegularFile(named) ? named : std::string();
  std::error_code error;
  const bool gone =
      std::filesystem::symlink_status(named, error).type() == std::filesystem::file_type::not_found;
  return gone && isRegularFile(place) ? place : std::string();
}

// Completes what the killed process had left of the move (its marker, its
// upload's copy, the folder the file was written in) and marks the entry
// finished, naming the place, as the process itself would have.
void finishMovedEntry(CONTROL_FILE_JOB& entry, const std::string& place, std::int32_t now) {
  const std::string aside = fieldText(entry.resultsFile);
  if (aside != place) {
    std::error_code ignored;
    if (isRegularFile(aside + ".flg")) {
      std::filesystem::rename(aside + ".flg", place + ".flg", ignored);
    }
    std::filesystem::remove(aside + ".inp", ignored);
    removeUnfinishedFolderIfEmpty(aside);
    setFieldText(entry.resultsFile, place);
  }
  storeShared(entry.progress, 100u);
  entry.completionCode = 1;
  storeShared(entry.state, kEntryFinished);
  storeShared(entry.endTime, now);
}

// The entry's results file; "" for a name that fills the field, which may
// have been cut: no file is kept or removed by what may be another's name.
std::string wholeResultsName(const CONTROL_FILE_JOB& entry) {
  std::string named = fieldText(entry.resultsFile);
  return named.size() + 1 >= sizeof entry.resultsFile ? std::string() : named;
}

void releaseUnfinishedEntry(CONTROL_FILE_JOB& entry, std::int32_t now) {
  storeShared(entry.endMessage, kEndedWithoutFinishing);
  storeShared(entry.endError, std::uint8_t{0});
  // The state before the end time: an entry with an end time may be
  // claimed again at once.
  storeShared(entry.state, kEntryAborted);
  storeShared(entry.endTime, now);
  const std::string named = wholeResultsName(entry);
  if (!named.empty()) removeAbandonedSearchFiles(named, false, 0);
}

// Whether an entry in use with a state that state accepts names
// resultsFile, in either copy of any record.
template <typename StateTest>
bool someEntryNames(const kx_controlfile& controlFile, const std::string& resultsFile,
                    StateTest stateTest) {
  const std::filesystem::path wanted = comparablePath(resultsFile);
  for (int record = 0; record < controlFile.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      const CONTROL_FILE_DB* database = controlFile.getDatabaseCopy(record, copy);
      if (database == nullptr) continue;
      for (const CONTROL_FILE_JOB& entry : database->jobs) {
        if (loadShared(entry.jobNumber) == 0 || !stateTest(entry)) continue;
        const std::string named = fieldText(entry.resultsFile);
        if (!named.empty() && comparablePath(named) == wanted) return true;
      }
    }
  }
  return false;
}

}  // namespace

std::vector<CONTROL_FILE_JOB> releaseEndedEntries(
    kx_controlfile& controlFile, const std::function<bool(const CONTROL_FILE_JOB&)>& ended) {
  std::vector<CONTROL_FILE_JOB*> endedEntries;
  for (int record = 0; record < controlFile.getRecordCount(); ++record) {
    for (int copy = 0; copy < 2; ++copy) {
      for (CONTROL_FILE_JOB& entry : controlFile.getDatabaseCopy(record, copy)->jobs) {
        if (isRunningEntry(entry) && ended(entry)) endedEntries.push_back(&entry);
      }
    }
  }
  // Every entry of a search names its file, and the files are read before
  // any entry's are touched: one entry's clean-up must not make the file
  // of another look moved.
  std::set<std::int32_t> movedJobs;
  std::vector<std::string> places;
  for (const CONTROL_FILE_JOB* entry : endedEntries) {
    std::string place;
    const std::string named = wholeResultsName(*entry);
    if (loadShared(entry->resultsMoving) != 0 && !named.empty()) {
      place = movedResultsPlace(named);
      if (!place.empty()) movedJobs.insert(loadShared(entry->jobNumber));
    }
    places.push_back(place);
  }
  std::vector<CONTROL_FILE_JOB> released;
  const std::int32_t now = static_cast<std::int32_t>(std::time(nullptr));
  for (std::size_t i = 0; i < endedEntries.size(); ++i) {
    CONTROL_FILE_JOB& entry = *endedEntries[i];
    const bool moved = movedJobs.contains(loadShared(entry.jobNumber));
    std::string place = places[i];
    // An entry the move had not yet reached names the file's old name.
    if (moved && place.empty()) place = placeOfUnfinishedResults(wholeResultsName(entry));
    if (moved && !place.empty()) {
      finishMovedEntry(entry, place, now);
    } else {
      releaseUnfinishedEntry(entry, now);
    }
    released.push_back(entry);
  }
  return released;
}

bool finishedEntryNames(const kx_controlfile& controlFile, const std::string& resultsFile) {
  return someEntryNames(controlFile, resultsFile, [](const CONTROL_FILE_JOB& entry) {
    return isFinishedState(loadShared(entry.state));
  });
}

bool runningEntryNames(const kx_controlfile& controlFile, const std::string& resultsFile) {
  return someEntryNames(controlFile, resultsFile,
                        [](const CONTROL_FILE_JOB& entry) { return isRunningEntry(entry); });
}

}  // namespace tessolin
