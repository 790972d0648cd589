/*
 * Checks the conversion between version text and a single 64-bit number in both directions.
 * Expected numbers are built by Packed, independently of the code under test, and bad texts must
 * throw an error that quotes them.
 */
#include "installer/msi_support/version_utils.h"

#include <gtest/gtest.h>

#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/session_test_fixture.h"

namespace msiu::test {
namespace {

constexpr std::uint64_t Packed(std::uint64_t major, std::uint64_t minor, std::uint64_t build,
                               std::uint64_t revision) {
  // Sixteen bits a part, so 8.5 becomes 0x0008000500000000 and versions compare as plain numbers.
  // A part above 65535 would spill into its neighbour.
  return major << 48 | minor << 32 | build << 16 | revision;
}

TEST(Versions, ParseAndFormat) {
  const std::pair<const char16_t*, std::uint64_t> parsed[] = {
      {u"", 0},
      {u"8.5", Packed(8, 5, 0, 0)},
      {u"8.5.31", Packed(8, 5, 31, 0)},
      {u"1.2.3.4.5", Packed(1, 2, 3, 4)},
      {u" 9 .0.0.1", Packed(9, 0, 0, 1)},
      {u"65535.0.0.0", Packed(65535, 0, 0, 0)},
  };
  for (const auto& [text, version] : parsed) EXPECT_EQ(ParseVersion(text), version) << Utf8(text);
  // 70000 does not fit in 16 bits; the others have an empty part, letters or a sign.
  for (const char16_t* bad : {u"1.2.70000", u"1..2", u"1.x", u"1.2a", u"-1"}) {
    try {
      ParseVersion(bad);
      ADD_FAILURE() << Utf8(bad);
    } catch (const MSIError& error) {
      EXPECT_EQ(error.GetText(), u"Invalid version string format: " + std::u16string(bad));
      EXPECT_EQ(error.GetHResult(), korvex::platform::win32::E_INVALIDARG);
    }
  }
  EXPECT_EQ(FormatVersion(Packed(8, 5, 31, 0)), u"8.5.31");
  EXPECT_EQ(FormatVersion(Packed(9, 0, 0, 1)), u"9.0.0.1");
  // A zero revision is left out when formatting, so the text does not always survive the round
  // trip, though the number does.
  EXPECT_EQ(FormatVersion(ParseVersion(u"1.2.3.0")), u"1.2.3");
}

}  // namespace
}  // namespace msiu::test
