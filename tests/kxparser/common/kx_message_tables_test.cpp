/*
 * Guards the message tables against accidental edits. Row counts per area, number ranges and
 * uniqueness catch lost, added or misplaced rows, and sample rows pin exact texts and severities.
 * A small scanner of printf directives then checks that the texts can be formatted by glibc with
 * the argument types callers pass. A deliberate change to a table therefore needs the expected
 * counts here changed with it.
 */
#include "kxparser/common/kx_message_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace tessolin {
namespace {

// Number of the row that closes the main table. It is no message, so the count per area leaves it
// out; otherwise it would show up as area 0xFF.
constexpr std::uint32_t kMainTerminator = 0xFFFF;

// Rows per area: the main table's area is the high byte of the 16-bit number,
// the debug table's the byte above the index.
std::map<std::uint32_t, int> countByArea(std::span<const kx_message_row> table) {
  std::map<std::uint32_t, int> counts;
  for (const kx_message_row& row : table) {
    // The shift drops the index and the mask drops what lies above the area: 0x1A17 gives 0x1A,
    // and 0x10161 gives 0x101, then 0x01.
    if (row.number != kMainTerminator) ++counts[(row.number >> 8) & 0xFF];
  }
  return counts;
}

TEST(KxMessageTables, NumbersAreUniqueAcrossAllTables) {
  std::set<std::uint32_t> seen;
  for (auto table : {mainMessageTable(), debugMessageTable(), traceMessageTable()}) {
    for (const kx_message_row& row : table) {
      // insert reports false in second when the number is already there, so a duplicate fails at
      // its later occurrence.
      EXPECT_TRUE(seen.insert(row.number).second) << "number 0x" << std::hex << row.number;
    }
  }
}

TEST(KxMessageTables, MainTableRowsPerArea) {
  // Areas without rows, such as 0x07, must be missing here too, because the maps are compared
  // whole and countByArea creates no zero entries.
  const std::map<std::uint32_t, int> expected = {
      {0x00, 61}, {0x01, 18}, {0x02, 1},  {0x03, 2},  {0x04, 7},  {0x05, 4},
      {0x06, 42}, {0x08, 10}, {0x09, 3},  {0x0A, 15}, {0x0B, 9},  {0x10, 27},
      {0x11, 31}, {0x12, 7},  {0x13, 27}, {0x14, 19}, {0x15, 2},  {0x16, 2},
      {0x17, 11}, {0x18, 4},  {0x19, 14}, {0x1A, 25}, {0x1B, 18}, {0x1C, 1},
      {0x1D, 13}, {0x1E, 4},  {0x1F, 7},  {0x20, 8},  {0x21, 2},
  };
  EXPECT_EQ(countByArea(mainMessageTable()), expected);
  // 394 messages and the terminating row.
  EXPECT_EQ(mainMessageTable().size(), 395u);
}

TEST(KxMessageTables, MainTableEndsWithTheEmptyWarningRow) {
  const kx_message_row& last = mainMessageTable().back();
  EXPECT_EQ(last.number, kMainTerminator);
  EXPECT_EQ(last.severity, 2);
  EXPECT_STREQ(last.text, "");
}

TEST(KxMessageTables, DebugTableRowsPerArea) {
  const std::map<std::uint32_t, int> expected = {
      {0x01, 23}, {0x02, 18}, {0x03, 5}, {0x04, 27}, {0x05, 1},
      {0x06, 32}, {0x07, 44}, {0x08, 1}, {0x09, 8},  {0x0A, 7},
  };
  EXPECT_EQ(countByArea(debugMessageTable()), expected);
  // The area counts add up to 166 as well, so unlike the main table this one has no terminating
  // row.
  EXPECT_EQ(debugMessageTable().size(), 166u);
}

TEST(KxMessageTables, NumbersStayInTheirTablesRanges) {
  for (const kx_message_row& row : mainMessageTable()) {
    // The upper limit is the terminating row's own number. Debug numbers begin right above it, so
    // the two ranges cannot overlap.
    EXPECT_LE(row.number, 0xFFFFu);
    EXPECT_GE(row.severity, 1);
    EXPECT_LE(row.severity, 6);
  }
  for (const kx_message_row& row : debugMessageTable()) {
    EXPECT_GE(row.number, 0x10000u);
    EXPECT_LE(row.number, 0x1FFFFu);
    EXPECT_GE(row.severity, 3) << "number 0x" << std::hex << row.number;
    EXPECT_LE(row.severity, 6);
  }
}

// Both low hex digits are read as decimal ones, so 0x60009 is followed by 0x60010. From 0x60000 to
// 0x60044 that leaves 4 * 10 + 5 = 45 numbers, as many as there are rows; since numbers are
// unique, there is no gap.
TEST(KxMessageTables, TraceNumbersCountInDecimalDigitsAndAreInformation) {
  EXPECT_EQ(traceMessageTable().size(), 45u);
  for (const kx_message_row& row : traceMessageTable()) {
    EXPECT_EQ(row.severity, 3);
    EXPECT_GE(row.number, 0x60000u);
    EXPECT_LE(row.number, 0x60044u);
    EXPECT_LE(row.number & 0xF, 9u) << "number 0x" << std::hex << row.number;
    EXPECT_LE((row.number >> 4) & 0xF, 9u) << "number 0x" << std::hex << row.number;
  }
}

// Searches the tables in turn and returns a pointer to the matching row, or null when no table has
// the number.
const kx_message_row* find(std::uint32_t number) {
  for (auto table : {mainMessageTable(), debugMessageTable(), traceMessageTable()}) {
    for (const kx_message_row& row : table) {
      if (row.number == number) return &row;
    }
  }
  return nullptr;
}

TEST(KxMessageTables, SpotRowsAreExact) {
  const kx_message_row cases[] = {
      {1, 0x0, "This is number 0!"},
      {2, 0xF, "Malformed error tolerant value: [%s] in file"},
      {2, 0x30, "Cache file %s was not complete.  Continuing without cache"},
      {2, 0x625, "Expecting a comment or section name, but found \"%s\" in the file: %s."},
      {2, 0x1000, "Invalid session ID "},
      {4, 0x110B, "The session has been terminated and is therefore no longer valid"},
      {1, 0x1702, "Buffer too small - %u"},
      {1, 0x1905, "Korvex server login.pl=%s parser error: 0x%04X."},
      {1, 0x1A17, " '%s'."},
      {1, 0x1B08, "Stream ID is invalid: %lld '%s'."},
      {2, 0x1F06, "Target %s FDR %g%% could not be reached. Using minProbability = %g."},
      {2, 0x2005,
       "Passed accession value [%s] is not present in the search results.  The Average "
       "reference protein will not be updated. "},
      {6, 0x10161,
       "Debug: iterateHwlocChildren: %-8s,  logical: %3d, depth: %d, packageID: %d, coreID: %d."},
      {6, 0x10500, "%s. %d rows and %d columns \n%s"},
      {5, 0x10703, "findFamily(): %s peptide matrix (transposed)\n%s"},
      {3, 0x60011, "CProcessBase::_iteratePasses"},
      {3, 0x60037, "CProcessBase::_threadedSearchMethod %d - %s"},
  };
  for (const kx_message_row& expected : cases) {
    // Adds the number to any failure below, which would otherwise not tell which case it came
    // from.
    SCOPED_TRACE(testing::Message() << "number 0x" << std::hex << expected.number);
    const kx_message_row* row = find(expected.number);
    // Must stop the test here, because the next lines dereference the row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->severity, expected.severity);
    EXPECT_STREQ(row->text, expected.text);
  }
}

TEST(KxMessageTables, GapsHaveNoRow) {
  // Numbers inside the tables' ranges that must stay without a message. 0x6000A also breaks the
  // decimal digit rule of the trace numbers.
  for (std::uint32_t number : {0x608u, 0x1A07u, 0x10163u, 0x10407u, 0x6000Au}) {
    EXPECT_EQ(find(number), nullptr) << "number 0x" << std::hex << number;
  }
}

// The first directive in text that glibc printf would misread for the arguments
// our callers pass, or an empty string. Callers pass int or unsigned for plain
// integer conversions, long long for "ll", double, char, C texts and pointers;
// "l" alone (32-bit on the original platform), "I64" and "%n" are refused.
std::string badDirective(std::string_view text) {
  // Walks each directive in printf order: flags, width, precision, length, conversion. For "%04X"
  // the flag loop takes the 0, the width loop takes the 4, and X is looked up in the allowed set.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    const std::size_t start = i++;
    // A doubled percent sign prints one and takes no argument. i stands on the second sign, which
    // the loop's own increment then passes.
    if (i < text.size() && text[i] == '%') continue;
    while (i < text.size() && std::strchr("-+ #0", text[i]) != nullptr) ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    }
    bool longLong = false;
    // A single "l" is not consumed here. It is left in the conversion's place, where the lookup
    // refuses it, so "%ld" comes back as "%l". "I64" fails the same way at its "I", and so does a
    // "*" width.
    if (text.substr(i, 2) == "ll") {
      longLong = true;
      i += 2;
    }
    // The text ended inside the directive, as in "100%". This must come before the lookup, which
    // reads text[i].
    if (i >= text.size()) return std::string(text.substr(start));
    // After "ll" just the integer conversions remain, so "%llf" is refused although "%f" passes.
    const char* allowed = longLong ? "diuxX" : "diuxXcsfgep";
    if (std::strchr(allowed, text[i]) == nullptr) {
      // The result runs from the percent sign through the refused character: in "%llf" that is
      // positions 0 to 3, so the length is 3 - 0 + 1 = 4.
      return std::string(text.substr(start, i - start + 1));
    }
  }
  return {};
}

// Tests the scanner itself, since one that accepted everything would let the check of the tables
// pass unnoticed.
TEST(KxMessageTables, DirectiveCheckerRefusesWindowsAndUnsafeForms) {
  const struct {
    const char* text;
    const char* bad;
  } cases[] = {
      {"%s %d %u %-8s %3d %.6f %g%% %c %p 0x%04X %lld %llu", ""},
      {"100%", "%"},
      {"id %I64d", "%I"},
      {"count %ld", "%l"},
      {"size %lu", "%l"},
      {"wrote %n", "%n"},
      {"%llf", "%llf"},
  };
  for (const auto& c : cases) EXPECT_EQ(badDirective(c.text), c.bad) << c.text;
}

TEST(KxMessageTables, EveryDirectiveSuitsGlibcPrintf) {
  for (auto table : {mainMessageTable(), debugMessageTable(), traceMessageTable()}) {
    for (const kx_message_row& row : table) {
      EXPECT_EQ(badDirective(row.text), "") << "number 0x" << std::hex << row.number;
    }
  }
}

}  // namespace
}  // namespace tessolin
