/*
 * Gives tasks their ids and keeps one fixed-width text record for each, in the day's task list, in
 * a task file of its own or in a legacy list. A new task reads the configuration, picks a free id
 * under the day list's lock and appends its record. An existing id is looked up in the three
 * places, and its state is then brought up to date from the job's entry in the control file. The
 * place is remembered in m_recordLocation and m_recordOffset, and later saves rewrite the record
 * there. Errors are kept in m_errorCode, where a later one replaces an earlier one.
 */
#include "tessolin/jobs/kx_uniquetask.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/jobs/kx_jobidfile.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kJob = kx_uniquetask::kTaskJob;
constexpr int kTaskFileCloseFailed = 39;
constexpr int kTaskFileReadFailed = 409;
constexpr int kTaskFileWriteFailed = 410;
constexpr int kTaskFileOpenFailed = 411;
constexpr int kConfigFailed = 412;
constexpr int kIncompatibleControlFile = 452;
// Locks here cover bytes 0 to 3 and stand for the whole file. They exclude other users only while
// those lock the same range.
constexpr int kLockLength = 4;

// Field offsets and widths of a task record.
struct Field {
  std::size_t offset;
  std::size_t width;
};
// Up to the text, each offset is the one before plus its width: 0 + 14 = 14, 14 + 11 = 25. The
// last field ends at 314 + 11 = 325, where the line feed goes. Records already on disk depend on
// these positions.
constexpr Field kIdField{0, 14};
constexpr Field kJobField{14, 11};
constexpr Field kStartField{25, 11};
constexpr Field kStateField{36, 11};
constexpr Field kCodeField{47, 11};
constexpr Field kUpdateField{58, 11};
// The text can take at most 292 - 69 = 223 bytes before it would run into the first spare field.
constexpr Field kTextField{69, kTaskTextWidth};
constexpr Field kSpare1Field{292, 11};
constexpr Field kSpare2Field{303, 11};
constexpr Field kUserField{314, 11};
constexpr std::size_t kLineFeedOffset = 325;

// Prints the id without exponent or fraction. A double holds whole numbers exactly up to 2^53,
// which has 16 digits, so ids that fit the 14-byte field lose nothing.
std::string idText(std::uint64_t id) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", static_cast<double>(id));
  return text;
}

// Replaces as many bytes as it inserts, so the record keeps its length and the other fields stay
// in place. Shorter text leaves the rest of the field as it was: "-21" in an 11-byte field is
// followed by 8 of the blanks formatTaskRecord starts with. Longer text loses its end.
void put(std::string& record, Field field, const std::string& text) {
  record.replace(field.offset, std::min(text.size(), field.width), text, 0, field.width);
}

void putNumber(std::string& record, Field field, long long value) {
  put(record, field, std::to_string(value));
}

std::string fieldBytes(const char* bytes, Field field) {
  return std::string(bytes + field.offset, field.width);
}

// The field is copied out first because nothing separates a full field from the next, and the
// number would run on into it. A blank field gives 0.
long numberAt(const char* bytes, Field field) {
  return std::atol(fieldBytes(bytes, field).c_str());
}

struct IdAt {
  std::uint64_t id;
  std::int64_t offset;
};

// The ids of every whole record of an open list, read in one go; the caller
// holds the lock. A read that fails gives the records before it.
std::vector<IdAt> readListIds(RecordFile& file, const std::string& path, int& errorCode) {
  std::vector<IdAt> ids;
  const std::int64_t size = file.size();
  if (size < kTaskHeaderSize) return ids;
  // The division drops an unfinished record at the end: two records and a part of a third count as
  // 2.
  const std::int64_t count = (size - kTaskHeaderSize) / kTaskRecordSize;
  std::vector<char> bytes(static_cast<std::size_t>(count * kTaskRecordSize));
  std::int64_t got = 0;
  if (!bytes.empty()) {
    got = file.seekTo(kTaskHeaderSize) ? file.read(bytes.data(), bytes.size()) : -1;
    if (got < static_cast<std::int64_t>(bytes.size())) {
      errorReporter().report(kTaskFileReadFailed, kJob, __LINE__, __FILE__, osErrorText(errno),
                             path);
      errorCode = kTaskReadFailed;
    }
  }
  // After a short read only records that arrived whole are parsed: with two and a half, i = 0 and
  // 1 pass and i = 2 stops the loop. A failed read leaves got at -1 and passes none.
  for (std::int64_t i = 0; (i + 1) * kTaskRecordSize <= got; ++i) {
    const TaskRecord record = parseTaskRecord(bytes.data() + i * kTaskRecordSize);
    ids.push_back({record.id, kTaskHeaderSize + i * kTaskRecordSize});
  }
  return ids;
}

std::int64_t secondsNow() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

// An id is the start second times 100 plus a running number, so 170000000001 gives back second
// 1700000000. The id alone therefore leads to its day directory. The date is local, so processes
// sharing these files need the same time zone.
std::string getDateString(std::uint64_t id) {
  return dateDirectoryName(static_cast<std::int64_t>(id / 100));
}

std::string getTaskDirectory(const kx_korvexoptions& options, std::uint64_t id) {
  return options.getInterFileBasePath() + "/" + getDateString(id);
}

std::string getTaskListPath(const kx_korvexoptions& options, std::uint64_t id) {
  return getTaskDirectory(options, id) + "/task_id";
}

std::string getTaskFilePath(const kx_korvexoptions& options, std::uint64_t id) {
  return getTaskDirectory(options, id) + "/E" + idText(id) + ".task";
}

// The result has the same length whatever the values are, which lets a changed record overwrite
// its old bytes without touching its neighbours.
std::string formatTaskRecord(const TaskRecord& record) {
  std::string bytes(static_cast<std::size_t>(kTaskRecordSize), ' ');
  put(bytes, kIdField, idText(record.id));
  putNumber(bytes, kJobField, record.jobNumber);
  putNumber(bytes, kStartField, record.startTime);
  putNumber(bytes, kStateField, record.state);
  putNumber(bytes, kCodeField, record.stateCode);
  putNumber(bytes, kUpdateField, record.updateTime);
  put(bytes, kTextField, record.text);
  putNumber(bytes, kSpare1Field, record.spare1);
  putNumber(bytes, kSpare2Field, record.spare2);
  putNumber(bytes, kUserField, record.userId);
  bytes[kLineFeedOffset] = '\n';
  return bytes;
}

TaskRecord parseTaskRecord(const char* bytes) {
  TaskRecord record;
  // The id was written as a double; the small addition keeps a value just
  // below a whole number from being cut to the number before.
  const double id = std::strtod(fieldBytes(bytes, kIdField).c_str(), nullptr) + 0.001;
  // Converting a negative or non-finite double to an unsigned integer is undefined, so those
  // become 0. A blank field reaches this line as 0.001 and also becomes 0.
  record.id = std::isfinite(id) && id > 0 ? static_cast<std::uint64_t>(id) : 0;
  record.jobNumber = static_cast<int>(numberAt(bytes, kJobField));
  record.startTime = numberAt(bytes, kStartField);
  record.state = static_cast<int>(numberAt(bytes, kStateField));
  record.stateCode = static_cast<int>(numberAt(bytes, kCodeField));
  // Reads on past the field's 11 bytes; atol stops at the first character that is no digit, so a
  // 10-digit time ends at the blank behind it.
  record.updateTime = std::atol(
      std::string(bytes + kUpdateField.offset, kTaskRecordSize - kUpdateField.offset).c_str());
  std::string text = fieldBytes(bytes, kTextField);
  // Takes off the padding: for "done" and blanks, last is 3 and the cut starts at 4. With nothing
  // but blanks, last is npos and the text becomes empty.
  const std::size_t last = text.find_last_not_of(" \n");
  text.erase(last == std::string::npos ? 0 : last + 1);
  record.text = text;
  record.spare1 = static_cast<int>(numberAt(bytes, kSpare1Field));
  record.spare2 = static_cast<int>(numberAt(bytes, kSpare2Field));
  record.userId = static_cast<int>(numberAt(bytes, kUserField));
  return record;
}

