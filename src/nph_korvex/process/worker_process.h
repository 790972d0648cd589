// The processes that search databases with threads on this computer.
// CWorkerProcess adds the steps of a database search that the cluster node
// classes change; CStandaloneProcess is the complete process of a search on
// one computer, the one main makes. Steps whose bodies belong to parts of
// the search not built yet throw NotBuiltError (see process_base.h).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/process/database_search.h"
#include "nph_korvex/process/process_base.h"

namespace korvex {

// Writes one chunk's results into the results file (the results writer over
// the chunk's master lists).
class ChunkOutput {
 public:
  virtual ~ChunkOutput() = default;
  // crosslinkMasses: the masses-section lines of the crosslinkers.
  virtual void writeChunk(bool errorTolerantPass, bool crosslinkPass, bool lastPass,
                          bool lastChunk,
                          const std::vector<std::pair<std::string, std::int32_t>>& crosslinkMasses) = 0;
  // Before the search's last chunk is searched (no chunk or pass follows):
  // its query sections may be written beside its search.
  virtual void startQuerySections() {}
};

class CWorkerProcess : public CProcessBase {
 public:
  using CProcessBase::CProcessBase;

  bool isWorker() const override { return true; }
  // Searches every database of the chunk with local search threads.
  bool iterateDatabasesForChunk(CExeDriver& driver, CProgressReporterBase& reporter,
                                bool skipSpectralLibraries, bool crosslinkPass) override;
  // The database search's chunk preparation and merge; its master lists
  // become the process's for the chunk.
  bool prepareChunkSearch(const ChunkSearchSetup& chunk) override;
  bool searchThreadsMakeTheirLists() const override {
    return m_databaseSearch != nullptr && m_databaseSearch->makesListsOnItsThreads();
  }
  void finishChunkSearch(const ChunkSearchSetup& chunk) override;
  void releaseChunkSearch() override;

  // ---- added, in this order ----
  virtual void prepareDatabaseThreads(CExeDriver& driver) = 0;
  // counterStart: one before the current database's first entry to search
  // (the threads add 1 before taking an entry); lastEntry: -1, no limit.
  virtual void getSequenceRange(std::int32_t& counterStart, std::int32_t& lastEntry);
  virtual void monitorSearchThreads() = 0;
  // Whether a database of one thread may be searched on the thread that
  // monitors it: not when the monitoring waits for another computer, as the
  // search would stand still meanwhile.
  virtual bool monitorsWithoutWaiting() const { return true; }
  virtual bool takeThreadResults() { return true; }
  virtual void afterSearchThreads() {}
  // Whether this process searches the spectral library at database: a
  // cluster node holding no share of it leaves it to the nodes that do.
  virtual bool holdsLibrary(int /*database*/) const { return true; }

  // The search's databases and per-thread contexts (not owned).
  void setDatabaseSearch(DatabaseSearch* search) { m_databaseSearch = search; }
  DatabaseSearch* databaseSearch() const { return m_databaseSearch; }
  // The chunk file name the library program reads (".mgf" appended).
  void setChunkQueryFile(std::string name) { m_chunkQueryFile = std::move(name); }
  // The results writer of the chunks (not owned).
  void setChunkOutput(ChunkOutput* output) { m_chunkOutput = output; }
  // The monitor service's test-database runs (modes 2 and 3) run no
  // after-search commands.
  void setMonitorTestRun(bool testRun) override {
    CProcessBase::setMonitorTestRun(testRun);
    m_monitorTestRun = testRun;
  }

 protected:
  // Whether a thread of the current database is running or not yet started.
  bool searchThreadsRunning(int threads) const;

  DatabaseSearch* m_databaseSearch = nullptr;
  ChunkOutput* m_chunkOutput = nullptr;
  bool m_monitorTestRun = false;
  std::string m_chunkQueryFile;

 private:
  // The databases of iterateDatabasesForChunk, one after another.
  bool searchDatabasesOfChunk(CExeDriver& driver, bool skipSpectralLibraries, bool crosslinkPass);
};

class CStandaloneProcess : public CWorkerProcess {
 public:
  using CWorkerProcess::CWorkerProcess;

  ProcessKind kind() const override { return ProcessKind::kStandalone; }
  int getNumberOfThreads(CExeDriver& driver) override;
  int afterDatabases() override;
  bool finaliseChunk() override;
  void startOutputBesideSearch() override;
  // After the search's last chunk: the after-search commands, which judge
  // the search by its spectra.
  void runAfterSearchAtTheEnd(int spectra);
  // The after-search commands, once the results file is complete.
  void runAfterSearch();
  void prepareDatabaseThreads(CExeDriver& driver) override;
  void monitorSearchThreads() override;
  void afterSearchThreads() override;
  int searchThreadsAhead(CExeDriver& driver) override;
};

}  // namespace korvex
