// CJobManager is a search's handle on its job: the job number and task id,
// the results file, and the job's entries in the job control file. It
// chooses which of the two copies of each searched database serves the
// search, claims one job entry in each chosen copy, and from then on writes
// the job's progress, priority, control state and final figures into those
// entries and reads back the commands other programs write there.
//
// A search process owns one manager: it gives it the opened control file,
// creates the results file (which fixes the job number and the names),
// registers the job once per pass, sets the current database before
// searching each one, updates progress while it runs, polls the control
// command, and ends with finishJob or abortJob. The task list uses a
// short-lived manager to attach to a task's job and read its state.
//
// Ownership: an entry still belongs to the job while it holds the job's
// number. Every write checks this entry by entry; the first entry taken over
// by another job (or a finish or abort before) leaves the manager detached
// and the write fails. Entries are never handed back explicitly: a finished
// entry (end time set) is reused by a later claim.
//
// Claims are serialised between engine processes by the lock on byte 0 of
// the job-number file; a claim that cannot get the lock fails rather than
// risk two jobs in one entry. The monitor service's test searches of one
// database copy ("Monitor Test DB 0", "Monitor Test DB 1") are honoured only
// when the driver says it runs one (setMonitorTestRun); from a search form
// those names are ordinary user names.
//
// A manager is used by one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/in_use_mark.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {

class kx_korvexoptions;
class kx_session;
struct CpuTimes;

// "Database search" for 1, "ExecAfterSearch" for 2, "None" otherwise.
std::string jobTypeName(int jobType);

class CJobManager {
 public:
  // The user names of the monitor service's test searches of copy 0 and 1.
  static constexpr const char* kMonitorTestCopy0 = "Monitor Test DB 0";
  static constexpr const char* kMonitorTestCopy1 = "Monitor Test DB 1";
  // Progress job types.
  static constexpr int kJobTypeSearch = 1;
  static constexpr int kJobTypeAfterSearch = 2;
  // Names passed over because their file exists, before createResultsFile
  // gives up.
  static constexpr int kMaxCreateAttempts = 1000;
  // Failed creations before it gives up: each costs a job number, and a
  // directory that refuses one file refuses the next.
  static constexpr int kMaxCreateFailures = 3;

  // Values getEntryValue reads from the first database's entry.
  enum class EntryValue { kUserId, kPriority, kControlCommand, kState };

  struct DatabaseSlot {
    CONTROL_FILE_DB* copy = nullptr;    // the chosen copy
    CONTROL_FILE_JOB* entry = nullptr;  // the job's entry in it; null until claimed
  };

  // The task list passes -21.
  explicit CJobManager(int jobNumber);
  virtual ~CJobManager();
  CJobManager(const CJobManager&) = delete;
  CJobManager& operator=(const CJobManager&) = delete;

  // Set-up. The options give the counter file, the data directories and
  // nothing else; null (the default) means the process's Options.
  void setOptions(const kx_korvexoptions* options) { m_options = options; }
  void setLockRetry(const FileLockRetry& retry) { m_lockRetry = retry; }
  // Run modes 2 and 3 of the driver only: the monitor's test user names
  // then choose a copy and turn a missing reference database into a warning.
  void setMonitorTestRun(bool monitorTestRun) { m_monitorTestRun = monitorTestRun; }
  // Forgets the databases, then keeps the control file (not owned).
  void setControlFile(kx_controlfile* controlFile);
  void setJob(std::uint64_t taskId, int jobNumber);
  // The limits registerJob keeps, counted under the lock its claim takes,
  // so that searches starting at the same moment cannot pass them together:
  // at most maxRunning searches at once in all (message 51), and at most
  // maxPerClient of the client address REMOTE_ADDR names (message 363).
  // 0 or less: no such limit (the default).
  void setRunningLimits(int maxRunning, int maxPerClient) {
    m_maxRunning = maxRunning;
    m_maxPerClient = maxPerClient;
  }

  // Fixes the job number and creates (or empties) the results file. With a
  // name, that name is used (with writeAside, a name from the command line:
  // the file is written under the name's unfinished folder, see
  // search_files.h, until moveResultsIntoPlace, and a named file that could
  // not be written in place is refused at once); with jobNumber below 1 the
  // next number is taken. Without a name the file is <day>/F<number>.dat, the day being
  // that of the task id (today without one); a number below 1 takes fresh
  // numbers until a file of that name can be created. False when no file
  // (or no number) could be had. The file is marked in use by this process
  // until it ends (or creates another): the monitor removes the files of a
  // search whose results file nobody marks.
  bool createResultsFile(std::uint64_t taskId, const std::string& name, int jobNumber,
                         bool writeAside = false);
  // Why the last createResultsFile refused the named path (words that
  // complete "cannot write PATH: "); "" when it did not.
  const std::string& placeRefusal() const { return m_placeRefusal; }
  // Marks the results file again after a new file was renamed over it: the
  // mark belongs to the file, and the old one is gone.
  void markReplacedResultsFile();

  // Chooses a copy of every named database on subCluster and claims an
  // entry in each; on success the first database is current. Message 27
  // (database unknown or no copy available) and 51 (no free entry, every
  // entry of this claim given back) are fatal; a refused lock (267) fails.
  bool registerJob(const std::vector<std::string>& databaseNames, int subCluster,
                   const std::string& userName, const std::string& userEmail,
                   const std::string& userIdText, const std::string& title,
                   const std::string& searchType, int enzymeFlag, bool reportErrors);
  // Attaches to the entries that carry taskId (every used entry with 0):
  // the first matching entry of each database. False when none matched.
  bool attachToJob(std::uint64_t taskId);
  void setCurrentDatabase(const std::string& name);

