/*
 * Checks how one query line is cut into terms, and which message a malformed line raises. Each
 * test passes a line through split(), which gives splitQueryTerms fresh lists and collects its
 * outputs, while a SearchMessageRecorder alive during the call catches the messages. Entry 0 of
 * the offset and kind lists stands for the leading number, so term n sits at index n and count
 * terms fill count + 1 entries.
 */
#include "nph_korvex/input/query_line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nph_korvex/params/search_message_recorder.h"

namespace korvex {
namespace {

struct Split {
  int count = 0;
  bool error = false;
  std::vector<int> offsets = std::vector<int>(kInitialTermListSize, 0);
  std::vector<int> kinds = std::vector<int>(kInitialTermListSize, kLeadingPartKind);
  QueryParameters parameters;
};

// The default line number 7 is what the table test expects back as the first message argument.
Split split(const std::string& line, int lineNumber = 7) {
  Split result;
  result.count = splitQueryTerms(line.c_str(), result.parameters, result.offsets, result.kinds,
                                 lineNumber, result.error);
  return result;
}

TEST(QueryLineSplitterTest, EdgeCasesOfTheSyntax) {
  const struct {
    const char* line;
    int terms;
    int message;  // 0: none
    const char* details;
  } kCases[] = {
      {"1000.5 seq(ABC)", 1, 0, ""},
      {"1000.5", 0, 0, ""},
      {"1000.5 seq(A) \t\x1a", 1, 0, ""},
      {"1000.5seq(ABC)", 0, 88, ""},
      {"seq(ABC)", 0, 88, ""},
      {"1000.5 seq(ABC) junk", 0, 88, "No text after final ( on the line"},
      {"1000.5 TITLE(x) junk comp(2[C])", 2, 0, ""},
      {"1000.5 foo(1)", 0, 63, ""},
      {"1000.5 TITLE(a) TITLE(b)", 0, 88,
       "This parameter was specified too many times for this spectrum."},
      {"1000.5 SCANS[1](5) SCANS[2](6)", 2, 0, ""},
      {"1000.5 SCANS[x](5)", 1, 0, ""},
      {"1000.5 SCANS[2]5)(1)", 0, 537, "SCANS[](xxx)"},
      // Without any "(" a line has no terms to check.
      {"1000.5 SCANS[2]5)", 0, 0, ""},
      {"1000.5 seq(ABC", 0, 88, "Missing closing parenthesis afer SEQ("},
      {"1000.5 FROM(500.2,2+", 0, 88, "Missing closing parenthesis afer FROM["},
      {"1000.5 INSTRUMENT(ESI-TRAP TITLE(x)", 1, 0, ""},
      {"1000.5 TITLE(a)b(c)", 0, 88, ""},
  };
  for (const auto& c : kCases) {
    // A recorder for each case keeps one line's message from being counted against the next.
    test::SearchMessageRecorder recorder;
    const Split result = split(c.line);
    EXPECT_EQ(result.count, c.terms) << c.line;
    // These are ASSERTs because the code below reads messages[0] and its three arguments, which
    // must exist first.
    ASSERT_EQ(result.error, c.message != 0) << c.line;
    if (c.message == 0) {
      EXPECT_TRUE(recorder.messages.empty()) << c.line;
      continue;
    }
    ASSERT_EQ(recorder.messages.size(), 1u) << c.line;
    const test::RecordedMessage& message = recorder.messages[0];
    EXPECT_EQ(message.number, c.message) << c.line;
    ASSERT_EQ(message.args.size(), 3u);
    EXPECT_EQ(message.args[0], "7");
    EXPECT_EQ(message.args[1], c.line);
    EXPECT_EQ(message.args[2], c.details) << c.line;
  }
}

TEST(QueryLineSplitterTest, RecordsOffsetsKindsAndSourceParameters) {
  test::SearchMessageRecorder recorder;
  const Split result =
      split("1000.5 FROM(500.2,2+) Title(My%20Run) SCANS[x](5) INSTRUMENT(ESI-TRAP TITLE(x)");
  ASSERT_EQ(result.count, 4);
  EXPECT_EQ(result.offsets[0], 0);
  EXPECT_EQ(result.kinds[0], kLeadingPartKind);
  // "1000.5 " is seven characters long, so FROM starts at offset 7.
  EXPECT_EQ(result.offsets[1], 7);
  EXPECT_EQ(result.kinds[1], kTermFrom);
  EXPECT_EQ(result.kinds[2], kTermTitle);
  EXPECT_EQ(result.kinds[3], kTermScansIndexed);
  EXPECT_EQ(result.kinds[4], kTermInstrument);
  const auto& entries = result.parameters.entries();
  ASSERT_EQ(entries.size(), 2u);  // the TITLE inside INSTRUMENT( is not a term
  EXPECT_EQ(entries[0].kind, kTermTitle);
  EXPECT_EQ(entries[0].value, "My Run");
  // A term written without brackets carries index -1. SCANS[x] below has brackets without a number
  // and gets 0 instead, so the two stay distinguishable.
  EXPECT_EQ(entries[0].index, -1);
  EXPECT_EQ(entries[1].kind, kTermScansIndexed);
  EXPECT_EQ(entries[1].index, 0);
  EXPECT_EQ(entries[1].value, "5");
}

TEST(QueryLineSplitterTest, AMessageQuotesFiftyCharactersOfALongLine) {
  test::SearchMessageRecorder recorder;
  // The line is 7 + 60 + 6 = 73 characters long, so the quoted text has to be shortened to 50 and
  // "...".
  const std::string line = "1000.5 " + std::string(60, 'x') + "foo(1)";
  split(line, 12);
  ASSERT_EQ(recorder.messages.size(), 1u);
  EXPECT_EQ(recorder.messages[0].number, 63);
  EXPECT_EQ(recorder.messages[0].args[0], "12");
  EXPECT_EQ(recorder.messages[0].args[1], line.substr(0, 50) + "...");
}

TEST(QueryLineSplitterTest, TheListsGrowPastTheirFirstSize) {
  std::string line = "1000.5";
  for (int i = 0; i < 250; ++i) line += " seq(A)";
  const Split result = split(line);
  EXPECT_FALSE(result.error);
  ASSERT_EQ(result.count, 250);
  // 250 terms and the leading part need 251 entries, so the lists passed in must be resized
  // together.
  ASSERT_GE(result.kinds.size(), 251u);
  EXPECT_EQ(result.kinds[250], kTermSeq);
  // The last term, "seq(A)", is six characters long and ends the line: 1756 - 6 = 1750.
  EXPECT_EQ(result.offsets[250], static_cast<int>(line.size()) - 6);
}

}  // namespace
}  // namespace korvex
