// CQueryArray: the queries and sources of a search, or of one parsing or
// chunk-reading thread's share; QueryArrayHolder: the process's array with
// its chunk and query counts (getQueryArray).
//
// Each thread fills an array of its own; the main thread merges them into
// the holder's array once the threads have been joined (merge moves the
// shared pointers, not the records), then sorts and prepares the chunk.
// Precursor-intensity statistics are kept per array and combined when the
// holder takes a thread's array in (mergeThreadArray), so no thread writes
// shared statistics.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_mass_index.h"

namespace korvex {

inline constexpr std::int32_t kEmptyMinLength = 2540;
// Room reserved for queries and sources without an options record; with one,
// its SplitNumberOfQueries.
inline constexpr std::size_t kQueryArrayReserve = 1000;
// The most query slots reserved ahead, whatever SplitNumberOfQueries says.
inline constexpr std::size_t kMaxQueryArrayReserve = 100000;

// Whether the queries of an array carry precursor intensities, and whether
// these differ.
struct IntensityStatistics {
  bool seen = false;
  bool differ = false;
  double first = -1.0;

  void record(double intensity);
  void combine(const IntensityStatistics& other);
};

class CQueryArray {
 public:
  explicit CQueryArray(QueryContext* context);

  void clear();
  // Moves other's sources, then its queries, to the ends of this array and
  // combines the length statistics, the precursor count and the intensity
  // statistics. other is left empty.
  void merge(CQueryArray& other);
  // Sorts and prepares the queries of a chunk before it is searched.
  void sortAndPrepare(bool startLengthAtOne, bool ordered);
  // Runs the preparation, then the length limits it bounds, over every
  // query on several threads (runWorkers: the search's idle threads while
  // it lends them).
  void prepareThreaded(std::vector<std::shared_ptr<QUERY>>& queries);

  QueryContext* context = nullptr;
  std::vector<std::shared_ptr<QUERY>> queries;
  std::vector<std::shared_ptr<QUERY_SOURCE>> sources;
  std::int32_t precursorCount = 0;
  std::shared_ptr<QUERY> scratchQuery;
  std::shared_ptr<QUERY_SOURCE> scratchSource;
  std::int32_t nonEtagCount = 0;
  std::int32_t minLength = kEmptyMinLength;
  std::int32_t maxLength = 0;
  std::int32_t maxLengthNonEtag = 0;
  // Query positions in intensity-iteration order; iteration i covers
  // intensityOrder[0 .. iterationEnd[i] - 1] (query_iterations.h).
  std::vector<std::int32_t> intensityOrder;
  std::array<std::int32_t, 10> iterationEnd{};
  std::int32_t iterationCount = 1;
  bool hasTagQueries = false;
  bool hasEtagQueries = false;
  // Per modification group, one index per component row.
  std::vector<std::vector<CQueryMassIndex>> massIndexes;
  // The fingerprint tables (buildPmfTables): per iteration a 2-Da bucket
  // index, and the number of modification groups they were built for.
  std::vector<std::vector<std::int16_t>> bucketIndex;
  std::size_t pmfTableGroups = 0;
  std::array<std::int32_t, kPmfRows> rowLength{};
  bool pmfTablesBuilt = false;
  // Written by the one thread that fills this array (search mode).
  IntensityStatistics intensities;
};

// Negative when a sorts before b in the query order.
int compareQueries(const QUERY& a, const QUERY& b);
// Negative when a sorts before b in the source order.
int compareSources(const QUERY_SOURCE& a, const QUERY_SOURCE& b);
// The contiguous [begin, end) ranges of count items over threads threads
// (threads >= 1); the last range takes the remainder.
std::vector<std::pair<std::size_t, std::size_t>> prepareRanges(std::size_t count,
                                                               std::size_t threads);

struct QueryArrayHolder {
  explicit QueryArrayHolder(QueryContext* context);

  // The reset for a new pass: clears the array, the intensity statistics,
  // the current chunk and the query statistics.
  void resetForPass();
  // Merges a thread's finished array (after its thread has been joined)
  // and combines its intensity statistics into the holder's.
  void mergeThreadArray(CQueryArray& threadArray);

  std::uint8_t chunkMode = 1;
  std::int32_t residueBound = 1;
  bool intensitySeen = false;
  bool intensitiesDiffer = false;
  double firstIntensity = -1.0;
  std::atomic<std::int32_t> peaklessQueryCount{0};
  QueryContext* context = nullptr;
  std::int32_t one = 1;
  std::uint8_t stop = 0;
  std::int32_t currentChunk = -1;
  std::int32_t chunkCount = 1;
  std::int32_t queryCount = 0;
  std::int32_t largestChunkMassCount = 0;
  std::int32_t queryStatistics[3] = {0, 0, 0};
  CQueryArray array;
  std::uint8_t flag = 0;

  // Search flags kept here until the search parameters carry them: a
  // precursor kept two or more charges.
  std::atomic<bool> severalChargesPerPrecursor{false};
  // Once-only reports: 276 per process, 493 per search.
  std::atomic<bool> zeroMassWarningReported{false};
  std::atomic<bool> itModsRejectionReported{false};
};

// The process's holder, built on the first call with context (later
// arguments are ignored); it lives until the process ends.
QueryArrayHolder& getQueryArray(QueryContext* context = nullptr);

// The context's holder; the process's when the context names none.
QueryArrayHolder& holderOf(QueryContext* context);

// The process's query context: the process-wide search parameters, search
// data, options, input context and the default neighbours.
QueryContext& engineQueryContext();

}  // namespace korvex
