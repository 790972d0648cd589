/*
 * Checks how seq() and comp() command texts are turned into sequence patterns and a composition
 * table. A seq command adds its text and compiled patterns to a SeqPatterns object, with the
 * prefix before '-' choosing which patterns are made. A comp command adds rows to a table that
 * later commands on the same pointer extend. Both parsers return false and fill an error text on
 * failure, and the tables of bad commands pin those texts word for word.
 */
#include "nph_korvex/input/seq_comp_commands.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Any result other than kMatch counts as no match. The match positions and the error text are not
// used.
bool matches(const CSequencePattern& pattern, const char* text) {
  int start = 0;
  int end = 0;
  std::string error;
  return pattern.regex.findMatch(text, start, end, error) ==
         platform::ExtendedRegex::MatchResult::kMatch;
}

// X stands for any residue and becomes '.'. One command gives two patterns: the anchored "^AC."
// and a copy without the anchor for the whole sequence.
TEST(SeqCommandTest, NTermGivesAnchoredAndWholeSequencePatterns) {
  SeqPatterns patterns;
  std::string error;
  ASSERT_TRUE(parseSeqCommand("SEQ(N-ACX)", patterns, error)) << error;
  EXPECT_EQ(patterns.commandTexts, std::vector<std::string>{"N-ACX"});
  EXPECT_EQ(patterns.nTerm.text(), "^AC.");
  ASSERT_EQ(patterns.wholeSequence.size(), 1u);
  EXPECT_EQ(patterns.wholeSequence[0].text(), "AC.");
  EXPECT_EQ(patterns.flags, kSeqNTermFlag);
  EXPECT_TRUE(matches(patterns.nTerm, "ACDK"));
  // AC does occur in KACD, but one residue in, so only the anchor can reject it.
  EXPECT_FALSE(matches(patterns.nTerm, "KACD"));
}

TEST(SeqCommandTest, CTermAndShortTerminalPatterns) {
  SeqPatterns patterns;
  std::string error;
  // B stands for N or D and becomes "[ND]". The C-terminal anchor is a '$' at the end.
  ASSERT_TRUE(parseSeqCommand("SEQ(C-BK)", patterns, error)) << error;
  EXPECT_EQ(patterns.cTerm.text(), "[ND]K$");
  EXPECT_EQ(patterns.flags, kSeqCTermFlag);
  // A single residue has no whole-sequence copy.
  ASSERT_TRUE(parseSeqCommand("SEQ(N-M)", patterns, error)) << error;
  EXPECT_EQ(patterns.nTerm.text(), "^M");
  // The one entry comes from the C-terminal command before; the single M added none.
  EXPECT_EQ(patterns.wholeSequence.size(), 1u);
}

// A y-series pattern is stored reversed, so K[DE] becomes "[ED]K", while the b-series and
// unprefixed ones keep their order. Inside brackets, Z and B are spelt out without brackets of
// their own: [ZB] becomes "[EQND]".
TEST(SeqCommandTest, IonSeriesPatterns) {
  SeqPatterns patterns;
  std::string error;
  ASSERT_TRUE(parseSeqCommand("SEQ(Y-K[DE])", patterns, error)) << error;
  ASSERT_TRUE(parseSeqCommand("SEQ(ACD)", patterns, error)) << error;
  ASSERT_TRUE(parseSeqCommand("SEQ(B-A[ZB]X)", patterns, error)) << error;
  ASSERT_EQ(patterns.ionSeries.size(), 3u);
  EXPECT_EQ(patterns.ionSeries[0].text(), "[ED]K");
  EXPECT_EQ(patterns.ionSeries[1].text(), "ACD");
  EXPECT_EQ(patterns.ionSeries[2].text(), "A[EQND].");
  EXPECT_EQ(patterns.flags, kSeqIonSeriesFlag);
  EXPECT_EQ(patterns.commandTexts.size(), 3u);
}

// A bracket expression moves as one unit and its '^' stays in front, so "[^PG]A" gives "A[^GP]".
// Digits, blanks and lower-case letters are dropped, and a bracket without a partner is turned to
// face the other way.
TEST(SeqCommandTest, ReversingKeepsBracketExpressionsWhole) {
  struct Case {
    const char* text;
    const char* reversed;
  };
  const Case cases[] = {
      {"K[^P]", "[^P]K"},      {"[^PG]A", "A[^GP]"}, {"K[DE]", "[ED]K"},
      {"AB1Z x", "[EQ][ND]A"}, {"A]C", "C[A"},       {"A[C", "C]A"},
  };
  for (const Case& c : cases) {
    std::string output;
    reversePattern(c.text, output);
    EXPECT_EQ(output, c.reversed) << c.text;
  }
  // The excluded residue stays excluded once reversed.
  SeqPatterns patterns;
  std::string error;
  ASSERT_TRUE(parseSeqCommand("SEQ(Y-K[^P])", patterns, error)) << error;
  // If the '^' were moved behind the P, the class would accept P instead of excluding it, and this
  // text would match.
  EXPECT_FALSE(matches(patterns.ionSeries[0], "PK"));
  EXPECT_TRUE(matches(patterns.ionSeries[0], "AK"));
}

