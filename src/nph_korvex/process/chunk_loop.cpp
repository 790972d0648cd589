/*
 * Runs one pass over the chunks by calling the step interface in a fixed order, with the shared
 * chunk index deciding what is read and when the loop ends. A failed read or search leaves the
 * pass at once, without the steps that follow it. The protein count and the binomial tables are
 * separate calculations that use none of the loop's state.
 */
#include "nph_korvex/process/chunk_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "nph_korvex/params/pass_plan.h"

namespace korvex {

bool moreChunksFollow(const ChunkState& chunks, int passNo, int passesTotal) {
  // With 3 chunks and 2 passes, index 2 gives true in pass 0, since pass 1 is still to come, and
  // false in pass 1.
  const bool lastChunk = chunks.singleChunk || chunks.chunkIndex == chunks.chunkCount - 1;
  return !(lastChunk && passNo == passesTotal - 1);
}

bool runChunkLoop(ChunkLoopSteps& steps, ChunkState& chunks, int passNo, int passesTotal,
                  bool firstChunkInMemory) {
  const bool errorTolerantPass = passNo >= kErrorTolerantPass;
  bool firstChunk = firstChunkInMemory;
  do {
    if (firstChunk) {
      steps.beginFirstChunk();
    } else {
      steps.clearForNextChunk();
      // Advancing before the read turns the initial index of -1 into 0, the first chunk.
      if (!chunks.singleChunk) ++chunks.chunkIndex;
      steps.beginChunk();
      if (!steps.readChunk(chunks.chunkIndex, errorTolerantPass)) return false;
      steps.prepareMassComponents();
    }
    steps.prepareChunk();
    const bool more = moreChunksFollow(chunks, passNo, passesTotal);
    if (!steps.doChunk(more)) return false;
    steps.freeChunk(more);
    // Earlier passes read the chunk files again.
    if (passNo == passesTotal - 1) steps.deleteChunkFile(chunks.chunkIndex);
    steps.endChunk();
    firstChunk = false;
  } while (!chunks.singleChunk && chunks.chunkIndex != chunks.chunkCount - 1);
  return true;
}

std::uint64_t crosslinkProteinCount(
    const std::vector<std::string>& databaseNames,
    const std::vector<std::uint64_t>& entriesToSearch,
    const std::vector<std::pair<std::string, std::string>>& linkedProteins) {
  std::uint64_t total = 0;
  for (std::size_t database = 0; database < databaseNames.size(); ++database) {
    std::uint64_t count = 0;
    for (const auto& [name, accession] : linkedProteins) {
      if (name != databaseNames[database]) continue;
      if (accession.empty()) {
        // The whole entry count replaces the tally so far: two accessions followed by an empty
        // one, with 5000 entries, give 5000 and not 5002.
        count = database < entriesToSearch.size() ? entriesToSearch[database] : 0;
        break;
      }
      ++count;
    }
    total += count;
  }
  return total;
}

BinomialTables makeBinomialTables() {
  BinomialTables tables;
  tables.coefficients.assign(BinomialTables::kRows, std::vector<double>(BinomialTables::kRows, 0));
  tables.scores.assign(BinomialTables::kRows, std::vector<double>(BinomialTables::kRows, 0));
  constexpr double kLargest = std::numeric_limits<double>::max();
  for (int n = 0; n < BinomialTables::kRows; ++n) {
    std::vector<double>& c = tables.coefficients[n];
    std::vector<double>& s = tables.scores[n];
    c[0] = 1;
    s[0] = 0;
    const double guard = kLargest / std::max(n, 1);
    for (int k = 1; k <= n; ++k) {
      // Each coefficient comes from the one before: for n = 5, 1 * 5 / 1 = 5, then 5 * 4 / 2 = 10.
      // The factor is at most n, so a value below the guard cannot overflow before the division.
      c[k] = c[k - 1] >= guard ? c[k - 1] : c[k - 1] * (n - k + 1) / k;
      s[k] = -10 * std::log10(c[k]);
    }
  }
  return tables;
}

const BinomialTables& binomialTables() {
  static const BinomialTables tables = makeBinomialTables();
  return tables;
}

}  // namespace korvex