// Opens a list or task file and, if it had to create it, writes the list header. When that header
// write fails it returns false with the file still open, so callers that allow creation must close
// it then.
bool openTaskList(const std::string& path, RecordFile& file, bool create, bool& created,
                  int& errorCode) {
  created = false;
  // Noted before the attempt because it selects the error code: a file that was there, or was not
  // to be created, gives an open failure, otherwise a create failure.
  const bool existed = fileExists(path.c_str(), true);
  if (!existed && create) {
    created = file.createNew(path);
    // Another process may have created it meanwhile.
    if (!created && errno == EEXIST) file.openExisting(path);
  } else {
    file.openExisting(path);
  }
  if (!file.isOpen()) {
    errorReporter().report(kTaskFileOpenFailed, kJob, __LINE__, __FILE__, osErrorText(errno), path);
    errorCode = existed || !create ? kTaskOpenFailed : kTaskCreateFailed;
    return false;
  }
  if (created && !file.write(kTaskListHeader, kTaskHeaderSize)) {
    errorReporter().report(kTaskFileWriteFailed, kJob, __LINE__, __FILE__, osErrorText(errno),
                           path);
    errorCode = kTaskWriteFailed;
    return false;
  }
  return true;
}

// Closing can be the first sign that written bytes did not reach the file, so callers treat its
// failure as their own.
bool closeTaskList(RecordFile& file, const std::string& path, int& errorCode) {
  if (file.close()) return true;
  errorReporter().report(kTaskFileCloseFailed, kJob, __LINE__, __FILE__, path);
  errorCode = kTaskCloseFailed;
  return false;
}

// A negative offset reads at the file's current position. The record is filled only when all its
// bytes arrived.
bool readTaskRecord(RecordFile& file, std::int64_t offset, TaskRecord& record,
                    const std::string& path, int& errorCode) {
  char bytes[kTaskRecordSize];
  // A short read at the end of the file sets no errno; without this the message could quote an
  // older, unrelated error.
  errno = 0;
  const bool sought = offset < 0 || file.seekTo(offset);
  if (!sought || file.read(bytes, sizeof bytes) != kTaskRecordSize) {
    errorReporter().report(kTaskFileReadFailed, kJob, __LINE__, __FILE__, osErrorText(errno), path);
    errorCode = kTaskReadFailed;
    return false;
  }
  record = parseTaskRecord(bytes);
  return true;
}

// Offset 0 writes at the current position without seeking, unlike readTaskRecord, which seeks to
// 0. A caller passing 0 must have the file at its start.
bool writeTaskRecord(RecordFile& file, std::int64_t offset, const TaskRecord& record,
                     const std::string& path, int& errorCode) {
  const std::string bytes = formatTaskRecord(record);
  errno = 0;
  const bool sought = offset <= 0 || file.seekTo(offset);
  if (!sought || !file.write(bytes.data(), bytes.size())) {
    errorReporter().report(kTaskFileWriteFailed, kJob, __LINE__, __FILE__, osErrorText(errno),
                           path);
    errorCode = kTaskWriteFailed;
    return false;
  }
  return true;
}

// Returns -1 both when the id is absent and when the list cannot be opened; errorCode tells the
// two apart. If the id occurs twice, the first record counts.
std::int64_t findTaskRecord(const std::string& path, std::uint64_t id, int& errorCode,
                            const FileLockRetry& retry) {
  RecordFile file;
  bool created = false;
  if (!openTaskList(path, file, false, created, errorCode)) {
    if (file.isOpen()) closeTaskList(file, path, errorCode);
    return -1;
  }
  // A reader goes on without the lock: it changes nothing.
  const bool locked = file.lock(0, kLockLength, false, retry);
  std::int64_t offset = -1;
  for (const IdAt& entry : readListIds(file, path, errorCode)) {
    if (entry.id == id) {
      offset = entry.offset;
      break;
    }
  }
  if (locked) file.unlock(0, kLockLength);
  closeTaskList(file, path, errorCode);
  return offset;
}

// The order matters: the directory for the id comes from the configuration, and the id itself is
// built from the start time.
kx_uniquetask::kx_uniquetask(const TaskListSetup& setup) : m_setup(setup) {
  _readConfig();
  m_record.startTime = now();
  m_record.updateTime = m_record.startTime;
  _allocateId();
}

