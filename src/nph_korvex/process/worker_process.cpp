#include "nph_korvex/process/worker_process.h"

#include "tessolin/jobs/kx_controlfile.h"

namespace korvex {

bool CWorkerProcess::iterateDatabasesForChunk(CExeDriver&, CProgressReporterBase&, bool, bool) {
  notBuilt("iterateDatabasesForChunk");
}

void CWorkerProcess::getSequenceRange(std::int32_t& counterStart, std::int32_t& lastEntry) {
  const tessolin::CONTROL_FILE_DB* database = m_jobManager.getDatabaseEntry("");
  const std::int32_t first =
      database != nullptr ? tessolin::loadShared(database->firstNodeEntry) : 0;
  counterStart = first - 1;
  lastEntry = -1;
}

int CStandaloneProcess::getNumberOfThreads(CExeDriver&) { notBuilt("getNumberOfThreads"); }
int CStandaloneProcess::afterDatabases() { notBuilt("afterDatabases"); }
bool CStandaloneProcess::finaliseChunk() { notBuilt("finaliseChunk"); }
void CStandaloneProcess::prepareDatabaseThreads(CExeDriver&) {
  notBuilt("prepareDatabaseThreads");
}
void CStandaloneProcess::monitorSearchThreads() { notBuilt("monitorSearchThreads"); }
void CStandaloneProcess::afterSearchThreads() { notBuilt("afterSearchThreads"); }

}  // namespace korvex
