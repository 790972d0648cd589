// The processes that search databases with threads on this computer.
// CWorkerProcess adds the steps of a database search that the cluster node
// classes change; CStandaloneProcess is the complete process of a search on
// one computer, the one main makes. Steps whose bodies belong to parts of
// the search not built yet throw NotBuiltError (see process_base.h).
#pragma once

#include <cstdint>

#include "nph_korvex/process/process_base.h"

namespace korvex {

class CWorkerProcess : public CProcessBase {
 public:
  using CProcessBase::CProcessBase;

  bool isWorker() const override { return true; }
  // Searches every database of the chunk with local search threads.
  bool iterateDatabasesForChunk(CExeDriver& driver, CProgressReporterBase& reporter,
                                bool skipSpectralLibraries, bool crosslinkPass) override;

  // ---- added, in this order ----
  virtual void prepareDatabaseThreads(CExeDriver& driver) = 0;
  // counterStart: one before the current database's first entry to search
  // (the threads add 1 before taking an entry); lastEntry: -1, no limit.
  virtual void getSequenceRange(std::int32_t& counterStart, std::int32_t& lastEntry);
  virtual void monitorSearchThreads() = 0;
  virtual bool takeThreadResults() { return true; }
  virtual void afterSearchThreads() {}
};

class CStandaloneProcess : public CWorkerProcess {
 public:
  using CWorkerProcess::CWorkerProcess;

  ProcessKind kind() const override { return ProcessKind::kStandalone; }
  int getNumberOfThreads(CExeDriver& driver) override;
  int afterDatabases() override;
  bool finaliseChunk() override;
  void prepareDatabaseThreads(CExeDriver& driver) override;
  void monitorSearchThreads() override;
  void afterSearchThreads() override;
};

}  // namespace korvex
