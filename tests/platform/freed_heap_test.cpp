#include "platform/freed_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <thread>

namespace korvex::platform {
namespace {

// The reservation is for the heap's reach only: on a thread of its own (a
// heap of its own), nothing it took stays in use or unreturned.
TEST(FreedHeapTest, AReservedHeapHoldsNoMemoryAfterwardsAndStaysUsable) {
  std::thread([] {
    void* first = std::malloc(64);  // the thread's heap exists before
    const struct mallinfo2 before = ::mallinfo2();
    reserveThreadHeap(std::size_t{16} << 20);
    const struct mallinfo2 after = ::mallinfo2();
    constexpr std::size_t kSlack = 512 * 1024;
    EXPECT_LE(after.uordblks, before.uordblks + kSlack) << "pieces left in use";
    EXPECT_LE(after.fordblks, before.fordblks + kSlack) << "freed pages kept";
    void* later = std::malloc(std::size_t{1} << 20);
    EXPECT_NE(later, nullptr);
    std::free(later);
    std::free(first);
  }).join();
}

}  // namespace
}  // namespace korvex::platform
