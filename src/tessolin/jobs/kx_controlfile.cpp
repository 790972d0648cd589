/*
 * Maps the control file and works on its records in place. open turns the file's size into a
 * record count, and getDatabaseCopy turns a record and copy number into an address that the
 * lookups and counts go through. Those addresses point into the mapping, so they must not be used
 * after close or another open. The two running-search figures share one filtered walk,
 * forEachRunningEntry, and differ only in what they gather. A failed open throws
 * CControlFileError, which reportControlFileError turns into a message.
 */
#include "tessolin/jobs/kx_controlfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "platform/regular_file.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr std::size_t kClientKeyLength = 19;

bool isRunningState(std::int32_t state) {
  return state == kEntryQueued || state == kEntryRunning || state == kEntryRunningAlt1 ||
         state == kEntryRunningAlt2;
}

}  // namespace

std::string fieldText(const char* field, std::size_t width) {
  // Stops at the NUL: a short C text given here may end before width.
  std::size_t length = 0;
  while (length < width && field[length] != '\0') ++length;
  return std::string(field, length);
}

void setFieldText(char* field, std::size_t width, const std::string& text) {
  // A width of 0 has no room even for the NUL, and width - 1 would wrap round to a huge length.
  if (width == 0) return;
  // One byte is kept for the NUL: a 120-character name put into the 100-byte resultsFile keeps 99
  // characters, with the NUL at index 99.
  const std::size_t length = std::min(text.size(), width - 1);
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// 19 characters and a NUL fill the 20-byte clientAddress field. A longer address has to be cut the
// same way before it is compared, or it would never equal the stored text.
std::string keyPrefix(const char* text) {
  if (text == nullptr) return std::string();
  return fieldText(text, kClientKeyLength);
}

int getEntryPercent(const CONTROL_FILE_JOB* entry) {
  // The mask drops the job type and program number in the higher bytes: a progress word of 0x0132
  // gives 0x32, which is 50 percent.
  return static_cast<int>(loadShared(entry->progress) & 0xFFu);
}

bool isRunningEntry(const CONTROL_FILE_JOB& entry) {
  // The state alone is not enough: kEntryQueued is 0, which a zeroed entry also holds, so a start
  // time above 0 is required. An end time above 0 rules an entry out whatever its state says.
  return loadShared(entry.startTime) > 0 && loadShared(entry.endTime) <= 0 &&
         isRunningState(loadShared(entry.state)) && fieldText(entry.searchType) != "GET";
}

bool isFinishedState(std::int32_t state) {
  constexpr std::int32_t kLastFinishedState = 7;
  // The range takes in 3 to 7, which have no enumerator, and stops just before kEntryAborted.
  return state >= kEntryFinished && state <= kLastFinishedState;
}

std::string CControlFileError::reason() const {
  return korvex::platform::openFailureReason(systemError);
}

std::string CControlFileError::cause() const {
  // open throws kMonitorNotRunning without an errno, even when the system said ENOENT, so 0 here
  // covers both a missing and an empty file.
  if (systemError == 0) {
    return "it is missing or empty: the monitor service makes it when it starts";
  }
  return "it cannot be opened for " + (access.empty() ? std::string("reading") : access) + ": " +
         reason();
}

std::string reportControlFileError(const CControlFileError& failure, int job, int subCluster) {
  CErrorReporter& reporter = errorReporter();
  const char* source = failure.sourceFile.c_str();
  // The arguments after source depend on the message number, so a new number that needs more than
  // the path needs its own branch here.
  if (failure.messageNumber == kx_controlfile::kMonitorNotRunning) {
    return reporter.reportUnchecked(failure.messageNumber, job, failure.line, source, subCluster);
  }
  if (failure.messageNumber == kx_controlfile::kCannotOpen) {
    return reporter.reportUnchecked(failure.messageNumber, job, failure.line, source,
                                    failure.detail, failure.access, failure.reason());
  }
  return reporter.reportUnchecked(failure.messageNumber, job, failure.line, source,
                                  failure.detail);
}

kx_controlfile::~kx_controlfile() { close(); }

void kx_controlfile::open(const kx_korvexoptions* options, bool readOnly, bool reportErrors) {
  // Closing first means that an open which throws leaves the object closed, with no records and an
  // empty path, and not still on the previous file.
  close();
  const kx_korvexoptions& source = options != nullptr ? *options : sharedOptionsSection();
  const std::string path = source.getKorvexControlFile();
  const std::int64_t maxMemory = source.getVmemory();

  // The engine never makes the file: only the monitor service does, so a
  // missing file means the service is not running.
  int errorNumber = 0;
  if (m_mapping.open(path.c_str(), readOnly, &errorNumber, 0, maxMemory, 0, reportErrors)) {
    const std::int64_t size = m_mapping.getFileSize();
    m_base = static_cast<unsigned char*>(m_mapping.getPointer(0, size));
    // The division drops an incomplete record at the end: with 95472 bytes to a record, a file of
    // 200000 bytes gives 2 records and the last 9056 bytes are not reached.
    m_recordCount = static_cast<int>(size / kControlRecordSize);
  }
  // Testing the address covers both a mapping that failed to open and one that opened but gave no
  // pointer.
  if (m_base == nullptr) {
    // Missing or empty: the service has not made it. Anything else (most
    // often a file this user may not open) is said as it is, for 327 would
    // send the administrator to a monitor that runs.
    const int systemError = m_mapping.lastSystemError();
    // The errno has been saved above, so closing the mapping cannot affect the choice of message
    // below.
    m_mapping.close();
    m_recordCount = 0;
    if (systemError == 0 || systemError == ENOENT) {
      throw CControlFileError(kMonitorNotRunning, __LINE__, __FILE__, path, false);
    }
    throw CControlFileError(kCannotOpen, __LINE__, __FILE__, path, false, systemError,
                            readOnly ? "reading" : "reading and writing");
  }
  m_path = path;
  m_maxMemory = maxMemory;
  m_openState = kOpen;
}

// Also runs on an object that was never opened, because open and the destructor call it without a
// check.
void kx_controlfile::close() {
  m_mapping.close();
  m_path.clear();
  m_recordCount = 0;
  m_maxMemory = 0;
  m_base = nullptr;
  m_openState = kClosed;
}

int kx_controlfile::findDatabase(const std::string& name, bool orEmpty) const {
  for (int d = 0; d < m_recordCount; ++d) {
    // The first hit ends the scan, so order matters with orEmpty: for records named "A", "" and
    // "B", a search for "B" returns 1 with orEmpty and 2 without. The pointer needs no null test,
    // as d stays within the mapped records.
    const std::string recordName = fieldText(getDatabaseCopy(d, 0)->name);
    if (recordName == name || (orEmpty && recordName.empty())) return d;
  }
  return -1;
}

CONTROL_FILE_DB* kx_controlfile::getDatabaseCopy(int database, int copy) const {
  if (m_base == nullptr || database < 0 || database >= m_recordCount || copy < 0 || copy > 1) {
    return nullptr;
  }
  // Copies lie side by side within a record: record 2, copy 1 starts at 2 * 95472 + 47736 =
  // 238680. The size constants are 64-bit, so the offset is not computed in int.
  return reinterpret_cast<CONTROL_FILE_DB*>(m_base + database * kControlRecordSize +
                                            copy * kControlCopySize);
}

std::int32_t* kx_controlfile::getDatabaseInt(int subCluster) const {
  CONTROL_FILE_DB* first = getDatabaseCopy(0, 0);
  if (first == nullptr || subCluster < 0 || subCluster >= kControlSubClusters) return nullptr;
  // This is the live word in the mapping, not a copy of it, so callers should read it through
  // loadShared.
  return &first->monitorState[subCluster];
}

template <typename Visit>
void kx_controlfile::forEachRunningEntry(const char* clientAddress, int subCluster,
                                         Visit visit) const {
  // A null address and an empty one both give an empty key, so the filter below tests the pointer:
  // null accepts every client, while "" accepts only entries with no address.
  const std::string key = keyPrefix(clientAddress);
  for (int d = 0; d < m_recordCount; ++d) {
    for (int copy = 0; copy < 2; ++copy) {
      const CONTROL_FILE_DB* db = getDatabaseCopy(d, copy);
      for (const CONTROL_FILE_JOB& entry : db->jobs) {
        if (!isRunningEntry(entry)) continue;
        if (clientAddress != nullptr && fieldText(entry.clientAddress) != key) continue;
        if (subCluster != -1 && loadShared(entry.subCluster) != subCluster) continue;
        // Called once per entry, not per job, so a visitor that counts jobs must remove duplicates
        // itself.
        visit(entry);
      }
    }
  }
}

int kx_controlfile::countRunningJobs(const char* clientAddress, int subCluster) const {
  // A job may hold entries in several records or copies; running entries with job numbers 41, 41
  // and 57 count as 2 jobs.
  std::set<std::int32_t> jobs;
  forEachRunningEntry(clientAddress, subCluster, [&jobs](const CONTROL_FILE_JOB& entry) {
    jobs.insert(loadShared(entry.jobNumber));
  });
  return static_cast<int>(jobs.size());
}

int kx_controlfile::getMostCompletePercent(const char* clientAddress, int subCluster) const {
  int most = 0;
  forEachRunningEntry(clientAddress, subCluster, [&most](const CONTROL_FILE_JOB& entry) {
    // A maximum is not changed by duplicates, so no set is needed: entries at 30, 85 and 85
    // percent give 85. A result of 0 can mean no matching entry or only entries at 0 percent.
    most = std::max(most, getEntryPercent(&entry));
  });
  return most;
}

}  // namespace tessolin
