#include "platform/freed_heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <thread>

namespace korvex::platform {
namespace {

constexpr std::size_t kSlack = 512 * 1024;

// What the allocator says before and after a reservation of bytes on a
// thread of its own (a heap of its own), and whether a block of 1 MiB could
// still be had after it.
struct Reservation {
  struct mallinfo2 before {};
  struct mallinfo2 after {};
  bool usableAfter = false;
};

Reservation reserveOnThreadOfItsOwn(std::size_t bytes) {
  Reservation seen;
  std::thread([&seen, bytes] {
    void* first = std::malloc(64);  // the thread's heap exists before
    seen.before = ::mallinfo2();
    reserveThreadHeap(bytes);
    seen.after = ::mallinfo2();
    void* later = std::malloc(std::size_t{1} << 20);
    seen.usableAfter = later != nullptr;
    std::free(later);
    std::free(first);
  }).join();
  return seen;
}

// The reservation is for the heap's reach only: nothing it took stays in use
// or unreturned.
TEST(FreedHeapTest, AReservedHeapHoldsNoMemoryAfterwardsAndStaysUsable) {
  const Reservation seen = reserveOnThreadOfItsOwn(std::size_t{16} << 20);
  EXPECT_LE(seen.after.uordblks, seen.before.uordblks + kSlack) << "pieces left in use";
  EXPECT_LE(seen.after.fordblks, seen.before.fordblks + kSlack) << "freed pages kept";
  EXPECT_TRUE(seen.usableAfter);
}

// The limit is the process's: the case runs in a child of its own. A
// freshly started allocator maps a 24 MiB block apart; kept in the heap, it
// takes no mapping of its own.
TEST(FreedHeapDeathTest, LargeBlocksKeptInTheHeapTakeNoMappingOfTheirOwn) {
#ifdef KORVEX_SANITIZED_PROGRAM
  GTEST_SKIP() << "the sanitizer's allocator takes the C library's place";
#endif
  const auto blocksMappedApart = [] { return ::mallinfo2().hblks; };
  // Touched, so that no compiler drops the pair of calls.
  const auto take = [](std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (block != nullptr) *static_cast<volatile char*>(block) = 1;
    return block;
  };
  EXPECT_EXIT(
      {
        constexpr std::size_t kBlock = std::size_t{24} << 20;
        const std::size_t atStart = blocksMappedApart();
        void* apart = take(kBlock);
        const bool mappedAtFirst = blocksMappedApart() == atStart + 1;
        std::free(apart);

        keepLargeBlocksInHeaps();
        void* kept = take(kBlock);
        const bool inTheHeap = kept != nullptr && blocksMappedApart() == atStart;
        std::free(kept);
        // The status names the checks that failed: 1 and 2 in this order.
        std::exit((mappedAtFirst ? 0 : 1) + (inTheHeap ? 0 : 2));
      },
      ::testing::ExitedWithCode(0), "");
}

// Where the heaps keep large blocks, the reservation is one block of the
// thread's heap: it is not mapped apart, and afterwards it holds nothing,
// as the pieces hold nothing above. The limit is the process's: a child.
TEST(FreedHeapDeathTest, AReservationWhereTheHeapsKeepLargeBlocksHoldsNothingAfterwards) {
#ifdef KORVEX_SANITIZED_PROGRAM
  GTEST_SKIP() << "the sanitizer's allocator takes the C library's place";
#endif
  EXPECT_EXIT(
      {
        keepLargeBlocksInHeaps();
        const Reservation seen = reserveOnThreadOfItsOwn(std::size_t{16} << 20);
        int failed = 0;
        if (seen.after.hblks != seen.before.hblks) failed |= 1;
        if (seen.after.uordblks > seen.before.uordblks + kSlack) failed |= 2;
        if (seen.after.fordblks > seen.before.fordblks + kSlack) failed |= 4;
        if (!seen.usableAfter) failed |= 8;
        // The status names the checks that failed, one bit each.
        std::exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

// Kept to the end, the heap's freed top stays in the heap, ready for the
// next block, where it was handed back before. The setting is the
// process's: a child, whose main heap is the one the allocator reports the
// top of.
TEST(FreedHeapDeathTest, FreedPagesKeptToTheEndStayInTheHeap) {
#ifdef KORVEX_SANITIZED_PROGRAM
  GTEST_SKIP() << "the sanitizer's allocator takes the C library's place";
#endif
  const auto freedTopKept = [] {
    constexpr std::size_t kBlock = std::size_t{4} << 20;
    void* block = std::malloc(kBlock);
    if (block != nullptr) static_cast<volatile char*>(block)[kBlock - 1] = 1;
    std::free(block);
    return ::mallinfo2().keepcost >= kBlock / 2;
  };
  EXPECT_EXIT(
      {
        keepLargeBlocksInHeaps();
        const bool keptBefore = freedTopKept();
        keepFreedPagesToTheEnd();
        const bool keptAfter = freedTopKept();
        // The status names the checks that failed: 1 and 2 in this order.
        std::exit((keptBefore ? 1 : 0) + (keptAfter ? 0 : 2));
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvex::platform
