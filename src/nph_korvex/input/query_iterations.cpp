/*
 * Splits a chunk's queries into iterations by intensity and builds the tables the fingerprint
 * search reads. buildIntensityIterations ranks the queries within blocks of neighbours and writes
 * their order and the end of each iteration into the array. buildPmfTables uses those iterations
 * for its bucket index, so it has to run second. Both store positions in array.queries, which must
 * not be reordered afterwards.
 */
#include "nph_korvex/input/query_iterations.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_preparation.h"

namespace korvex {
namespace {

// Ranks run from 0 to 9 and index perRank, while iterationEnd has ten slots, so this block size
// and kMaxIterations have to agree at ten.
constexpr std::size_t kBlock = 10;

void singleIteration(CQueryArray& array) {
  const auto n = static_cast<std::int32_t>(array.queries.size());
  array.intensityOrder.resize(static_cast<std::size_t>(n));
  std::iota(array.intensityOrder.begin(), array.intensityOrder.end(), 0);
  for (const auto& query : array.queries) {
    query->iteration = 0;
    query->intensityRank = 0;
  }
  // Every slot gets n, so a reader of any iteration sees the whole chunk.
  array.iterationEnd.fill(n);
  array.iterationCount = 1;
}

}  // namespace

void buildIntensityIterations(CQueryArray& array, bool useIntensityIterations) {
  if (!useIntensityIterations) {
    singleIteration(array);
    return;
  }
  const std::size_t n = array.queries.size();
  std::array<std::int32_t, kMaxIterations> perRank{};
  for (std::size_t start = 0; start < n; start += kBlock) {
    const std::size_t end = std::min(n, start + kBlock);
    std::vector<std::size_t> block(end - start);
    std::iota(block.begin(), block.end(), start);
    // Rank 0 is the most intense query of its block; equal intensities keep their chunk order.
    std::stable_sort(block.begin(), block.end(), [&](std::size_t a, std::size_t b) {
      return array.queries[a]->intensity > array.queries[b]->intensity;
    });
    for (std::size_t r = 0; r < block.size(); ++r) {
      array.queries[block[r]]->intensityRank = static_cast<std::int32_t>(r);
      ++perRank[r];
    }
  }
  // The first iteration takes the ranks needed to cover ten queries.
  int c = 0;
  std::int32_t covered = 0;
  while (c < kMaxIterations && covered <= 9) covered += perRank[static_cast<std::size_t>(c++)];
  // Iteration 0 uses up c ranks and each remaining rank gets an iteration of its own. With 25
  // queries, ranks 0 to 4 hold three each and ranks 5 to 9 two each; four ranks cover 12, so c is
  // 4 and there are 7 iterations, ending at 12, 15, 17, 19, 21, 23 and 25. Fewer than ten queries
  // use up all ranks and leave one iteration.
  const int iterations = kMaxIterations - c + 1;

  array.intensityOrder.clear();
  array.iterationEnd.fill(0);
  for (int iteration = 0; iteration < iterations; ++iteration) {
    const int firstRank = iteration == 0 ? 0 : iteration + c - 1;
    const int lastRank = iteration == 0 ? c - 1 : firstRank;
    for (int rank = firstRank; rank <= lastRank; ++rank) {
      for (std::size_t i = 0; i < n; ++i) {
        QUERY& query = *array.queries[i];
        if (query.intensityRank != rank) continue;
        query.iteration = iteration;
        array.intensityOrder.push_back(static_cast<std::int32_t>(i));
      }
    }
    array.iterationEnd[static_cast<std::size_t>(iteration)] =
        static_cast<std::int32_t>(array.intensityOrder.size());
  }
  // The ends are cumulative, so unused slots repeat the last one; the count below stops at the
  // first end that does not grow.
  for (int i = iterations; i < kMaxIterations; ++i) {
    array.iterationEnd[static_cast<std::size_t>(i)] =
        array.iterationEnd[static_cast<std::size_t>(iterations - 1)];
  }
  array.iterationCount = 1;
  while (array.iterationCount < kMaxIterations &&
         array.iterationEnd[static_cast<std::size_t>(array.iterationCount)] >
             array.iterationEnd[static_cast<std::size_t>(array.iterationCount - 1)]) {
    ++array.iterationCount;
  }
}

void buildPmfTables(CQueryArray& array, const QueryModGroupSource& source,
                    const PmfExpectationSource& model, int maxProteinLength) {
  if (array.pmfTablesBuilt) return;
  const std::size_t groups = static_cast<std::size_t>(std::max(1, source.groupCount()));
  const std::size_t iterations = static_cast<std::size_t>(std::max(1, array.iterationCount));
  for (const auto& query : array.queries) {
    query->pmfW.assign(groups, {});
    query->pmfV.assign(groups, {});
  }
  array.pmfTableGroups = groups;

  array.rowLength.fill(0);
  const int longest = std::min(maxProteinLength, kMaxPmfProteinLength);
  // Going downwards lets shorter lengths overwrite longer ones, so each row ends up with the
  // smallest length that maps to it. Rows that no length reaches stay at 0, which makes their v
  // and w 0 as well.
  for (int length = longest; length >= 1; --length) {
    const int row = model.rowForLength(length);
    if (row >= 0 && row < kPmfRows) array.rowLength[static_cast<std::size_t>(row)] = length;
  }

  const int rows = std::min(model.rowCount(), kPmfRows - 1);
  for (int k = 1; k <= rows; ++k) {
    const auto row = static_cast<std::size_t>(k);
    for (const auto& query : array.queries) {
      const int estimate = query->lengthEstimate();
      const double v = model.expectation(k, estimate) * query->windowFactor() *
                       model.modFactor(estimate) * array.rowLength[row];
      // For small v the two forms nearly agree: at 0.02 the exponential gives about 0.0198.
      const double w = v < 0.02 ? v : 1.0 - std::exp(-v);
      for (std::size_t g = 0; g < groups; ++g) {
        query->pmfW[g][row] = w;
        query->pmfV[g][row] = v;
      }
    }
  }

  array.bucketIndex.assign(iterations, std::vector<std::int16_t>(kPmfBucketCount, -1));
  for (std::size_t j = 0; j < array.queries.size(); ++j) {
    const QUERY& query = *array.queries[j];
    // Clamped so that a query's iteration cannot index past the tables when fewer were allocated.
    const auto own =
        static_cast<std::size_t>(std::clamp(query.iteration, 0, static_cast<int>(iterations) - 1));
    // Each bucket spans 131072 mass units, so a lower mass of 300000 falls into bucket 2. Windows
    // reaching beyond the table are cut at its ends.
    const int from = std::max(0, query.lowerMass >> 17);
    const int to = std::min(kPmfBucketCount - 1, query.upperMass >> 17);
    for (int bucket = from; bucket <= to; ++bucket) {
      for (std::size_t it = own; it < iterations; ++it) {
        std::int16_t& entry = array.bucketIndex[it][static_cast<std::size_t>(bucket)];
        // Queries are visited in ascending position and only an empty entry is written. Each entry
        // thus holds the first query touching the bucket whose iteration is at most it, or -1 if
        // there is none.
        if (entry == -1) entry = static_cast<std::int16_t>(j);
      }
    }
  }
  array.pmfTablesBuilt = true;
}

}  // namespace korvex