// The id must be set before _load, which searches by it. The start time set here lasts only if no
// record is read, since a record that is read replaces m_record whole.
kx_uniquetask::kx_uniquetask(std::uint64_t id, const TaskListSetup& setup) : m_setup(setup) {
  m_record.id = id;
  m_record.startTime = now();
  m_record.updateTime = m_record.startTime;
  _readConfig();
  _load();
}

std::int64_t kx_uniquetask::now() const { return m_setup.clock ? m_setup.clock() : secondsNow(); }

const kx_korvexoptions& kx_uniquetask::options() { return *m_config.getKorvexOptions(); }

// An empty configFile leaves m_config with the file name it already has. A failure does not stop
// the constructors; m_configOk later keeps _load away from the control file.
void kx_uniquetask::_readConfig() {
  if (!m_setup.configFile.empty()) m_config.setFileName(m_setup.configFile.c_str());
  m_config.setFileWaitSeconds(1);
  m_config.readFile();
  m_configOk = m_config.isOk();
  if (!m_configOk) {
    errorReporter().report(kConfigFailed, kJob, __LINE__, __FILE__, m_config.causeText());
    m_errorCode = kTaskConfigFailed;
  }
}

bool kx_uniquetask::_allocateId() {
  std::uint64_t candidate = static_cast<std::uint64_t>(m_record.startTime) * 100;
  const std::string directory = getTaskDirectory(options(), candidate);
  // Only the process whose makeDirectory succeeded sets the permissions. If another process was
  // faster the call fails, and opening the list below decides whether to go on.
  if (!fileExists(directory.c_str(), true) && makeDirectory(directory.c_str())) {
    setFilePermissions(directory.c_str(), 1, 1, true, false);
    shareWithInstallationGroup(directory.c_str(), true);
  }

  const std::string listPath = getTaskListPath(options(), candidate);
  RecordFile list;
  bool created = false;
  if (!openTaskList(listPath, list, true, created, m_errorCode)) {
    if (list.isOpen()) closeTaskList(list, listPath, m_errorCode);
    return false;
  }
  // The lock is what keeps two processes from taking the same id.
  if (!list.lock(0, kLockLength, false, m_setup.lockRetry)) {
    m_errorCode = kTaskLockFailed;
    closeTaskList(list, listPath, m_errorCode);
    return false;
  }

  // The list stays locked from this read until the new record is written. Released earlier,
  // another process could read the same ids and choose the same free one.
  std::set<std::uint64_t> taken;
  for (const IdAt& entry : readListIds(list, listPath, m_errorCode)) taken.insert(entry.id);
  if (fileExists(m_setup.legacyTaskList.c_str(), true)) {
    // Its failures are reported but are not this task's.
    int legacyError = kTaskOk;
    RecordFile legacy;
    bool legacyCreated = false;
    if (openTaskList(m_setup.legacyTaskList, legacy, false, legacyCreated, legacyError)) {
      const bool locked = legacy.lock(0, kLockLength, false, m_setup.lockRetry);
      for (const IdAt& entry : readListIds(legacy, m_setup.legacyTaskList, legacyError)) {
        taken.insert(entry.id);
      }
      if (locked) legacy.unlock(0, kLockLength);
      closeTaskList(legacy, m_setup.legacyTaskList, legacyError);
    }
  }
  // With start second 1700000000 the base is 170000000000, so 170000000001 is tried first, then
  // 170000000002 if that is listed or has a task file.
  do {
    ++candidate;
  } while (taken.count(candidate) != 0 ||
           fileExists(getTaskFilePath(options(), candidate).c_str(), true));

  m_record.id = candidate;
  m_record.state = kTaskCreated;
  m_recordLocation = kDayTaskList;
  // Stays -1 until the record is written, so that after a failed write _save refuses instead of
  // writing at a place that was never filled.
  m_recordOffset = -1;

  const std::int64_t size = list.size();
  std::int64_t offset = kTaskHeaderSize;
  bool written = true;
  if (size < kTaskHeaderSize) {
    // A list whose creator has not written its header yet (or never will)
    // gets it now, so that the record lands behind it.
    written = list.seekTo(0) && list.write(kTaskListHeader, kTaskHeaderSize);
    if (!written) {
      errorReporter().report(kTaskFileWriteFailed, kJob, __LINE__, __FILE__, osErrorText(errno),
                             listPath);
      m_errorCode = kTaskWriteFailed;
    }
  } else {
    // Rounds down to whole records: behind three records and a part of a fourth, the new one
    // overwrites the part. Appending at the raw size would put later records off the steps
    // readListIds takes.
    offset += (size - kTaskHeaderSize) / kTaskRecordSize * kTaskRecordSize;
  }
  if (written) written = writeTaskRecord(list, offset, m_record, listPath, m_errorCode);
  // Later updates rewrite the record where it now lies.
  if (written) m_recordOffset = offset;

  list.unlock(0, kLockLength);
  closeTaskList(list, listPath, m_errorCode);
  if (created) setFilePermissions(listPath.c_str(), 1, 0, true, false);
  return written;
}

