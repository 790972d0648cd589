/*
 * Empties the holder first, then drops its use; the last use destroys the object before the block
 * goes.
 */
#include "pal/pal_ref_counter.h"

namespace KORVEX_PAL_NAMESPACE {

void RefCounterBase::releaseUse() noexcept {
  Block* block = std::exchange(m_block, nullptr);
  if (block == nullptr) return;
  if (block->uses.fetch_sub(1) == 1) {
    block->destroyObject();
    if (block->weaks.fetch_sub(1) == 1) delete block;
  }
}

}  // namespace KORVEX_PAL_NAMESPACE
