// The chunk loop's steps over the process: reading a chunk back into the
// query array, preparing its mass components and scoring tables, searching
// it database by database and writing it, then deleting its file in the
// last pass. Each step is a plain virtual so a test can stand in for the
// neighbours one reaches (chunk files, query preparation) and keep the rest.
#pragma once

#include <cstdint>
#include <vector>

#include "nph_korvex/process/chunk_loop.h"

namespace korvex {

class CExeDriver;
class CProcessBase;
class CProgressReporterBase;

class StandaloneChunkSteps : public ChunkLoopSteps {
 public:
  StandaloneChunkSteps(CProcessBase& process, CExeDriver& driver, CProgressReporterBase& reporter,
                       std::vector<std::uint64_t> entriesPerDatabase)
      : m_process(process),
        m_driver(driver),
        m_reporter(reporter),
        m_entriesPerDatabase(std::move(entriesPerDatabase)) {}
  // What the last chunk left for the next round's search is done here,
  // however the loop ended.
  ~StandaloneChunkSteps() override;

  void beginFirstChunk() override;
  void clearForNextChunk() override;
  void beginChunk() override;
  bool readChunk(int chunkIndex, bool errorTolerantPass) override;
  void prepareMassComponents() override;
  void prepareChunk() override;
  bool doChunk(bool moreChunksFollow) override;
  void freeChunk(bool moreChunksFollow) override;
  void deleteChunkFile(int chunkIndex) override;
  void endChunk() override;

 protected:
  CProcessBase& m_process;
  CExeDriver& m_driver;
  CProgressReporterBase& m_reporter;
  std::vector<std::uint64_t> m_entriesPerDatabase;
  // A chunk of this pass was searched: its search's leftovers are freed
  // beside the next chunk's read. The first chunk of a later pass leaves
  // the last pass's to the chunk's preparation, as between passes they may
  // still be read.
  bool m_chunkSearched = false;
};

}  // namespace korvex
