/*
 * Replaces the global operator new and delete with versions over malloc and free. Both forms of
 * new go through allocate, which adds to a counter shared by the threads and obeys a refusal flag
 * kept per thread; the functions in korvex::test read the counter and set the flag.
 */
#include "support/replaced_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(KORVEX_SANITIZED_PROGRAM)
#define KORVEX_REPLACE_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVEX_REPLACE_ALLOCATOR 0
#endif
#endif
#ifndef KORVEX_REPLACE_ALLOCATOR
#define KORVEX_REPLACE_ALLOCATOR 1
#endif

namespace {
std::atomic<std::size_t> g_allocations{0};
thread_local bool g_refusing = false;
}  // namespace

namespace korvex::test {
bool allocationCountingAvailable() { return KORVEX_REPLACE_ALLOCATOR != 0; }
std::size_t allocationCount() { return g_allocations.load(std::memory_order_relaxed); }
bool allocationRefusalAvailable() { return KORVEX_REPLACE_ALLOCATOR != 0; }
void refuseAllocationsOnThisThread(bool refuse) { g_refusing = refuse; }
}  // namespace korvex::test

#if KORVEX_REPLACE_ALLOCATOR
namespace {
// Each call counts once, however many rounds it takes and even if it throws. malloc may return
// null for size 0, so 1 byte is asked for instead.
void* allocate(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  while (true) {
    if (!g_refusing) {
      if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    // The handler may free memory, lift the refusal or throw; if it returns, the request is tried
    // again.
    handler();
  }
}
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// Kept out of line: inlined into a caller, the free() here meets that
// caller's operator new, and GCC reports the pair as mismatched.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif
