/*
 * Builds performance data blocks in memory, damages chosen fields and checks how the search for a
 * process by name reacts. FindProcessInPerfBlock gets such a block directly with a claimed size,
 * and its failures come back as message text through FailureOf. IsProcessRunningInPerfData gets a
 * callback in place of the system query, which lets a test dictate buffer sizes and error codes.
 * The last test goes through the real process list instead.
 */
#include "installer/msi_support/process_perf.h"

#include <gtest/gtest.h>

#include <functional>

#include "installer/msi_support/session_test_fixture.h"
#include "pal/pal_exception.h"
#include "platform/process_performance_data.h"
#include "platform/win32_errors.h"

namespace msiu::test {
namespace {

using Block = std::vector<std::uint8_t>;

// Writes the value little-endian, lowest byte first, so 238 becomes EE 00 00 00. The caller must
// keep offset + 3 inside the block, as nothing here checks it.
void Put32(Block& block, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Get32(const Block& block, std::size_t offset) {
  // Bytes promote to signed int before a shift, so the top byte is made unsigned first; otherwise
  // a byte of 0x80 or more would be shifted into the sign bit.
  return block[offset] | block[offset + 1] << 8 | block[offset + 2] << 16 |
         static_cast<std::uint32_t>(block[offset + 3]) << 24;
}

// sleep (pid 10) then bash (pid 11), laid out as the registry serves them.
Block TwoProcesses() { return korvex::platform::processPerformanceBlock({{10, "sleep", "", 0}, {11, "bash", "", 0}}); }
constexpr std::size_t kObject = 88;
// The instances start after the object's definition, whose length is stored 4 bytes into the
// object, so the position is read from the block instead of being fixed here.
std::size_t FirstInstance(const Block& block) { return kObject + Get32(block, kObject + 4); }

std::u16string FailureOf(const Block& block, std::u16string_view name, std::size_t size) {
  try {
    FindProcessInPerfBlock(block.data(), size, name);
  } catch (const WIDE_CHAR_PAL::AssertFailure& failure) {
    return failure.message();
  }
  return u"<none>";
}

TEST(PerfData, ChecksTheBlockAsItWalksIt) {
  struct Case {
    const char* what;
    std::function<void(Block&)> damage;
    const char16_t* message;
  } cases[] = {
      {"signature", [](Block& b) { b[2] = 'X'; }, u"Perf data block signature is not valid."},
      {"version 2", [](Block& b) { Put32(b, 12, 2); }, u"Perf version field newer than expected."},
      {"no process object", [](Block& b) { Put32(b, kObject + 12, 238); }, u"Unable to locate required object type."},
      {"no instances", [](Block& b) { Put32(b, kObject + 40, 0); },
       u"Expected one or more perf object instances but there aren't any."},
      {"PERF_NO_INSTANCES", [](Block& b) { Put32(b, kObject + 40, 0xFFFFFFFFu); },
       u"Expected one or more perf object instances but there aren't any."},
      {"name past its instance", [](Block& b) { Put32(b, FirstInstance(b) + 20, 200); },
       u"Name field exceeds length of PID block."},
      {"header past the end", [](Block& b) { Put32(b, 24, 1u << 30); }, u"Perf data block ends inside a field."},
      {"instance longer than the block", [](Block& b) { Put32(b, FirstInstance(b), 1u << 20); },
       u"Perf data block ends inside a field."},
      {"more instances than the block holds", [](Block& b) { Put32(b, kObject + 40, 3); },
       u"Perf data block ends inside a field."},
  };
  // Every case starts from a fresh block, so one case's damage can't reach the next. The name
  // "nothing" matches neither process, which keeps the search from stopping early: with the count
  // raised to 3 it has to go on past bash and meet the end.
  for (const Case& c : cases) {
    Block block = TwoProcesses();
    c.damage(block);
    EXPECT_EQ(FailureOf(block, u"nothing", block.size()), c.message) << c.what;
  }
  // The size the query returned bounds every read, whatever the buffer holds.
  const Block block = TwoProcesses();
  // Sixteen bytes less cut into the last instance although the buffer still has them; 40 bytes end
  // before the object at 88 even starts.
  EXPECT_EQ(FailureOf(block, u"nothing", block.size() - 16), u"Perf data block ends inside a field.");
  EXPECT_EQ(FailureOf(block, u"x", 40), u"Perf data block ends inside a field.");
}

// The name asked for must be a prefix of the process name, not the reverse: "sle" finds sleep, but
// "sleepy" does not.
TEST(PerfData, NamesMatchByTheirStartIgnoringCase) {
  const Block block = TwoProcesses();
  const std::pair<const char16_t*, bool> cases[] = {
      {u"", true}, {u"sleep", true}, {u"SLEEP", true}, {u"sle", true}, {u"sleepy", false},
      {u"BASH", true}, {u"bashful", false}, {u"ls", false}};
  for (const auto& [name, found] : cases)
    EXPECT_EQ(FindProcessInPerfBlock(block.data(), block.size(), name), found) << Utf8(name);
}

TEST(PerfData, ANameFieldTooShortForItsTerminatorIsEmptyAndReadsNothingOutside) {
  Block block = korvex::platform::processPerformanceBlock({{10, "x", "", 0}});
  const std::size_t instance = FirstInstance(block);
  const std::uint32_t length = Get32(block, instance);
  // One byte of name at the very end of the instance.
  Put32(block, instance + 16, length - 1);
  // A UTF-16 character takes two bytes, so a one-byte field holds neither a character nor a
  // terminator. The name then counts as empty: "x" is not found, while the empty name still
  // matches as a prefix.
  Put32(block, instance + 20, 1);
  EXPECT_FALSE(FindProcessInPerfBlock(block.data(), block.size(), u"x"));
  EXPECT_TRUE(FindProcessInPerfBlock(block.data(), block.size(), u""));
}

TEST(PerfData, AShortBufferIsDoubledPastTheSizeAsked) {
  const Block block = TwoProcesses();
  std::vector<std::uint32_t> offered;
  // The size goes both ways: it comes in as the capacity offered and goes out as the size needed
  // or the bytes written.
  const bool found = IsProcessRunningInPerfData(u"bash", [&](std::uint8_t* buffer, std::uint32_t& size) {
    offered.push_back(size);
    if (size < 3u << 20) {
      size = 3u << 20;
      return korvex::platform::win32::ERROR_MORE_DATA;
    }
    std::copy(block.begin(), block.end(), buffer);
    size = static_cast<std::uint32_t>(block.size());
    return korvex::platform::win32::ERROR_SUCCESS;
  });
  EXPECT_TRUE(found);
  // The first offer is 1 MiB. The callback asks for 3 MiB, and the next offer is twice that, 6
  // MiB, which passes its check and ends the loop.
  EXPECT_EQ(offered, (std::vector<std::uint32_t>{1u << 20, 6u << 20}));
  try {
    // A code other than ERROR_MORE_DATA ends the query at once. Code 5 is wrapped as a Win32
    // HRESULT, 0x80070000 | 5 = 0x80070005.
    IsProcessRunningInPerfData(u"bash", [](std::uint8_t*, std::uint32_t&) { return 5u; });
    ADD_FAILURE();
  } catch (const MSIError& error) {
    EXPECT_EQ(error.GetText(), u"Unable to query perf data");
    EXPECT_EQ(static_cast<std::uint32_t>(error.GetHResult()), 0x80070005u);
  }
}

// Depends on the name of the test executable: it has to begin with msiu_shared_tests, so renaming
// the build target breaks this test.
TEST(PerfData, FindsThisTestProgramAmongTheRunningProcesses) {
  EXPECT_TRUE(IsProcessRunningPerf(u"msiu_shared_tests"));
  EXPECT_FALSE(IsProcessRunningPerf(u"no-such-program-runs-here"));
}

}  // namespace
}  // namespace msiu::test