// Each command fills two slots: the pattern as written at n and its reverse at n + 20.
// anywhereCount counts commands, not slots, so two commands use slots 0, 1, 20 and 21.
TEST(SeqCommandTest, AnywherePatternsAreTwentySlotsApart) {
  SeqPatterns patterns;
  std::string error;
  ASSERT_TRUE(parseSeqCommand("SEQ(*-ACD)", patterns, error)) << error;
  ASSERT_TRUE(parseSeqCommand("SEQ(*-K[^P])", patterns, error)) << error;
  EXPECT_EQ(patterns.anywhereCount, 2);
  EXPECT_EQ(patterns.anywhere[0].text(), "ACD");
  EXPECT_EQ(patterns.anywhere[20].text(), "DCA");
  EXPECT_EQ(patterns.anywhere[1].text(), "K[^P]");
  EXPECT_EQ(patterns.anywhere[21].text(), "[^P]K");
  EXPECT_EQ(patterns.flags, kSeqAnywhereFlag);
}

// The opening parenthesis must follow SEQ directly; even a line break between them gives the error
// for missing sequence information.
TEST(SeqCommandTest, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"SEQ(N-AC", "Missing ')' in seq()"},
      {"SEQ N-AC)", "There's an error in your SEQ() query - no sequence information!"},
      {"SEQ\n(N-AC)", "There's an error in your SEQ() query - no sequence information!"},
      {"SEQ(Q-AC)", "Invalid letter before '-' in seq()"},
      {"SEQ(N-A1C)", "Invalid character in sequence command: A1C"},
  };
  for (const Case& c : cases) {
    SeqPatterns patterns;
    std::string error;
    EXPECT_FALSE(parseSeqCommand(c.text, patterns, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
  SeqPatterns patterns;
  std::string error;
  EXPECT_FALSE(parseSeqCommand("SEQ(A[C)", patterns, error));
  // Only the start of the text is compared, because the rest is the reason given when the pattern
  // fails to compile.
  EXPECT_EQ(error.rfind("Could not compile pattern A[C for sequence query : ", 0), 0u) << error;
  // The command text was stored before the failure.
  EXPECT_EQ(patterns.commandTexts, std::vector<std::string>{"A[C"});
}

// B counts as D and N, so the second row holds "DNW", and '*' is stored as kCompAnyCount. This
// uses up N for later commands on the same table too.
TEST(CompCommandTest, RowsAndUsedResidues) {
  std::shared_ptr<CompositionTable> table;
  std::string error;
  ASSERT_TRUE(parseCompCommand("COMP(2[C]*[BW])", table, error)) << error;
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->rows[0].residues, "C");
  EXPECT_EQ(table->rows[0].count, 2);
  EXPECT_EQ(table->rows[1].residues, "DNW");
  EXPECT_EQ(table->rows[1].count, kCompAnyCount);

  EXPECT_FALSE(parseCompCommand("COMP(1[N])", table, error));
  EXPECT_EQ(error, "Residue 'N' is used more than once in comp()");
  // A count of zero and a blank after the closing parenthesis are both allowed. The refused
  // command before it left no row, so the total is 2 + 1 = 3.
  ASSERT_TRUE(parseCompCommand("COMP(0[K]) ", table, error)) << error;
  EXPECT_EQ(table->rows.size(), 3u);
}

TEST(CompCommandTest, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"COMP(1[X])", "Residue 'X' not currently allowed in comp()"},
      {"COMP(2[C])X", "Expected a space after ')' in comp()"},
      {"COMP(-1[C])", "Found '-' when expecting a number or * in comp()"},
      {"COMP(Q[C])", "Found 'Q' when expecting a number or * in comp()"},
      {"COMP(2C)", "Missing '[' in your comp() command"},
      {"COMP(2[C1])", "Invalid character '1' when expecting residue letter(s) in comp()"},
      {"COMP(2[])", "Invalid character ']' when expecting residue letter(s) in comp()"},
      {"COMP(2[CC])", "Residue 'C' is used more than once in comp()"},
      {"COMP(2[C", "Missing ']' in your comp() command"},
      {"COMP(2[C]", "Missing ')' in comp()"},
      {"COMP 2[C]", "Missing ')' in comp()"},
  };
  for (const Case& c : cases) {
    // Every case starts without a table; otherwise a C taken by one case could make the next fail
    // for a repeated residue instead of its own fault.
    std::shared_ptr<CompositionTable> table;
    std::string error;
    EXPECT_FALSE(parseCompCommand(c.text, table, error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

}  // namespace
}  // namespace korvex
