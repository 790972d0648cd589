/*
 * Keeps one block index per query into a pool of slabs; reset rewinds the pool's counter without
 * freeing the slabs, so makeBlock hands out old memory before it allocates more.
 */
#include "nph_korvex/results/best_score_blocks.h"

namespace korvex {

void BestScoreBlocks::reset(std::size_t queries, bool everyBlockNow) {
  m_blockOf.assign(queries, -1);
  m_inUse = 0;
  if (!everyBlockNow) return;
  for (std::int32_t& block : m_blockOf) block = makeBlock();
}

void BestScoreBlocks::release() {
  std::vector<std::int32_t>().swap(m_blockOf);
  std::vector<std::unique_ptr<Block[]>>().swap(m_slabs);
  m_inUse = 0;
}

std::span<double, BestScoreBlocks::kScoresPerQuery> BestScoreBlocks::forWriting(std::size_t q) {
  std::int32_t& block = m_blockOf[q];
  if (block < 0) block = makeBlock();
  return blockAt(block);
}

std::int32_t BestScoreBlocks::makeBlock() {
  if (m_inUse == m_slabs.size() * kBlocksPerSlab) {
    // Left uninitialised: each block is zeroed as it is handed out.
    m_slabs.push_back(std::make_unique_for_overwrite<Block[]>(kBlocksPerSlab));
  }
  const auto block = static_cast<std::int32_t>(m_inUse++);
  // A slab kept over a reset still holds earlier scores, so reused blocks need this as much as new
  // ones.
  blockAt(block).fill(0.0);
  return block;
}

}  // namespace korvex
