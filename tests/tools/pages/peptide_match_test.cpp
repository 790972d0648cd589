/*
 * Checks how one peptide match line is split into its fields and proteins, which malformed lines
 * are refused, and how a code character becomes a modification number.
 */
#include "pages/peptide_match.h"

#include <gtest/gtest.h>

namespace korvex::pages {
namespace {

TEST(PeptideMatch, ReadsTheFieldsAndEveryProtein) {
  PeptideMatch match;
  // The eight residues of PEPMIDEK need ten codes, one more for each terminus. Inside a quoted
  // accession a doubled quote stands for one quote, and a comma does not end the name.
  ASSERT_TRUE(parsePeptideMatch(
      "1,1234.567890,-0.001200,7,PEPMIDEK,11,0000200000,55.25,0001002000020000000,3,4;"
      "\"sp|P1|A\":0:10:17:1,\"quote\"\"d,name\":2:30:37:2",
      match));
  EXPECT_EQ(match.missedCleavages, 1);
  EXPECT_DOUBLE_EQ(match.calcMr, 1234.56789);
  EXPECT_DOUBLE_EQ(match.delta, -0.0012);
  EXPECT_EQ(match.ionsMatched, 7);
  EXPECT_EQ(match.sequence, "PEPMIDEK");
  EXPECT_EQ(match.modCodes, "0000200000");
  EXPECT_DOUBLE_EQ(match.score, 55.25);
  ASSERT_EQ(match.proteins.size(), 2U);
  EXPECT_EQ(match.proteins[0].accession, "sp|P1|A");
  EXPECT_EQ(match.proteins[0].start, 10);
  EXPECT_EQ(match.proteins[0].end, 17);
  EXPECT_EQ(match.proteins[1].accession, "quote\"d,name");
  EXPECT_EQ(match.proteins[1].frame, 2);
}

TEST(PeptideMatch, RefusesWhatIsNoMatch) {
  PeptideMatch match;
  for (const char* value : {"", "-1", "0,1,2,3", "0,1,2,3,PEP,5,00000,7,8,9,10,11",
                            "0,1,2,3,PEP,5,000,7,8,9,10;\"A\":0:1:3:1",  // codes too short
                            "0,1,2,3,PEP,5,00000,7,8,9,10;\"unclosed:0:1:3:1",
                            "0,1,2,3,PEP,5,00000,7,8,9,10;\"A\":0:x:3:1"}) {
    EXPECT_FALSE(parsePeptideMatch(value, match)) << value;
  }
  // The same line with five codes for PEP, a closed quote and a numeric start is accepted, so the
  // refusals above come from their broken parts.
  EXPECT_TRUE(parsePeptideMatch("0,1,2,3,PEP,5,00000,7,8,9,10;\"A\":0:1:3:1", match));
}

TEST(PeptideMatch, CodeCharactersNameModificationSlots) {
  EXPECT_EQ(modificationSlot('0'), 0);
  EXPECT_EQ(modificationSlot('1'), 1);
  EXPECT_EQ(modificationSlot('9'), 9);
  EXPECT_EQ(modificationSlot('A'), 10);
  // Letters go on from 9, so W, 22 letters after A, gives 10 + 22 = 32. X is no numbered
  // modification and gives 0, not 33.
  EXPECT_EQ(modificationSlot('W'), 32);
  EXPECT_EQ(modificationSlot('X'), 0);
}

}  // namespace
}  // namespace korvex::pages
