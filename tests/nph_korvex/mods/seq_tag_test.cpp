/*
 * Pins down how a sequence tag is parsed and mirrored, how pattern occurrences in a peptide string
 * are collected and walked, and how a match summary is laid out as bytes. The occurrence tests
 * share TagList, which parses patterns into tags marked valid, and walk, which runs one
 * findMatches and drains it. A CTagMatches keeps its computed list from one walk to the next until
 * clear, so the order of calls within a test matters.
 */
#include "nph_korvex/mods/seq_tag.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nph_korvex/mods/tag_match_summary.h"
#include "nph_korvex/mods/tag_matches.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

TEST(CSeqTag, ParseOrdersTheMassesAndReversesThePatternWithThem) {
  CSeqTag tag;
  tag.lowMass = 2000.5;
  tag.highMass = 1500.2;
  tag.lowWindow = {1, 2};
  tag.highWindow = {3, 4};
  // The low mass exceeds the high one, so parse swaps them; each window moves with its mass, and
  // the pattern is turned round to read from the new low end.
  ASSERT_TRUE(tag.parse("ABC", 3));
  EXPECT_EQ(tag.lowMass, 1500.2);
  EXPECT_EQ(tag.highMass, 2000.5);
  EXPECT_EQ(tag.lowWindow, (std::array<std::uint32_t, 2>{3, 4}));
  EXPECT_EQ(tag.forwardPattern, "CBA");
  EXPECT_EQ(tag.reversePattern, "ABC");
  EXPECT_EQ(tag.forwardElementProbability.size(), 4u);
  // Parsing alone leaves a tag invalid; TagList has to set the flag itself.
  EXPECT_EQ(tag.valid, 0);
}

TEST(CSeqTag, ReversalMirrorsClassesAndAlternations) {
  // Brackets keep their direction while their contents are mirrored, so (DE|F) becomes (F|ED).
  EXPECT_EQ(reverseTagPattern("A[BC](DE|F)"), "(F|ED)[CB]A");
  EXPECT_EQ(tagPatternElements("A[BC](DE|F)"), (std::vector<std::string>{"A", "[BC]", "(DE|F)"}));
}

TEST(CSeqTag, APatternThatDoesNotCompileIsFatal) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    // With the exit disabled, the fatal error comes back as false and the sandboxed run can still
    // end with code 0.
    tessolin::errorReporter().setExitOnFatalEnabled(false);
    CSeqTag tag;
    EXPECT_FALSE(tag.parse("A[BC", 2));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(5), 1);
  EXPECT_NE(sandbox.errorLog().find("Could not compile pattern A[BC for sequence query : "),
            std::string::npos)
      << sandbox.errorLog();
}

// The tags of one query with their compiled patterns.
struct TagList {
  explicit TagList(std::vector<std::string> patterns) {
    for (const std::string& p : patterns) {
      CSeqTag tag;
      tag.parse(p, 1);
      tag.valid = 1;
      // Copied before the tag is moved away; compiled[i] must stay the pattern of tags[i].
      compiled.push_back(tag.forwardRegex);
      tags.push_back(std::move(tag));
    }
  }
  std::vector<CSeqTag> tags;
  std::vector<platform::ExtendedRegex> compiled;
};

std::vector<std::int32_t> walk(CTagMatches& matches, const char* text, const TagList& list) {
  std::vector<std::int32_t> starts;
  matches.findMatches(text, list.tags, list.compiled);
  while (matches.hasNext()) starts.push_back(matches.next(text, list.compiled).start);
  return starts;
}

TEST(CTagMatches, OverlappingOccurrencesAreAllKept) {
  TagList list({"AA"});
  CTagMatches matches;
  matches.prepare(2);
  // AA at 2 and at 3 share a residue, so the search resumes one past a match's start, not past its
  // end.
  EXPECT_EQ(walk(matches, "KKAAA", list), (std::vector<std::int32_t>{2, 3}));
}

TEST(CTagMatches, AnOverflowingListStreamsTheRestAndIsRebuilt) {
  TagList list({"A"});
  CTagMatches matches;
  matches.prepare(1);
  const char* text = "AKAKAKAKA";  // five occurrences, room for two
  // Nine starts for five occurrences: those from 2 on come twice once the list overflows, so
  // callers must tolerate repeats.
  EXPECT_EQ(walk(matches, text, list), (std::vector<std::int32_t>{0, 2, 2, 4, 4, 6, 6, 8, 8}));
  EXPECT_EQ(matches.overflow, 1);
  EXPECT_EQ(matches.computed, 0);
  // Walked again: rebuilt from the start.
  EXPECT_EQ(walk(matches, text, list).front(), 0);
}

TEST(CTagMatches, ASecondFindOnlyRewindsAListThatFits) {
  TagList list({"A", "K"});
  CTagMatches matches;
  matches.prepare(2);
  // Starts come in text order across tags, not tag by tag.
  EXPECT_EQ(walk(matches, "AKA", list), (std::vector<std::int32_t>{0, 1, 2}));
  // A different text is not searched: the computed list is only rewound.
  EXPECT_EQ(walk(matches, "PPP", list), (std::vector<std::int32_t>{0, 1, 2}));
  matches.clear();
  EXPECT_TRUE(walk(matches, "PPP", list).empty());
  EXPECT_EQ(matches.count, 0);
}

TEST(CTagMatches, AnInvalidTagIsNeverSearched) {
  TagList list({"A"});
  list.tags[0].valid = 0;
  CTagMatches matches;
  matches.prepare(1);
  EXPECT_TRUE(walk(matches, "AAA", list).empty());
}

TEST(CTagMatchSummary, TransferFormIsLittleEndianAtFixedOffsets) {
  CTagMatchSummary summary;
  EXPECT_EQ(summary.firstResidue[99], -1);
  summary.firstResidue[0] = 3;
  summary.lastResidue[0] = 0x0102;
  summary.seriesCode[1] = 6;
  summary.siteFrom = 4;
  summary.siteTo = 4;
  // Two spare bytes filled with 0xee reveal a write past the end.
  std::vector<std::uint8_t> buffer(CTagMatchSummary::kTransferSize + 2, 0xee);
  EXPECT_EQ(copyMatchScores(summary, buffer.data()) - buffer.data(), 604);
  EXPECT_EQ(buffer[0], 3);
  EXPECT_EQ(buffer[2], 0xff);  // tag 2 unmatched: -1
  // Entries take two bytes: last residues start at 200, series codes at 400, the site range at
  // 600.
  EXPECT_EQ(buffer[200], 0x02);
  EXPECT_EQ(buffer[201], 0x01);
  EXPECT_EQ(buffer[402], 6);
  EXPECT_EQ(buffer[600], 4);
  EXPECT_EQ(buffer[602], 4);
  EXPECT_EQ(buffer[604], 0xee);
  CTagMatchSummary back;
  EXPECT_EQ(copyMatchScoresFrom(back, buffer.data()) - buffer.data(), 604);
  EXPECT_EQ(back, summary);
  back.reset();
  EXPECT_EQ(back.firstResidue[0], -1);
  EXPECT_EQ(back.siteFrom, -1);
  EXPECT_EQ(back.siteTo, 255);
  EXPECT_EQ(back.lastResidue[0], 0x0102);  // kept: meaningless until matched
}

}  // namespace
}  // namespace korvex
