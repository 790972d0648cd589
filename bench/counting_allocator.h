// A counting global allocator for the benchmarks: every operator new of
// the program adds one to allocationCount(), so a benchmark can show how
// many heap allocations a loop makes after its warm-up. Include it in one
// source file of a benchmark program only.
//
// The address sanitizer keeps the global allocator for itself: a sanitized
// build counts nothing.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace bench {
inline std::atomic<long long> g_allocations{0};
inline long long allocationCount() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace bench

#if !defined(__SANITIZE_ADDRESS__)
void* operator new(std::size_t size) {
  bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
