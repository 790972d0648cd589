// The LibraryOptions section of korvex.dat and its object.

#include "kxparser/configfiles/korvexdat/kx_libraryoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datfile_fixture.h"

namespace tessolin {
namespace {

// Checks how library settings, written as a library name, a suffix and a value, are parsed, looked
// up with defaults and kept as text lines. Most tests pass section text through the fixture's
// readSection and query the object that the parsed file holds. The last one fills a bare object
// through its setters, with no file involved.
constexpr int kLineInvalid = 0x61E;

class LibraryOptions : public test::DatFileTest {
 protected:
  // Each setting in lines must end with a newline, because the closing "end" is appended directly
  // after it.
  const kx_libraryoptions& readSection(const std::string& lines) {
    read("LibraryOptions\n" + lines + "end\n");
    return *m_datFile->getLibraryOptions();
  }
};

TEST_F(LibraryOptions, ALibraryGetsItsValuesAndOthersTheDefaults) {
  const kx_libraryoptions& options = readSection(
      "# spectral libraries\n"
      "NIST_tolInPPM 20\n"
      "NIST_referenceFastaTaxonomyTitle\tHuman only\n"
      "NIST_referenceFasta  SwissProt\n"
      "Other_tolInDa 0.25\n");
  EXPECT_TRUE(options.isSectionAvailable());
  EXPECT_DOUBLE_EQ(options.getTolInPPM("NIST"), 20);
  EXPECT_DOUBLE_EQ(options.getTolInDa("NIST"), 0.6);
  EXPECT_EQ(options.getReferenceFasta("NIST"), "SwissProt");
  EXPECT_EQ(options.getReferenceFastaTaxonomyTitle("NIST"), "Human only");
  EXPECT_DOUBLE_EQ(options.getTolInDa("Other"), 0.25);
  EXPECT_DOUBLE_EQ(options.getTolInPPM("Other"), 500);
  // Library names are case-sensitive, so "nist" is an unknown library and gets the default 500,
  // not the 20 set for "NIST".
  EXPECT_DOUBLE_EQ(options.getTolInPPM("nist"), 500);
  EXPECT_EQ(options.getReferenceFasta("Missing"), "");
  EXPECT_TRUE(numbers().empty()) << m_datFile->lastText();

  // Written back line for line, with no line added.
  ASSERT_EQ(options.propertyCount(), 5);
  // The comment line takes index 0 and counts as a property: one comment and four settings make 5.
  EXPECT_EQ(options.lineAt(0), "# spectral libraries");
  EXPECT_EQ(options.lineAt(2), "NIST_referenceFastaTaxonomyTitle\tHuman only");
  EXPECT_EQ(options.lineAt(3), "NIST_referenceFasta  SwissProt");
  EXPECT_EQ(options.defaultDelimiter(), "\t");
}

TEST_F(LibraryOptions, TheFirstSuffixInTheirOrderDecidesTheName) {
  // The key contains two suffixes. _tolInPPM is matched before _tolInDa, so the name is
  // "My_tolInDa_lib" and "My" keeps its default 0.6.
  const kx_libraryoptions& options = readSection("My_tolInDa_lib_tolInPPM 10\n");
  EXPECT_DOUBLE_EQ(options.getTolInPPM("My_tolInDa_lib"), 10);
  EXPECT_DOUBLE_EQ(options.getTolInDa("My"), 0.6);
}

TEST_F(LibraryOptions, LinesWithoutNameOrValueAreIgnoredAndUnknownOnesReported) {
  const kx_libraryoptions& options = readSection("NIST_tolInPPM\n_tolInDa 3\nNIST_tolerance 5\n");
  EXPECT_DOUBLE_EQ(options.getTolInPPM("NIST"), 500);
  ASSERT_EQ(numbers(), std::vector<int>{kLineInvalid});
  EXPECT_EQ(m_datFile->textAt(1), "Error in WWW section of " + m_path + ": NIST_tolerance 5");
  // Ignored and reported lines are still stored, so all three count.
  EXPECT_EQ(options.propertyCount(), 3);
}

TEST_F(LibraryOptions, NumbersAreStoredInShortestForm) {
  const kx_libraryoptions& options =
      readSection("NIST_tolInDa 0.600\nNIST_tolInPPM 10.123456789\nX_tolInDa abc\n");
  EXPECT_EQ(options.lineAt(0), "NIST_tolInDa 0.6");
  // Six significant digits are kept, so 10.123456789 becomes 10.1235.
  EXPECT_EQ(options.lineAt(1), "NIST_tolInPPM 10.1235");
  // Text that is not a number reads as 0, not as the default 0.6.
  EXPECT_DOUBLE_EQ(options.getTolInDa("X"), 0);
}

TEST(LibraryOptionsObject, SettersCreateRecordsAndStoredLines) {
  kx_libraryoptions options;
  options.setReferenceFasta("Lib", "Fasta", nullptr);
  EXPECT_EQ(options.getReferenceFastaTaxonomyTitle("Lib"), "");
  EXPECT_DOUBLE_EQ(options.getTolInPPM("Lib"), 500);
  options.setReferenceFasta("Lib", "Fasta2", "Title");
  options.setTolInPPM("Lib", 7.5);
  // The second setReferenceFasta call replaces the stored "Fasta" line instead of adding another,
  // which leaves three lines.
  ASSERT_EQ(options.propertyCount(), 3);
  EXPECT_EQ(options.lineAt(0), "Lib_referenceFasta\tFasta2");
  EXPECT_EQ(options.lineAt(1), "Lib_referenceFastaTaxonomyTitle\tTitle");
  EXPECT_EQ(options.lineAt(2), "Lib_tolInPPM\t7.5");

  options.defaultValues();
  EXPECT_EQ(options.propertyCount(), 0);
  EXPECT_EQ(options.getReferenceFasta("Lib"), "");
}

}  // namespace
}  // namespace tessolin
