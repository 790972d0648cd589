// CPercentage: the progress object of a search. It counts passes, chunks and
// databases and turns the search threads' entry counts into a percentage
// between 0 and 99 that does not fall while one database is searched; only
// the close of the search (inactive) gives 100. The owner writes it from the
// main thread; nothing here is shared with the search threads.
#pragma once

#include <cstdint>
#include <vector>

namespace korvex {

class CExeDriver;
class CProcessBase;
class CProgressReporterBase;

class CPercentage {
 public:
  // Runs a prepared search: makes the job-control poller (with the time
  // limit in seconds, 0 for none), the probability object and the sequence
  // iterator array, runs the passes and, when they ran, closes the search.
  // priorityCap: the user's highest priority. The iterator array lives for
  // this call only.
  static bool runSearch(CProcessBase& process, CExeDriver& driver,
                        CProgressReporterBase& reporter, std::uint64_t taskId, int timeLimit,
                        int priorityCap);
  // The close of a search that ran: progress to 100, a results file named
  // by "-f" moved into its place, the job marked finished and the results
  // address on the progress page. False (message 12) when the file could
  // not be moved.
  static bool finishSearch(CProcessBase& process, CExeDriver& driver,
                           CProgressReporterBase& reporter);

  // How many times each entry is searched in one pass: twice in a decoy
  // search, once per reading frame of a nucleic-acid search (mask bits 0..5).
  static double passWeight(bool decoySearch, std::uint32_t frameMask);

  // Sets the object up for the passes still to run (at most 2 count: an
  // automatic error-tolerant search has three pass numbers of which two run);
  // returns the passes counted.
  int initProgress(int passesTotal, int passNo, int databaseCount, int chunkCount,
                   bool decoySearch, std::uint32_t frameMask, bool clusterSearch);

  // The pass loop's start of a pass: counts one more pass unless one is in
  // progress.
  void startPass();
  void beginChunk(const std::vector<std::uint64_t>& entriesPerDatabase);
  // Opening and closing a database of the chunk.
  void openDatabase();
  void closeDatabase();
  double endChunk();
  void endPass();
  void deactivate() { m_active = false; }

  // Entries searched so far in the current database.
  void setCurrentDatabaseProgress(double entries) { m_currentDatabaseProgress = entries; }
  int getPercentComplete(bool crosslinkPass, bool secondSwitch);

  bool active() const { return m_active; }
  bool passInProgress() const { return m_passInProgress; }
  bool chunkInProgress() const { return m_chunkInProgress; }
  bool databaseInProgress() const { return m_databaseInProgress; }
  int passesCounted() const { return m_passesCounted; }
  int passesCompleted() const { return m_passesCompleted; }
  int chunkIndex() const { return m_chunkIndex; }
  int databaseIndex() const { return m_databaseIndex; }
  double weight() const { return m_passWeight; }
  std::uint64_t chunkEntryTotal() const { return m_chunkEntryTotal; }

 private:
  void resetCounters();

  std::int32_t m_passesCounted = 1;
  std::int32_t m_databaseCount = 0;
  std::int32_t m_chunkCount = 1;
  double m_passWeight = 1.0;
  bool m_active = false;
  std::int32_t m_passesCompleted = 0;
  bool m_passInProgress = false;
  std::int32_t m_chunkIndex = -1;
  bool m_chunkInProgress = false;
  std::vector<std::uint64_t> m_entriesPerDatabase;
  std::uint64_t m_chunkEntryTotal = 1;
  double m_finishedEntries = 0;
  std::int32_t m_databaseIndex = -1;
  bool m_databaseInProgress = false;
  double m_currentDatabaseProgress = 0;
  bool m_clusterSearch = false;
  double m_lastPercentage = 0;
};

}  // namespace korvex
