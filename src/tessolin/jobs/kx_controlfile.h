// The job control file: the one place where every search of an installation
// is visible to every other engine process and to the monitor service. It
// holds one record per searchable database; each record has two copies
// (CONTROL_FILE_DB), one per generation of the database's compiled files,
// and each copy has 100 job entries (CONTROL_FILE_JOB). The monitor service
// creates and sizes the file and fills the database parts; engine processes
// map the same file, choose a copy, claim an entry in it (CJobManager) and
// keep their progress there; other programs write commands into the entries.
// The byte layout is described in docs/formats/control-file.md.
//
// kx_controlfile maps the file, finds databases and copies, and counts the
// running searches for the concurrency limits. A file that cannot be mapped
// raises CControlFileError.
//
// Concurrency: the mapped memory changes under the reader at any time, so
// words are read and written through loadShared/storeShared. Readers take no
// lock; claims are ordered among engine processes by the job-number file's
// lock (CKorvexJobIdFile). A kx_controlfile is used by one thread at a time.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "tessolin/seqdb/mmapfile.h"

namespace tessolin {

class kx_korvexoptions;

static_assert(std::endian::native == std::endian::little,
              "the control file holds little-endian integers, read in place");

inline constexpr int kControlJobsPerCopy = 100;
inline constexpr int kControlSubClusters = 50;
inline constexpr int kControlClusterNodes = 50;

// Values of CONTROL_FILE_DB::status: the copy serves searches on that
// sub-cluster.
inline constexpr std::int32_t kCopyAvailable = 23;
// Value of the monitor-service state word: the service runs for that
// sub-cluster.
inline constexpr std::int32_t kMonitorRunning = 18;

// Entry states. The engine writes 1, 2 and 8; the rest come from other
// programs: 0, 10 and 11 count as running, 3 to 7 as finished, 9 as failed.
enum ControlEntryState : std::int32_t {
  kEntryQueued = 0,
  kEntryRunning = 1,
  kEntryFinished = 2,
  kEntryAborted = 8,
  kEntryFailed = 9,
  kEntryRunningAlt1 = 10,
  kEntryRunningAlt2 = 11,
};

// Control commands written into an entry by other programs.
enum ControlCommand : std::int32_t { kCommandRun = 0, kCommandStop = 1, kCommandPause = 2 };

// Database types of CONTROL_FILE_DB::databaseType.
enum ControlDatabaseType : std::int32_t {
  kDatabaseAminoAcid = 0,
  kDatabaseNucleicAcid = 1,
  kDatabaseSpectralLibrary = 2,
};

// One job entry, 448 bytes. Texts are NUL-terminated.
struct CONTROL_FILE_JOB {
  std::int32_t jobNumber;  // 0: the entry is free
  std::int32_t processId;
  char userName[30];
  char userEmail[100];
  char title[100];
  char resultsFile[100];
  // 1 from the moment the engine begins to move a results file written
  // aside into the place "-f" named (the file, then its marker, then this
  // entry's resultsFile); 0 otherwise. Whoever releases the entry of a
  // process killed meanwhile tells by it whether that place holds the
  // search's finished results (see ended_jobs.h).
  std::uint8_t resultsMoving;
  std::uint8_t reserved339;
  std::int32_t startTime;  // seconds since 1970; above 0 once started
  std::int32_t endTime;    // 0 while the job runs
  std::int32_t state;      // ControlEntryState
  std::int32_t priority;   // -20 .. 20
  char clientAddress[20];  // first 19 characters of REMOTE_ADDR
  char searchType[4];      // "PMF", "MIS", "SQ"; "GET" is no search
  std::int32_t enzymeFlag;
  std::int32_t inputSeconds;
  std::int32_t waitingSeconds;
  // byte 0 percent complete, byte 1 job type (1 database search, 2 programs
  // run after the search), byte 2 after-search program number, byte 3 zero
  std::uint32_t progress;
  std::int32_t controlCommand;  // ControlCommand
  std::int32_t userCpuMs;
  std::int32_t kernelCpuMs;
  std::int32_t elapsedMs;
  std::uint8_t completionCode;
  // The system's errno value the message that ended the job named as its
  // reason (a full disk, a file-size limit); 0 for none.
  std::uint8_t endError;
  std::uint8_t reserved414[2];
  std::int32_t subCluster;
  // What a finished search fell short of (SearchShortfall bits); 0 for none.
  std::uint32_t shortfalls;
  std::uint64_t taskId;
  std::int32_t acknowledged;  // 1 once the job has seen a stop command
  std::int32_t priority2;     // compared with the priority only
  std::int32_t userId;
  // The number of the message that tells why the job ended without
  // finishing (a kill, a signal, a fatal message); 0 for none, and
  // kEndedWithoutFinishing for a process that ended without telling.
  std::int32_t endMessage;
};

// The end cause of an entry released for a process that ended without
// finishing it and without a word: a SIGKILL, a crash. No message number:
// the process that could have told is gone.
inline constexpr std::int32_t kEndedWithoutFinishing = -1;

// One copy of a database record, 47736 bytes.
struct CONTROL_FILE_DB {
  char name[768];
  char releaseName[256];
  char fastaPath[256];
  char rawEntryPath[256];
  char compiledDirectory[256];
  std::int32_t switchWord[kControlSubClusters];
  std::int32_t status[kControlSubClusters];  // kCopyAvailable: searchable
  std::uint8_t reserved2192[4];
  std::int32_t libraryBlocks;  // spectral library: its block files 1..n
  std::int32_t readerSetting;
  std::uint8_t reserved2204[12];
  std::int32_t nodeKeepsMapped[kControlClusterNodes];
  std::uint8_t reserved2416[4];
  std::int32_t keepMapped;
  std::uint8_t reserved2424[8];
  CONTROL_FILE_JOB jobs[kControlJobsPerCopy];
  std::uint8_t mappedFlag;
  std::uint8_t reserved47233[3];
  std::int32_t nodeMappingState[kControlClusterNodes];
  std::int32_t rawEntryAvailable;
  std::int32_t sequencesForNodes;
  std::int32_t databaseType;  // ControlDatabaseType
  std::uint8_t reserved47448[12];
  std::int32_t taxonomyFiles;
  std::uint8_t reserved47464[8];
  // Read from copy 0 of record 0 only: kMonitorRunning per sub-cluster.
  std::int32_t monitorState[kControlSubClusters];
  std::uint8_t reserved47672[16];
  std::int32_t longestSequence;
  std::int32_t sequenceCount;
  std::int32_t sequencesTooLong;
  std::int32_t searchSetting;
  std::uint8_t reserved47704[4];
  std::int32_t firstNodeEntry;
  std::int32_t lastNodeEntry;
  std::uint8_t reserved47716[20];
};

inline constexpr std::int64_t kControlCopySize = 47736;
inline constexpr std::int64_t kControlRecordSize = 2 * kControlCopySize;
static_assert(sizeof(CONTROL_FILE_JOB) == 448);
static_assert(sizeof(CONTROL_FILE_DB) == kControlCopySize);
static_assert(offsetof(CONTROL_FILE_JOB, resultsMoving) == 338);
static_assert(offsetof(CONTROL_FILE_JOB, startTime) == 340);
static_assert(offsetof(CONTROL_FILE_JOB, clientAddress) == 356);
static_assert(offsetof(CONTROL_FILE_JOB, searchType) == 376);
static_assert(offsetof(CONTROL_FILE_JOB, progress) == 392);
static_assert(offsetof(CONTROL_FILE_JOB, completionCode) == 412);
static_assert(offsetof(CONTROL_FILE_JOB, endError) == 413);
static_assert(offsetof(CONTROL_FILE_JOB, subCluster) == 416);
static_assert(offsetof(CONTROL_FILE_JOB, taskId) == 424);
static_assert(offsetof(CONTROL_FILE_JOB, shortfalls) == 420);
static_assert(offsetof(CONTROL_FILE_JOB, endMessage) == 444);
static_assert(offsetof(CONTROL_FILE_JOB, userId) == 440);
static_assert(offsetof(CONTROL_FILE_DB, switchWord) == 1792);
static_assert(offsetof(CONTROL_FILE_DB, status) == 1992);
static_assert(offsetof(CONTROL_FILE_DB, libraryBlocks) == 2196);
static_assert(offsetof(CONTROL_FILE_DB, readerSetting) == 2200);
static_assert(offsetof(CONTROL_FILE_DB, nodeKeepsMapped) == 2216);
static_assert(offsetof(CONTROL_FILE_DB, keepMapped) == 2420);
static_assert(offsetof(CONTROL_FILE_DB, jobs) == 2432);
static_assert(offsetof(CONTROL_FILE_DB, mappedFlag) == 47232);
static_assert(offsetof(CONTROL_FILE_DB, nodeMappingState) == 47236);
static_assert(offsetof(CONTROL_FILE_DB, rawEntryAvailable) == 47436);
static_assert(offsetof(CONTROL_FILE_DB, sequencesForNodes) == 47440);
static_assert(offsetof(CONTROL_FILE_DB, databaseType) == 47444);
static_assert(offsetof(CONTROL_FILE_DB, taxonomyFiles) == 47460);
static_assert(offsetof(CONTROL_FILE_DB, monitorState) == 47472);
static_assert(offsetof(CONTROL_FILE_DB, longestSequence) == 47688);
static_assert(offsetof(CONTROL_FILE_DB, sequencesTooLong) == 47696);
static_assert(offsetof(CONTROL_FILE_DB, searchSetting) == 47700);
static_assert(offsetof(CONTROL_FILE_DB, firstNodeEntry) == 47708);
static_assert(offsetof(CONTROL_FILE_DB, lastNodeEntry) == 47712);

// A word of the mapping that another process may change at any moment.
template <typename T>
T loadShared(const T& word) {
  return std::atomic_ref<T>(const_cast<T&>(word)).load(std::memory_order_acquire);
}
template <typename T>
void storeShared(T& word, std::type_identity_t<T> value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_release);
}

