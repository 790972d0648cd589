#include "platform/page_population.h"

#include <sys/mman.h>

#include <cstdint>

#include "platform/page_size.h"

namespace korvex::platform {
namespace {

// Linux 5.14; older headers lack the names.
#ifndef MADV_POPULATE_WRITE
constexpr int kPopulateRead = 22;
constexpr int kPopulateWrite = 23;
#else
constexpr int kPopulateRead = MADV_POPULATE_READ;
constexpr int kPopulateWrite = MADV_POPULATE_WRITE;
#endif

void populateWholePages(const void* start, std::size_t bytes, int advice) {
  const std::uintptr_t page = pageSize();
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  // Only whole pages: a part page at either end may hold other data, and
  // is faulted in by the first access anyway.
  const std::uintptr_t from = (first + page - 1) & ~(page - 1);
  const std::uintptr_t to = (first + bytes) & ~(page - 1);
  if (to <= from) return;
  static_cast<void>(::madvise(reinterpret_cast<void*>(from), to - from, advice));
}

}  // namespace

void populatePagesForWriting(void* start, std::size_t bytes) {
  populateWholePages(start, bytes, kPopulateWrite);
}

void populatePagesForReading(const void* start, std::size_t bytes) {
  populateWholePages(start, bytes, kPopulateRead);
}

void touchPagesForReading(const void* start, std::size_t bytes) {
  const std::size_t page = pageSize();
  const auto* bytesAt = static_cast<const volatile unsigned char*>(start);
  for (std::size_t at = 0; at < bytes; at += page) static_cast<void>(bytesAt[at]);
}

}  // namespace korvex::platform
