#include "platform/page_population.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

namespace korvex::platform {
namespace {

// Which pages of a mapping are backed.
std::vector<bool> residentPages(void* start, std::size_t pages, std::size_t pageSize) {
  std::vector<unsigned char> flags(pages);
  EXPECT_EQ(::mincore(start, pages * pageSize, flags.data()), 0);
  std::vector<bool> resident;
  for (const unsigned char flag : flags) resident.push_back((flag & 1) != 0);
  return resident;
}

// Only the whole pages of the range are backed, their bytes still zero;
// the part pages at its ends and the pages beyond are left alone.
TEST(PagePopulationTest, BacksTheWholePagesOfTheRangeOnly) {
  const std::size_t pageSize = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kPages = 8;
  const struct {
    const char* what;
    void (*populate)(char* start, std::size_t bytes);
  } cases[] = {
      {"for writing", [](char* start, std::size_t bytes) { populatePagesForWriting(start, bytes); }},
      {"for reading", [](char* start, std::size_t bytes) { populatePagesForReading(start, bytes); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    void* mapping = ::mmap(nullptr, kPages * pageSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    char* bytes = static_cast<char*>(mapping);
    c.populate(bytes + 100, 5 * pageSize);
    const std::vector<bool> resident = residentPages(mapping, kPages, pageSize);
    if (resident[1]) {
      EXPECT_EQ(resident, (std::vector<bool>{false, true, true, true, true, false, false, false}));
    } else {
      // A kernel without the call: nothing is done, and nothing breaks.
      EXPECT_EQ(resident, std::vector<bool>(kPages, false));
    }
    for (std::size_t i = 0; i < kPages * pageSize; i += pageSize) EXPECT_EQ(bytes[i], 0);
    ASSERT_EQ(::munmap(mapping, kPages * pageSize), 0);
  }
}

}  // namespace
}  // namespace korvex::platform