  // Reading.
  int getJobNumber() const { return m_jobNumber; }
  std::uint64_t getTaskId() const { return m_taskId; }
  bool isDetached() const { return m_detached; }
  std::string getResultsFileName() const { return m_resultsFileName; }
  std::string getResultsFilePath() const { return m_resultsFilePath; }
  const std::map<std::string, DatabaseSlot>& getDatabases() const { return m_databases; }
  // The chosen copy of the named database (of the current one for an empty
  // name); null when it is not one of the job's.
  CONTROL_FILE_DB* getDatabaseEntry(const std::string& name) const;
  // Fields of the first database's entry; empty or 0 without databases.
  std::string getEntryText() const;
  int getEntryState() const;
  int getEntryPriority() const;
  int getEntryControlCommand() const;
  // The first entry's control-command word in the mapped file, for search
  // threads that read it with loadShared between candidates; null without
  // databases. Valid while the job owns its entries.
  const std::int32_t* entryControlWord() const;
  int getEntryUserId() const;
  int getPercentComplete() const;
  int getProgramNumber() const;
  std::string getJobType() const;
  int getEntryValue(EntryValue value) const;

  // Writing: false when an entry no longer belongs to the job.
  bool setProgress(int percent, int jobType, int programNumber);
  // Stops, successfully, at the first entry that holds the priority in both
  // of its priority words already.
  bool setPriority(int priority);
  bool setControlCommand(int command);
  // Marks every entry acknowledged, after the job has acted on a stop.
  bool checkEntriesOwned();
  // Fills times (when given) with the process's CPU times, marks every entry
  // finished and detaches.
  bool finishJob(int inputSeconds, int waitingSeconds, unsigned char completionCode,
                 CpuTimes* times);
  // Records in every entry what the search fell short of (SearchShortfall
  // bits), before finishJob.
  bool setShortfalls(std::uint32_t shortfalls);
  // A named results file written aside: moves it and its marker into
  // place, names it in every entry and drops the upload's copy and the
  // unfinished folder it leaves empty. True at once for a file written in
  // place; false, with the reason appended to errorText, when the file
  // could not be moved or its place has become one no file may take (the
  // named file then stays as it was). Every entry says the move is under
  // way (resultsMoving) from just before the file moves.
  bool moveResultsIntoPlace(std::string& errorText);
  // Marks every entry not yet finished aborted, with the number of the
  // message that tells why (0: none told), and detaches.
  bool abortJob(unsigned char completionCode, int endMessage = 0, int endError = 0);

  // The names other parts of the engine know these operations by.
  int getJobPriority() const { return getEntryPriority(); }
  bool setJobPriority(int priority) { return setPriority(priority); }
  int getJobControl() const { return getEntryControlCommand(); }
  bool setJobControl(int command) { return setControlCommand(command); }

  // The chosen copy of the FASTA database a spectral library names as its
  // reference, or null: 578 when it is not online (579, a warning, in the
  // monitor's test runs), 581 when the session's user may not search it,
  // 580 when checkType is set and it is no amino-acid database.
  CONTROL_FILE_DB* selectReferenceFasta(const std::string& fastaName,
                                        const std::string& libraryName, kx_session* session,
                                        bool checkType);

 private:
  void _clearDatabases();
  void markResultsMoving(bool moving);
  bool _createResultsFile(std::uint64_t taskId, const std::string& name, int jobNumber,
                          bool writeAside);
  bool _selectDatabases(int subCluster, const std::string& userName,
                        const std::vector<std::string>& names,
                        std::map<std::string, DatabaseSlot>& chosen, bool reportErrors);
  bool _allocateJobEntries(int subCluster, const std::string& userName,
                           const std::string& userEmail, int userId, const std::string& title,
                           const std::string& searchType, int enzymeFlag);
  bool _findJobEntries();
  void initJobEntry(CONTROL_FILE_JOB& entry, const std::string& searchType, int enzymeFlag,
                    int userId, const std::string& userName, const std::string& userEmail,
                    const std::string& title, int subCluster);
  // The entry to take in copy, or null when every entry is in use.
  static CONTROL_FILE_JOB* chooseEntry(CONTROL_FILE_DB& copy);
  const CONTROL_FILE_JOB* firstEntry() const;
  // Runs write on every entry while the job still owns it.
  template <typename Write>
  bool forEachOwnedEntry(Write write);
  bool isMonitorTestName(const std::string& userName) const;
  const kx_korvexoptions& options() const;
  // Under the claim's lock: whether one more search would pass a running
  // limit; if so, reports it once the lock is given back (refuse).
  struct LimitRefusal {
    int message = 0;  // 0: within the limits
    int mostCompletePercent = 0;
  };
  LimitRefusal runningLimitReached() const;
  void refuse(const LimitRefusal& refusal) const;

  bool m_detached = true;
  kx_controlfile* m_controlFile = nullptr;
  int m_jobNumber = 0;
  std::uint64_t m_taskId = 0;
  std::string m_resultsFileName;
  std::string m_resultsFilePath;
  // The named file a search writes aside until it finishes; "" otherwise.
  std::string m_finalResultsFilePath;
  std::string m_placeRefusal;
  std::map<std::string, DatabaseSlot> m_databases;
  std::map<std::string, DatabaseSlot>::iterator m_current;
  const kx_korvexoptions* m_options = nullptr;
  FileLockRetry m_lockRetry;
  bool m_monitorTestRun = false;
  int m_maxRunning = 0;
  int m_maxPerClient = 0;
  korvex::platform::InUseMark m_resultsFileInUse;
};

}  // namespace tessolin
