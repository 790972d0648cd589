/*
 * Checks the single characters that stand for modification codes, and the digit string made from
 * two series masks. Codes are turned into characters and read back both by modCodeValue and by the
 * parser library's digitValue, so writer and parser have to agree on the whole range of writable
 * codes.
 */
#include "nph_korvex/output/mod_code_chars.h"

#include <gtest/gtest.h>

#include "kxparser/common/kx_parserutils.h"
#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/series_digits.h"

namespace korvex {
namespace {

TEST(ModCodeChars, TableOfCodes) {
  const struct {
    int code;
    char c;
  } cases[] = {{0, '0'},   {1, '1'},   {9, '9'},  {10, 'A'},  {12, 'C'},
               {32, 'W'},  {33, '0'},  {35, '0'}, {100, '0'}, {125, '0'},
               {126, 'Y'}, {127, 'X'}, {-1, '0'}, {128, '0'}, {255, '0'}};
  for (const auto& c : cases) EXPECT_EQ(modCodeChar(c.code), c.c) << c.code;
}

TEST(ModCodeChars, EveryWritableCodeReadsBackThroughTheParsersDigitValue) {
  for (int code = 1; code <= kMaxModCode; ++code) {
    EXPECT_EQ(tessolin::kx_parserutils::digitValue(modCodeChar(code)), code);
    EXPECT_EQ(modCodeValue(modCodeChar(code)), code);
    EXPECT_TRUE(modCodeFits(code));
  }
  EXPECT_EQ(modCodeValue('X'), 127);
  EXPECT_EQ(modCodeValue('Y'), 126);
  // modCodeChar gives '0' for 33 as it does for 0, so a code that does not fit would be lost in
  // the text.
  EXPECT_FALSE(modCodeFits(33));
  EXPECT_FALSE(modCodeFits(0));
}

TEST(ModCodeChars, Code12AtResidue3Of7) {
  std::string codes(9, '\0');
  codes[3] = 12;
  EXPECT_EQ(modCodeString(codes), "000C00000");
}

TEST(ModCodeChars, CodesAbove32AreFoundBeforeTheyClashWithXAndY) {
  CModification fits(nullptr), tooLarge(nullptr), et(nullptr);
  fits.code = 32;
  tooLarge.code = 5;
  tooLarge.cTermCode = 33;
  et.code = 127;
  const CModification* mods[] = {&fits, &et, &tooLarge};
  EXPECT_EQ(firstUnwritableModCode(mods), &tooLarge);
  const CModification* good[] = {&fits, &et};
  EXPECT_EQ(firstUnwritableModCode(good), nullptr);
}

TEST(SeriesDigits, DigitIsMaskBBitPlusMaskABit) {
  std::vector<int> codes(19);
  for (int j = 0; j < 19; ++j) codes[j] = j + 1;
  // Mask a has bits 1 and 5, mask b bits 1 and 19. Code 1 at j = 0 is in both and gives 2; codes
  // 69 and 5 hit bit 5 of a and give 1; code 19 at j = 18 hits b alone and gives 1.
  codes[2] = 64 + 5;  // bit 5 modulo 64, as code 5 at j = 4
  const std::uint64_t a = (1ull << 1) | (1ull << 5);
  const std::uint64_t b = (1ull << 1) | (1ull << 19);
  EXPECT_EQ(seriesDigits(a, b, codes), "2010100000000000001");
  EXPECT_EQ(seriesDigits(0, 0, {}), std::string(19, '0'));
}

}  // namespace
}  // namespace korvex
