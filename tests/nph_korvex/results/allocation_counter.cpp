/*
 * Replaces the program's global operator new and delete with versions over malloc and free, the
 * allocating ones adding one to a counter that allocationCount() reads. Where the macro is 0 the
 * replacements are left out.
 */
#include "nph_korvex/results/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(KORVEX_SANITIZED_PROGRAM)
#define KORVEX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef KORVEX_COUNT_ALLOCATIONS
#define KORVEX_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

namespace korvex::test {
bool allocationCountingAvailable() { return KORVEX_COUNT_ALLOCATIONS != 0; }
std::size_t allocationCount() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace korvex::test

#if KORVEX_COUNT_ALLOCATIONS
namespace {
void* countedAllocate(std::size_t size) {
  // Relaxed order is enough: the count orders no other memory, and the atomic add loses no call
  // from another thread.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like a failure here, so an empty request asks for
  // 1 byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
// Kept out of line: inlined into a caller, the free() here meets that
// caller's operator new, and GCC reports the pair as mismatched.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