// The text of a fixed-width field, up to its first NUL or its whole width.
std::string fieldText(const char* field, std::size_t width);
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
  return fieldText(field, N);
}
// Copies at most N - 1 characters of text into the field and ends it with
// NUL; the rest of the field is left alone.
void setFieldText(char* field, std::size_t width, const std::string& text);
template <std::size_t N>
void setFieldText(char (&field)[N], const std::string& text) {
  setFieldText(field, N, text);
}

// The first 19 characters of text (empty for null): how client addresses
// are stored in the entries.
std::string keyPrefix(const char* text);

// Byte 0 of the entry's progress word.
int getEntryPercent(const CONTROL_FILE_JOB* entry);

// Whether the entry counts as a running search: started, not ended, in a
// running state, and not a "GET" entry.
bool isRunningEntry(const CONTROL_FILE_JOB& entry);
// Whether an entry's state word says finished: the engine's 2, or 3 to 7
// from other programs.
bool isFinishedState(std::int32_t state);

// Raised when the control file cannot be mapped: messageNumber 327 (the
// monitor service, which alone makes the file, has not made it: the file is
// missing or empty) or 12 (it is there but could not be opened or mapped,
// systemError and access telling why and for what), the source line and
// file of the raise, the file's path as detail.
class CControlFileError : public std::exception {
 public:
  CControlFileError(int messageNumber, int line, std::string sourceFile, std::string detail,
                    bool flag, int systemError = 0, std::string access = {})
      : messageNumber(messageNumber),
        line(line),
        sourceFile(std::move(sourceFile)),
        detail(std::move(detail)),
        flag(flag),
        systemError(systemError),
        access(std::move(access)) {}
  const char* what() const noexcept override { return detail.c_str(); }
  // The system's text for systemError.
  std::string reason() const;
  // Why the file could not be opened, for a person: "it cannot be opened
  // for reading and writing: Permission denied", or that it is missing or
  // empty (the monitor service makes it when it starts).
  std::string cause() const;

