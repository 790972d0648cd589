// The chunk loop of one pass: the order of its steps, which chunk is the
// last of the search, and when chunk files are deleted. The steps themselves
// (reading, preparing, searching and writing a chunk) come through
// ChunkLoopSteps, which the process implements over the query array, the
// modification groups and the search threads.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

// The chunk bookkeeping kept with the query array.
struct ChunkState {
  std::int32_t chunkIndex = -1;
  std::int32_t chunkCount = 1;
  // The process was handed exactly one chunk: the loop runs once and never
  // advances the index.
  bool singleChunk = false;
  // Queries of the pass's earlier chunks: where the current chunk's query
  // numbers start in the numbering over the whole search.
  std::int32_t queriesBefore = 0;
};

// False only while the last chunk of the last pass is searched.
bool moreChunksFollow(const ChunkState& chunks, int passNo, int passesTotal);

class ChunkLoopSteps {
 public:
  virtual ~ChunkLoopSteps() = default;
  // The first chunk of the first pass was read with the upload.
  virtual void beginFirstChunk() = 0;
  // Clears the per-chunk tables and adds the finished chunk to the running
  // totals; the loop advances the chunk index afterwards.
  virtual void clearForNextChunk() = 0;
  virtual void beginChunk() = 0;
  // Reads the chunk at the current index; false ends the pass.
  virtual bool readChunk(int chunkIndex, bool errorTolerantPass) = 0;
  virtual void prepareMassComponents() = 0;
  virtual void prepareChunk() = 0;
  // Searches and writes the chunk; false ends the pass (reported).
  virtual bool doChunk(bool moreChunksFollow) = 0;
  virtual void freeChunk(bool moreChunksFollow) = 0;
  virtual void deleteChunkFile(int chunkIndex) = 0;
  virtual void endChunk() = 0;
};

// Runs the chunks of one pass. firstChunkInMemory: the first chunk of the
// first pass is already in the query array. Returns false when a chunk
// could not be read or searched.
bool runChunkLoop(ChunkLoopSteps& steps, ChunkState& chunks, int passNo, int passesTotal,
                  bool firstChunkInMemory);

// The proteins a crosslink search pairs, over the databases of the search:
// each (database name, accession) item of the linked-protein list counts 1
// for its database, but an item with an empty accession makes that
// database's count its whole entry count to search. Above the crosslinking
// method's MaxProteins the search stops (619) before any chunk.
std::uint64_t crosslinkProteinCount(
    const std::vector<std::string>& databaseNames,
    const std::vector<std::uint64_t>& entriesToSearch,
    const std::vector<std::pair<std::string, std::string>>& linkedProteins);

// The binomial coefficient and score tables of the fingerprint scoring,
// rows n = 0 .. 300: C[n][k] and S[n][k] = -10 log10 C[n][k] for k <= n.
// Once a coefficient reaches DBL_MAX / max(n, 1) it is carried over
// unchanged, so no entry overflows.
struct BinomialTables {
  static constexpr int kRows = 301;
  std::vector<std::vector<double>> coefficients;
  std::vector<std::vector<double>> scores;
};
BinomialTables makeBinomialTables();
// The same tables, made at the first call and shared by the whole process:
// they depend on no search, so no search makes them unless it reads them.
const BinomialTables& binomialTables();

}  // namespace korvex
