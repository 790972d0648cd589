#include "platform/page_population.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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
  static const std::uintptr_t pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(start);
  // Only whole pages: a part page at either end may hold other data, and
  // is faulted in by the first access anyway.
  const std::uintptr_t from = (first + pageSize - 1) & ~(pageSize - 1);
  const std::uintptr_t to = (first + bytes) & ~(pageSize - 1);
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
  static const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const auto* bytesAt = static_cast<const volatile unsigned char*>(start);
  for (std::size_t at = 0; at < bytes; at += pageSize) static_cast<void>(bytesAt[at]);
}

}  // namespace korvex::platform
