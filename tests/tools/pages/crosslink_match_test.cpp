/*
 * Checks crosslinked matches from the engine's text up to the rendered report. The first tests
 * feed single lines to the parsers and turn site numbers into names. The last one writes a small
 * search to disk, opens it and renders it at three depths: whole search, single query, single
 * match. It reuses one request throughout, so each step inherits the fields set before it.
 */
#include "pages/crosslink_match.h"

#include <gtest/gtest.h>

#include <memory>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "pages/report_page.h"
#include "pages/search_results.h"
#include "support/temp_dir.h"
#include "tools/pages/results_fixture.h"

namespace korvex::pages {
namespace {

// The lines as the engine writes them, read back; lines that do not fit
// are refused rather than half read.
TEST(CrosslinkMatch, ReadsTheEnginesLines) {
  CrosslinkMatch match;
  ASSERT_TRUE(parseCrosslinkScores("0.000100,20,40,72.50,0001002000020000000,0,0", match));
  EXPECT_EQ(match.ionsMatched, 20);
  EXPECT_DOUBLE_EQ(match.score, 72.5);
  EXPECT_FALSE(parseCrosslinkScores("-1", match));
  // The ion count must be a number, so the whole line is refused.
  EXPECT_FALSE(parseCrosslinkScores("0.1,x,40,72.50,0001,0,0", match));

  LinkedPeptide peptide;
  // The modification codes have one digit per residue plus one for each terminus: 9 residues need
  // 11 digits. The 2 at index 3 therefore belongs to K3, as index 0 is the N-terminus.
  ASSERT_TRUE(parseLinkedPeptide(
      "0,1000.586000,ALKAWSVAR,00020000000;\"ALBU_BOVIN\":0:233:241:1,\"P2\":0:5:13:2", peptide));
  EXPECT_EQ(peptide.sequence, "ALKAWSVAR");
  EXPECT_EQ(peptide.modCodes, "00020000000");
  ASSERT_EQ(peptide.proteins.size(), 2U);
  EXPECT_EQ(peptide.proteins[0].accession, "ALBU_BOVIN");
  EXPECT_EQ(peptide.proteins[1].start, 5);
  // Three codes for nine residues, then a protein entry that lacks its last fields.
  EXPECT_FALSE(parseLinkedPeptide("0,1000.5,ALKAWSVAR,000;\"A\":0:1:9:1", peptide));
  EXPECT_FALSE(parseLinkedPeptide("0,1000.5,ALKAWSVAR,00020000000;\"A\":0:1", peptide));

  std::string first;
  std::string second;
  // The middle part of each entry is the site, kept as text because it may be a word instead of a
  // number. Peptide 1 must come before peptide 2.
  ASSERT_TRUE(parseLinkedSites("1:0:2,2:3:2", first, second));
  EXPECT_EQ(first, "0");
  EXPECT_EQ(second, "3");
  ASSERT_TRUE(parseLinkedSites("1:uninitialised:0,2:10:2", first, second));
  EXPECT_EQ(first, "uninitialised");
  EXPECT_FALSE(parseLinkedSites("2:0:2,1:3:2", first, second));

  // Unlike the parsers above, this one drops a malformed pair and keeps the others.
  EXPECT_EQ(parseSitePairs("9:11,2:4,x:1"), (SitePairs{{9, 11}, {2, 4}}));
  EXPECT_TRUE(parseSitePairs("").empty());
}

TEST(CrosslinkMatch, NamesSitesForAPerson) {
  // For nine residues, 0 is the N-terminus, 1 to 9 are residues and 10 is the C-terminus. Anything
  // else, such as 12 or a word, is shown unchanged.
  const struct {
    const char* site;
    const char* name;
  } cases[] = {{"0", "N-term"},
               {"3", "K3"},
               {"10", "C-term"},
               {"12", "12"},
               {"uninitialised", "uninitialised"}};
  for (const auto& c : cases) EXPECT_EQ(siteName("ALKAWSVAR", c.site), c.name) << c.site;
}

// A crosslinking search's report lists its linked pairs with their sites
// and proteins, names monolinks and loop links among the modifications,
// and opens a pair's own view; every view of the search still renders.
TEST(CrosslinkReport, ShowsPairsMonolinksAndLoopLinks) {
  test::TempDir dir;
  test::writeCrosslinkSearch(dir / "F4.dat");
  tessolin::kx_korvexresfile file((dir / "F4.dat").c_str(), 0, "");
  // The results are built on this file, so nothing below can be checked if it did not open.
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  SearchResults results(file);
  ASSERT_TRUE(results.hasSet(MatchSet::kCrosslink));
  const std::vector<CrosslinkMatch> pairs = results.crosslinks(3, 10);
  ASSERT_EQ(pairs.size(), 1U);
  EXPECT_EQ(pairs[0].peptides[0].sequence, "DTHKSEIAHR");
  EXPECT_EQ(pairs[0].peptides[1].site, "3");
  // Only query 3 of the two asked about here has a linked pair.
  EXPECT_TRUE(results.crosslinks(1, 10).empty());

  ReportRequest request;
  request.file = "../data/F4.dat";
  const ReportView search = renderReport(file, request, {});
  // No query is set yet, so this is the report of the whole search. Text is matched as HTML, which
  // is why the link holds &amp;.
  for (const char* shown :
       {"Crosslinked pairs", "Crosslinking method: DSS", ">DTHKSEIAHR</a>", "<td>N-term</td>",
        "<td>K3</td>", "rank=1&amp;set=crosslink", "Xlink:DSS (K) @ K4 (monolink, form 2)",
        "Xlink:DSS (K) @ K11 (loop link)"}) {
    EXPECT_NE(search.body.find(shown), std::string::npos) << shown;
  }

  request.query = 2;
  const ReportView looped = renderReport(file, request, {});
  EXPECT_NE(looped.body.find("<td>Xlink:DSS (K) @ K9; loop link K9 to K11</td>"), std::string::npos)
      << looped.body;

  request.query = 3;
  const ReportView query = renderReport(file, request, {});
  EXPECT_NE(query.body.find("set=crosslink"), std::string::npos) << query.body;

  // Rank and set together pick one match of the query; the title then names both peptides.
  request.rank = 1;
  request.set = MatchSet::kCrosslink;
  const ReportView pair = renderReport(file, request, {});
  ASSERT_TRUE(pair.found);
  EXPECT_EQ(pair.title, "Linked pair: DTHKSEIAHR + ALKAWSVAR");
  for (const char* shown : {"DTHKSEIAHR (N-term) &mdash; ALKAWSVAR (K3)", "<th>Peptide 2</th>",
                            "Xlink:DSS (K) @ N-term (crosslink)", "Xlink:DSS (K) @ K3 (crosslink)",
                            "ALBU_BOVIN 233-241", "<svg"}) {
    EXPECT_NE(pair.body.find(shown), std::string::npos) << shown;
  }
  // Query 3 has a single pair, so rank 2 must be reported as not found.
  request.rank = 2;
  EXPECT_FALSE(renderReport(file, request, {}).found);

  // Query, rank and set are all set again, since the request still points at the missing pair.
  request.query = 1;
  request.rank = 1;
  request.set = MatchSet::kTarget;
  const ReportView monolinked = renderReport(file, request, {});
  EXPECT_NE(monolinked.body.find("(monolink, form 2)"), std::string::npos);
}

}  // namespace
}  // namespace korvex::pages