// Two of the paths are built from m_record.id, so the id must be set first.
std::string kx_uniquetask::locationPath(int location) {
  switch (location) {
    case kLegacyTaskList:
      return m_setup.legacyTaskList;
    case kTaskFile:
      return getTaskFilePath(options(), m_record.id);
    default:
      return getTaskListPath(options(), m_record.id);
  }
}

// Searches the legacy list, then the task file, then the day's list, and stops at the first place
// that has the task, even if reading it then fails. The lock is released between finding and
// reading; the offset still holds because this class rewrites records in place and does not move
// them.
bool kx_uniquetask::_findRecord() {
  const std::uint64_t id = m_record.id;
  if (fileExists(m_setup.legacyTaskList.c_str(), true)) {
    int legacyError = kTaskOk;
    const std::int64_t offset =
        findTaskRecord(m_setup.legacyTaskList, id, legacyError, m_setup.lockRetry);
    if (offset >= 0) {
      m_recordLocation = kLegacyTaskList;
      m_recordOffset = offset;
      return _readRecordLocked(m_setup.legacyTaskList, offset);
    }
  }
  const std::string taskFile = getTaskFilePath(options(), id);
  if (fileExists(taskFile.c_str(), true)) {
    m_recordLocation = kTaskFile;
    m_recordOffset = 0;
    return _readRecordLocked(taskFile, 0);
  }
  const std::string listPath = getTaskListPath(options(), id);
  if (fileExists(listPath.c_str(), true)) {
    const std::int64_t offset = findTaskRecord(listPath, id, m_errorCode, m_setup.lockRetry);
    if (offset >= 0) {
      m_recordLocation = kDayTaskList;
      m_recordOffset = offset;
      return _readRecordLocked(listPath, offset);
    }
  }
  return false;
}

void kx_uniquetask::_load() {
  const bool found = _findRecord();
  if (!found) {
    m_record.state = kTaskNotFound;
    // Without a place, later updates change only the record in memory.
    m_recordOffset = -1;
  }
  if (m_configOk) _checkControlFile(found);
}

