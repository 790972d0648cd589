/*
 * Builds a performance data block for two made-up processes and walks it as a reader would, by the
 * offsets and lengths stored in it. The walk goes from the header to the process object, then
 * through each instance and its counters, and must end exactly at the block's end.
 */
#include "platform/process_performance_data.h"

#include <gtest/gtest.h>

namespace korvex::platform {
namespace {

// Reads little-endian. The top byte is widened to unsigned first, since shifting it by 24 as an
// int could reach the sign bit.
std::uint32_t at32(const std::vector<std::uint8_t>& block, std::size_t offset) {
  return block[offset] | block[offset + 1] << 8 | block[offset + 2] << 16 |
         static_cast<std::uint32_t>(block[offset + 3]) << 24;
}

std::u16string nameAt(const std::vector<std::uint8_t>& block, std::size_t offset, std::size_t bytes) {
  std::u16string name;
  for (std::size_t i = 0; i + 1 < bytes; i += 2)
    name += static_cast<char16_t>(block[offset + i] | block[offset + i + 1] << 8);
  return name;
}

TEST(ProcessPerformanceData, LaysOutTheProcessObjectAsWindowsDoes) {
  const auto block = processPerformanceBlock({{7, "sleep", "/usr/bin/sleep", 0}, {42, "grüße", "", 13}});
  EXPECT_EQ(nameAt(block, 0, 8), u"PERF");
  EXPECT_EQ(at32(block, 12), 1u);  // version
  EXPECT_EQ(at32(block, 20), block.size());
  EXPECT_EQ(at32(block, 28), 1u);
  const std::size_t object = at32(block, 24);
  EXPECT_EQ(at32(block, object), block.size() - object);
  EXPECT_EQ(at32(block, object + 12), kProcessObjectTitleIndex);
  ASSERT_EQ(at32(block, object + 40), 2u);

  std::size_t instance = object + at32(block, object + 4);
  const std::pair<std::u16string, std::uint32_t> expected[] = {{u"sleep", 7}, {u"grüße", 42}};
  for (const auto& [name, pid] : expected) {
    const std::uint32_t length = at32(block, instance);
    EXPECT_EQ(length % 8, 0u);
    // The size includes the terminating zero: "sleep" takes 6 units of 2 bytes, so 12.
    const std::uint32_t nameBytes = at32(block, instance + 20);
    EXPECT_LE(at32(block, instance + 16) + nameBytes, length);
    EXPECT_EQ(nameAt(block, instance + at32(block, instance + 16), nameBytes), name + u'\0');
    const std::size_t counters = instance + length;
    EXPECT_EQ(at32(block, counters + 8), pid);
    // The counter block starts with its own length, which leads to the next instance.
    instance = counters + at32(block, counters);
  }
  EXPECT_EQ(instance, block.size());
}

}  // namespace
}  // namespace korvex::platform
