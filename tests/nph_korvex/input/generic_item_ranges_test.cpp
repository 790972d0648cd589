#include "nph_korvex/input/generic_item_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace korvex {
namespace {

using Outcome = GenericItemSpan::Outcome;

// A span as text, so that a failing case shows where the cuts differ.
std::string shown(const GenericItemSpan& span) {
  return std::to_string(span.offset) + "+" + std::to_string(span.length) + " lines " +
         std::to_string(span.firstLine) + "-" + std::to_string(span.lastLine) + " kind " +
         std::to_string(span.kind) + " outcome " + std::to_string(static_cast<int>(span.outcome));
}

// One cut from the first byte: what every split into ranges must give.
std::vector<std::string> cutFromTheStart(std::string_view text, int firstLine) {
  GenericItemScanner scanner(text, 0, firstLine);
  std::vector<std::string> spans;
  GenericItemSpan span;
  while (scanner.next(span)) {
    spans.push_back(shown(span));
    if (span.outcome == Outcome::kTooLong || span.outcome == Outcome::kUnended) break;
  }
  return spans;
}

std::vector<std::string> cutInRanges(std::string_view text, int firstLine, int threads,
                                     std::size_t rangeBytes, int* rescanned = nullptr) {
  GenericItemRanges ranges(text, firstLine, threads, rangeBytes);
  std::vector<std::string> spans;
  const std::vector<GenericItemSpan>* round = nullptr;
  while (ranges.next(round)) {
    for (const GenericItemSpan& span : *round) spans.push_back(shown(span));
  }
  if (rescanned != nullptr) *rescanned = ranges.rescanned();
  return spans;
}

std::string block(int i, std::string_view end = "\n") {
  std::string text = "BEGIN IONS" + std::string(end) + "TITLE=s" + std::to_string(i) +
                     std::string(end) + "PEPMASS=500." + std::to_string(i) + std::string(end);
  for (int p = 0; p <= i % 4; ++p) text += std::to_string(150 + p) + " 5" + std::string(end);
  return text + "END IONS" + std::string(end);
}

std::string blocks(int count, std::string_view end = "\n") {
  std::string text;
  for (int i = 0; i < count; ++i) text += block(i, end);
  return text;
}

// Blocks, every third one after a block that lacks its END IONS and so
// runs on through it.
std::string unended(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i % 3 == 1 ? "BEGIN IONS\nPEPMASS=1\n" : "") + block(i);
  return text;
}

// Where the next range may begin: a line starting BEGIN IONS in either case.
TEST(GenericBlockStartTest, LineStartsOfBeginIons) {
  struct Case {
    std::string text;
    std::size_t from;
    std::size_t expected;
  };
  const std::string nul("x\0begin ions\n", 13);
  const Case cases[] = {
      {"BEGIN IONS\n", 0, 0},
      {"BEGIN IONS\n", 1, 11},               // inside the line: none after it
      {"x\nBEGIN IONS\n", 1, 2},
      {"x\r\nbegin ions\n", 2, 3},           // from the middle of a CR LF
      {"x\n\rBegin Ions\n", 2, 3},           // LF CR is one line end
      {nul, 0, 2},                           // NUL ends a line
      {"xBEGIN IONS\nBEGIN IONS", 0, 12},    // not at a line start
      {" BEGIN IONS\nEND IONS\n", 0, 21},    // a blank before it
      {"x\n#BEGIN IONS\nBEGIN ION\n", 0, 24},
      {"x\nBEGIN IONS", 3, 12},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(genericBlockStartFrom(c.text, c.from), c.expected) << c.text << " from " << c.from;
  }
}

// Every split of each text into ranges, by threads and range size, gives
// the spans, line numbers and stop of one cut from the first byte.
TEST(GenericItemRangesTest, EverySplitCutsAsOneCutFromTheStart) {
  std::string overlong = "BEGIN IONS\nPEPMASS=500.3\n";
  while (overlong.size() <= kMaxGenericBlockLength) overlong += "200.123456 10.5\n";
  overlong += "END IONS\n";
  const std::string longLine = "200 " + std::string(kMaxPeakListLineLength, '1') + "\n";
  struct Case {
    const char* name;
    std::string text;
    int rescans;  // whether some split must scan a range again
  };
  const Case cases[] = {
      {"blocks, LF", blocks(40), 0},
      {"blocks, CR LF", blocks(40, "\r\n"), 0},
      {"blocks, LF CR", blocks(40, "\n\r"), 0},
      {"blocks, CR", blocks(40, "\r"), 0},
      {"blocks, NUL", blocks(40, std::string_view("\0", 1)), 0},
      {"comments and blanks between and inside",
       "# head\n\n" + block(1) + "\n;x\n" + block(2) + "BEGIN IONS\n#c\n\n!x\nPEPMASS=3\nEND IONS\n" +
           blocks(20) + "\n\n\n",
       0},
      {"single lines and masses among blocks",
       blocks(10) + "1000.5 FROM(500.75,2+)\n512.3 100\nBEGIN IONS TITLE(x)\n" + blocks(10) +
           "400.2\n",
       0},
      {"blocks without END IONS run across BEGIN IONS lines", unended(40), 1},
      {"an overlong block, dropped", blocks(5) + overlong + blocks(5), 0},
      {"a line too long inside a block",
       blocks(10) + "BEGIN IONS\nPEPMASS=1\n" + longLine + "END IONS\n" + blocks(10), 0},
      {"a line too long between items", blocks(10) + longLine + blocks(10), 0},
      {"the text ends inside a block", blocks(20) + "BEGIN IONS\nPEPMASS=1\n200 1\n", 0},
      {"no line end at the end", blocks(10) + "END IONS", 0},
      {"begin ions in other cases", "begin ions\nPEPMASS=1\n1 1\nend ions\n" + blocks(10), 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected = cutFromTheStart(c.text, 7);
    ASSERT_FALSE(expected.empty()) << c.name;
    int rescansSeen = 0;
    for (const int threads : {1, 2, 3, 8}) {
      for (const std::size_t rangeBytes : {std::size_t{1}, std::size_t{50}, std::size_t{97},
                                           std::size_t{1000}, std::size_t{1} << 20}) {
        int rescanned = 0;
        EXPECT_EQ(cutInRanges(c.text, 7, threads, rangeBytes, &rescanned), expected)
            << c.name << ", " << threads << " threads, ranges of " << rangeBytes;
        rescansSeen += rescanned;
      }
    }
    EXPECT_EQ(rescansSeen > 0, c.rescans > 0) << c.name;
  }
}

TEST(GenericItemRangesTest, EmptyAndBlankTextsGiveNoItems) {
  for (const std::string& text : {std::string(), std::string("\n\n# x\n \t\n")}) {
    EXPECT_TRUE(cutInRanges(text, 1, 4, 2).empty());
  }
}

}  // namespace
}  // namespace korvex