// Derives the task's state from its job entry. When the control file is absent or cannot be
// opened, or no entry carries the id, it returns quietly and the record stays as it was.
void kx_uniquetask::_checkControlFile(bool recordFound) {
  const std::string path = options().getKorvexControlFile();
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return;
  // The file is a row of equally sized copies, so a remainder means another layout, whose entries
  // would be read from wrong positions.
  if (size % static_cast<std::uintmax_t>(kControlCopySize) != 0) {
    errorReporter().report(kIncompatibleControlFile, kJob, __LINE__, __FILE__);
    return;
  }

  int derived = kTaskNotFound;
  int code = 0;
  std::string text;
  try {
    kx_controlfile controlFile;
    controlFile.open(&options(), true, true);
    // Declared after controlFile and so destroyed before it; the manager points into that file
    // without owning it.
    CJobManager job(kJob);
    job.setOptions(&options());
    job.setControlFile(&controlFile);
    if (!job.attachToJob(m_record.id)) return;
    text = job.getEntryText();
    switch (job.getEntryState()) {
      case kEntryQueued:
        derived = kTaskQueued;
        break;
      case kEntryRunning:
      case kEntryRunningAlt1:
      case kEntryRunningAlt2:
        derived = kTaskRunning;
        // The progress members are set even when the state turns out unchanged and the record is
        // not rewritten.
        m_percentComplete = job.getPercentComplete();
        m_jobType = job.getJobType();
        m_programNumber = job.getProgramNumber();
        break;
      case kEntryFinished:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
        derived = kTaskComplete;
        m_percentComplete = 100;
        // Gives "None", as no job step is running any more.
        m_jobType = jobTypeName(0);
        m_programNumber = 0;
        break;
      case kEntryAborted:
        derived = kTaskFailed;
        // Aborted and failed entries share one task state; the code, -1 or -2, keeps them apart.
        code = -1;
        break;
      case kEntryFailed:
        derived = kTaskFailed;
        code = -2;
        break;
      default:
        break;
    }
  } catch (const CControlFileError&) {
    return;
  }

  // State 0 means "no record"; an entry state nobody knows does not wipe one.
  if (derived == kTaskNotFound || derived == m_record.state) return;
  // A record stored as queued whose entry is running becomes running, with code 0, the entry's
  // text and a new update time. When the states already agree, the stored text and time are kept.
  m_record.state = derived;
  m_record.stateCode = code;
  m_record.text = text;
  m_record.updateTime = now();
  // A record that was not found has no place to be rewritten.
  if (recordFound) _save();
}

bool kx_uniquetask::_save() {
  // Without a place the write would land on the list's header.
  if (m_recordOffset < 0) return false;
  // Only the day's list may be created again if it is gone; for the other two places a missing
  // file makes the save fail.
  return _writeRecordLocked(locationPath(m_recordLocation), m_recordOffset,
                            m_recordLocation == kDayTaskList);
}

bool kx_uniquetask::_readRecordLocked(const std::string& path, std::int64_t offset) {
  RecordFile file;
  bool created = false;
  if (!openTaskList(path, file, false, created, m_errorCode)) {
    if (file.isOpen()) closeTaskList(file, path, m_errorCode);
    return false;
  }
  const bool locked = file.lock(0, kLockLength, false, m_setup.lockRetry);
  TaskRecord record;
  bool ok = readTaskRecord(file, offset, record, path, m_errorCode);
  if (locked) file.unlock(0, kLockLength);
  if (!closeTaskList(file, path, m_errorCode)) ok = false;
  // Replaced only after both the read and the close succeeded, so a failure leaves the requested
  // id in m_record.
  if (ok) m_record = record;
  return ok;
}

// Writes m_record whole, not just the changed fields, so it must already hold the values that are
// meant to stay.
bool kx_uniquetask::_writeRecordLocked(const std::string& path, std::int64_t offset,
                                       bool createIfMissing) {
  RecordFile file;
  bool created = false;
  if (!openTaskList(path, file, createIfMissing, created, m_errorCode)) {
    if (file.isOpen()) closeTaskList(file, path, m_errorCode);
    return false;
  }
  const bool locked = file.lock(0, kLockLength, false, m_setup.lockRetry);
  bool ok = writeTaskRecord(file, offset, m_record, path, m_errorCode);
  if (locked) file.unlock(0, kLockLength);
  if (!closeTaskList(file, path, m_errorCode)) ok = false;
  return ok;
}

// Sets the new state in memory first and then saves it. The result of _save is not returned: file
// errors show in m_errorCode, while a task without a place on disk sets none.
void kx_uniquetask::updateState(int state, int code, const std::string& text, int jobNumber,
                                int userId) {
  m_record.state = state;
  m_record.stateCode = code;
  m_record.text = text;
  if (m_record.text.size() > kTaskTextWidth) {
    // Text of exactly kTaskTextWidth bytes is kept whole; longer text is cut to one byte less,
    // which leaves the field's last column blank.
    m_record.text.resize(kTaskTextWidth - 1);
    m_errorCode = kTaskTextCut;
  }
  m_record.jobNumber = jobNumber;
  m_record.userId = userId;
  m_record.updateTime = now();
  _save();
}

}  // namespace tessolin
