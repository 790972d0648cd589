/*
 * Checks how the link lines of a match are read: loop links, monolinks and the sites joining a
 * crosslinked pair. openWith() writes a minimal results file with the given lines and opens it in
 * memory, and a kx_resfilelinks is then made for one section, query and rank. A missing line is a
 * normal answer without a message. A damaged line makes the call return false, empties or resets
 * the output, and leaves a message on the results file that the links were read from.
 */
#include "kxparser/resfile/kx_resfilelinks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/resfile_test_support.h"

namespace tessolin::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
constexpr int kPeptides = kx_korvexresfile::kSecPeptides;
constexpr int kCrosslinked = kx_korvexresfile::kSecCrosslinkPeptides;

// Several lines can be passed in one string, separated by line ends. The file name is fixed, so
// each call replaces the file of the call before.
std::unique_ptr<kx_korvexresfile> openWith(ResultsFiles& files, const std::string& peptides,
                                           const std::string& crosslinked) {
  ResultsText text = ResultsText::minimal();
  text.section("peptides", {peptides})
      .section("crosslink_peptides", {crosslinked})
      .section("index", {"parameters=4"});
  return files.open(files.write("F000001.dat", text.mime()), false);
}

// A loop link's line as the writer leaves it, and the texts a damaged file
// may hold instead: each damaged one is no link and message 7683 naming
// the line.
TEST(ResfileLinks, LoopLinksAreReadAsSitePairs) {
  const struct {
    // The second site must be greater than the first, and neither may be negative; site 0 is
    // allowed. One bad part spoils the whole line: "9:11," gives no link although its first pair
    // is readable.
    const char* text;
    std::vector<kx_loop_link> links;
    bool ok;
  } kCases[] = {
      {"9:11", {{9, 11}}, true}, {"0:4,6:14", {{0, 4}, {6, 14}}, true},
      {"9", {}, false},          {"11:9", {}, false},
      {"9:9", {}, false},        {"-1:3", {}, false},
      {"9:11,", {}, false},      {"9:x", {}, false},
  };
  ResultsFiles files;
  for (const auto& c : kCases) {
    auto file = openWith(files, std::string("q1_p1_looplinked_sites=") + c.text, "");
    kx_resfilelinks links(*file, kPeptides, 1, 1);
    // Starts with a link in it, so the comparison shows that old content is cleared, on failure
    // too.
    std::vector<kx_loop_link> read{{1, 2}};
    EXPECT_EQ(links.getLoopLinks(0, read), c.ok) << c.text;
    EXPECT_EQ(read, c.links) << c.text;
    if (c.ok) {
      EXPECT_THAT(messageNumbers(*file), IsEmpty()) << c.text;
    } else {
      // 0x1E03 is 7683.
      EXPECT_THAT(messageNumbers(*file), ElementsAre(0x1E03)) << c.text;
      EXPECT_EQ(file->getLastErrorString(), std::string("Could not read ") + c.text +
                                                " from q1_p1_looplinked_sites in section peptides");
    }
  }
}

TEST(ResfileLinks, AMatchWithoutLinksHasNone) {
  ResultsFiles files;
  auto file =
      openWith(files, "q1_p1=0,800.4,0.0,2,PEPTIDER,5,0000000000,20.0,0,0;\"P\":0:1:8:1", "");
  // Only the match's main line exists. Peptide number 0 is used for a match that is not a
  // crosslinked pair; the pairs further down use 1 and 2.
  kx_resfilelinks links(*file, kPeptides, 1, 1);
  std::vector<kx_loop_link> loops{{1, 2}};
  EXPECT_TRUE(links.getLoopLinks(0, loops));
  EXPECT_THAT(loops, IsEmpty());
  EXPECT_EQ(links.getMonolinks(0), "");
  std::array<kx_linked_site, 2> sites{};
  EXPECT_TRUE(links.getLinkedSites(sites));
  // Site -1 says there is no link, since 0 is a real site.
  EXPECT_EQ(sites[0].site, -1);
  EXPECT_THAT(messageNumbers(*file), IsEmpty());
}

// A crosslinked pair: both peptides' sites (a terminal link is site 0),
// each peptide's loop links and monolinks under its own number; a site the
// writer could not tell reads as -1, a damaged line as message 7682.
TEST(ResfileLinks, CrosslinkedPairsGiveEachPeptidesSites) {
  ResultsFiles files;
  // Each half reads peptide:site:code, so 1:0:5,2:3:5 gives site 0 and site 3, both with code '5'.
  // The two lines of query 2 are damaged in different ways: one has a site that is no number, the
  // other names peptide 2 before peptide 1.
  auto file = openWith(files, "",
                       "q1_p1_linked_sites=1:0:5,2:3:5\n"
                       "q1_p1_looplinked_sites_2=1:8\n"
                       "q1_p1_monolink_1=00000000000\n"
                       "q1_p1_monolink_2=0000000000\n"
                       "q1_p2_linked_sites=1:uninitialised:0,2:uninitialised:0\n"
                       "q2_p1_linked_sites=1:4:5,2:x:5\n"
                       "q2_p2_linked_sites=2:4:5,1:4:5");
  kx_resfilelinks first(*file, kCrosslinked, 1, 1);
  std::array<kx_linked_site, 2> sites{};
  EXPECT_TRUE(first.getLinkedSites(sites));
  EXPECT_EQ(sites, (std::array<kx_linked_site, 2>{{{0, '5'}, {3, '5'}}}));
  std::vector<kx_loop_link> loops;
  // Only peptide 2 has a loop link line, so peptide 1 answers true with an empty list.
  EXPECT_TRUE(first.getLoopLinks(1, loops));
  EXPECT_THAT(loops, IsEmpty());
  EXPECT_TRUE(first.getLoopLinks(2, loops));
  EXPECT_EQ(loops, (std::vector<kx_loop_link>{{1, 8}}));
  EXPECT_EQ(first.getMonolinks(1), "00000000000");

  kx_resfilelinks unknown(*file, kCrosslinked, 1, 2);
  EXPECT_TRUE(unknown.getLinkedSites(sites));
  // The word in place of a number is accepted without a message, and the code after it is still
  // kept.
  EXPECT_EQ(sites, (std::array<kx_linked_site, 2>{{{-1, '0'}, {-1, '0'}}}));
  EXPECT_THAT(messageNumbers(*file), IsEmpty());

  for (const int rank : {1, 2}) {
    kx_resfilelinks damaged(*file, kCrosslinked, 2, rank);
    EXPECT_FALSE(damaged.getLinkedSites(sites)) << rank;
    // For rank 1 the first half, 1:4:5, is readable, yet its site 4 must not be left in the
    // output.
    EXPECT_EQ(sites[0].site, -1);
  }
  // One message for each damaged line; the text checked next is that of the later one.
  EXPECT_THAT(messageNumbers(*file), ElementsAre(0x1E02, 0x1E02));
  EXPECT_EQ(file->getLastErrorString(),
            "Could not read 2:4:5,1:4:5 from q2_p2_linked_sites in section crosslink_peptides");
}

}  // namespace
}  // namespace tessolin::test
