// The best scores of each query of a result list, in blocks made when a
// query first keeps a score.
//
// A search thread's list holds a chunk's queries, yet on a chunk of a
// thousand queries a thread keeps scores for a tenth to a half of them; a
// block for every query, zeroed as the list was set up, cost each thread
// its pages (a hundred on such a chunk, each faulted in as the chunk's
// search began, all threads at once). A query without a block reads as
// one holding no score (all zeros), as a new block does.
//
// Blocks are handed out in the order queries first ask for them, from
// slabs kept when the list is set up again for the next chunk. Not
// thread-safe while blocks are made on demand: a list whose queries are
// written in shares by several threads at once (the master lists) makes
// every query's block when it is set up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace korvex {

class BestScoreBlocks {
 public:
  static constexpr std::size_t kScoresPerQuery = 50;
  using Block = std::array<double, kScoresPerQuery>;

  // `queries` queries, none holding a score; the slabs made before stay.
  // With everyBlockNow, each query's block is made here rather than on its
  // first write.
  void reset(std::size_t queries, bool everyBlockNow);
  // Forgets the queries and frees the slabs.
  void release();

  std::size_t queryCount() const { return m_blockOf.size(); }
  // Query q's scores, best first, zeros past the last; all zeros for a
  // query that never asked for its block.
  std::span<const double, kScoresPerQuery> of(std::size_t q) const {
    const std::int32_t block = m_blockOf[q];
    return block < 0 ? std::span<const double, kScoresPerQuery>(kNoScores) : blockAt(block);
  }
  // Query q's block for writing, made (all zeros) on its first call.
  std::span<double, kScoresPerQuery> forWriting(std::size_t q);
  // Blocks handed out since the last reset.
  std::size_t blocksInUse() const { return m_inUse; }

 private:
  static constexpr std::size_t kBlocksPerSlab = 32;
  static constexpr Block kNoScores{};

  std::int32_t makeBlock();

  const Block& blockAt(std::int32_t block) const {
    const auto b = static_cast<std::size_t>(block);
    return m_slabs[b / kBlocksPerSlab][b % kBlocksPerSlab];
  }
  Block& blockAt(std::int32_t block) {
    return const_cast<Block&>(std::as_const(*this).blockAt(block));
  }

  std::vector<std::int32_t> m_blockOf;  // per query; -1: no block
  std::vector<std::unique_ptr<Block[]>> m_slabs;
  std::size_t m_inUse = 0;
};

}  // namespace korvex