  int messageNumber;
  int line;
  std::string sourceFile;
  std::string detail;
  bool flag;
  int systemError;
  std::string access;  // "reading" or "reading and writing"
};

// Reports failure as its message for job: 327 with the sub-cluster, 12 with
// the file, what it was opened for and why it could not be. Returns the
// text, as the error reporter does.
std::string reportControlFileError(const CControlFileError& failure, int job, int subCluster);

class kx_controlfile {
 public:
  static constexpr int kMonitorNotRunning = 327;
  static constexpr int kCannotOpen = 12;

  kx_controlfile() = default;
  virtual ~kx_controlfile();
  kx_controlfile(const kx_controlfile&) = delete;
  kx_controlfile& operator=(const kx_controlfile&) = delete;

  // Maps the file named by KorvexControlFile of options (the process's
  // Options when null), closing what was open. The mapping's own messages
  // (47 missing file, 49, 50) come first when reportErrors is set; a file
  // that gives no address (missing, unmappable or empty) throws
  // CControlFileError with 327.
  void open(const kx_korvexoptions* options, bool readOnly, bool reportErrors);
  void close();

  bool isOpen() const { return m_openState == kOpen; }
  int getRecordCount() const { return m_recordCount; }
  const std::string& getPath() const { return m_path; }

  // The first record whose name (copy 0) equals name exactly or, with
  // orEmpty, the first one with an empty name if that comes first; -1 when
  // there is none or nothing is open.
  int findDatabase(const std::string& name, bool orEmpty) const;
  // Copy 0 or 1 of record database; null outside the mapped records.
  CONTROL_FILE_DB* getDatabaseCopy(int database, int copy) const;
  // The monitor-service state word of sub-cluster s (copy 0 of record 0);
  // null when nothing is mapped or s is out of range. Searches on s need
  // kMonitorRunning there.
  std::int32_t* getDatabaseInt(int subCluster) const;

  // The number of distinct job numbers among the running entries of every
  // copy of every record; with a client address only entries holding its
  // keyPrefix, with a sub-cluster other than -1 only entries of it.
  int countRunningJobs(const char* clientAddress, int subCluster) const;
  // The largest percent complete among the same entries; 0 when none.
  int getMostCompletePercent(const char* clientAddress, int subCluster) const;

 private:
  static constexpr int kClosed = 0;
  static constexpr int kOpen = 2;

  template <typename Visit>
  void forEachRunningEntry(const char* clientAddress, int subCluster, Visit visit) const;

  int m_recordCount = 0;
  std::string m_path;
  std::int64_t m_maxMemory = 0;
  CMemoryMappedFile m_mapping;
  unsigned char* m_base = nullptr;
  int m_openState = kClosed;
};

}  // namespace tessolin
