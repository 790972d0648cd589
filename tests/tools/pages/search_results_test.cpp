#include "pages/search_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "pages/fragment_table.h"
#include "pages/report_page.h"
#include "pages/spectrum_plot.h"
#include "summary/summary.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tools/pages/results_fixture.h"

namespace korvex::pages {
namespace {

using tessolin::kx_korvexresfile;

class SearchResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeTwoProteinSearch(m_dir / "F1.dat");
    m_file = std::make_unique<kx_korvexresfile>((m_dir / "F1.dat").c_str(), 0, "");
    ASSERT_TRUE(m_file->isOk()) << m_file->getLastErrorString();
  }
  test::TempDir m_dir;
  std::unique_ptr<kx_korvexresfile> m_file;
};

TEST_F(SearchResultsTest, ReadsObservationsAndRanks) {
  SearchResults results(*m_file);
  EXPECT_EQ(results.queryCount(), 3);
  const QueryObservation first = results.observation(1);
  EXPECT_DOUBLE_EQ(first.mz, 400.687308);
  EXPECT_EQ(first.charge, "2+");
  EXPECT_EQ(first.candidates, 100);
  EXPECT_EQ(first.title, "Spectrum 1<x>");
  const std::vector<RankedMatch> ranks = results.ranks(1, MatchSet::kTarget, 10);
  ASSERT_EQ(ranks.size(), 2U);
  EXPECT_EQ(ranks[0].match.sequence, "PEPTIDE");
  EXPECT_LT(ranks[0].expectation, ranks[1].expectation);
  EXPECT_TRUE(results.ranks(3, MatchSet::kTarget, 10).empty());
  EXPECT_EQ(results.ranks(3, MatchSet::kDecoy, 10).size(), 1U);
  EXPECT_TRUE(results.hasSet(MatchSet::kDecoy));
  EXPECT_FALSE(results.hasSet(MatchSet::kErrorTolerant));
}

// Both targets score far above both decoys: the cut at 1 % keeps the two
// targets and no decoy; the second protein's only match is also the first
// protein's, so it folds into the first.
TEST_F(SearchResultsTest, CutsAtTheFalseDiscoveryRateAndGroupsProteins) {
  SearchResults results(*m_file);
  const FdrCut cut = results.fdrCut(1.0);
  EXPECT_TRUE(cut.decoysSearched);
  EXPECT_TRUE(cut.reached);
  EXPECT_EQ(cut.targetMatches, 2);
  EXPECT_EQ(cut.decoyMatches, 0);
  const std::vector<ProteinHit> hits = results.proteins(cut);
  ASSERT_EQ(hits.size(), 1U);
  EXPECT_EQ(hits[0].accession, "P1");
  EXPECT_EQ(hits[0].queries, (std::vector<int>{1, 2}));
  EXPECT_DOUBLE_EQ(hits[0].score, 105.0);
  EXPECT_DOUBLE_EQ(hits[0].mass, 12345.6);
  EXPECT_EQ(hits[0].sameSet, std::vector<std::string>{"P2"});
  EXPECT_EQ(hits[0].description, "Protein <script>alert(1)</script> one");
}

// A search of many queries whose significant matches fall on many
// proteins: the search view lists a page of protein hits with a few of
// each one's matches and a line of page links, so its size does not grow
// with the search; the pages after the first list the other hits. The
// count of queries the header announces beyond the file's sections is
// held to them, and the page says so.
TEST(SearchResultsScale, SearchViewPagesProteinHitsAndTheirMatches) {
  constexpr int kQueries = 1200;
  constexpr int kProteins = 100;
  std::string summary, decoySummary, peptides, decoys, proteins;
  std::vector<test::ResultsSection> querySections;
  for (int q = 1; q <= kQueries; ++q) {
    const std::string n = std::to_string(q);
    summary += "qexp" + n + "=500.0,2+\nqmatch" + n + "=100\n";
    decoySummary += "qmatch" + n + "=100\n";
    // Scores 60 to 89 over targets, decoys far below: every target passes.
    peptides += "q" + n + "_p1=0,999.5,0.0,6,PEPTIDE" + std::string(1, 'A' + q % 20) + ",9,0000000000," +
                std::to_string(60 + q % 30) + ",0001002000020000000,0,0;\"P" +
                std::to_string(q % kProteins) + "\":0:5:12:1\n";
    decoys += "q" + n + "_p1=0,999.5,0.0,6,EDITPEP,9,000000000,5,0001002000020000000,0,0;"
              "\"D1\":0:5:11:1\n";
    querySections.push_back({"query" + n, "title=s" + n + "\n"});
  }
  for (int p = 0; p < kProteins; ++p) {
    proteins += "\"P" + std::to_string(p) + "\"=1000.0,\"Protein " + std::to_string(p) + "\"\n";
  }
  test::TempDir dir;
  std::vector<test::ResultsSection> sections = {
      {"parameters", "COM=Scale\nSEARCH=MIS\nDECOY=1\n"},
      {"masses", test::monoisotopicMasses()},
      {"header", "queries=100000000\n"},
      {"summary", summary},
      {"decoy_summary", decoySummary},
      {"peptides", peptides},
      {"decoy_peptides", decoys},
      {"proteins", proteins},
  };
  sections.insert(sections.end(), querySections.begin(), querySections.end());
  const std::string text = test::resultsFileText(sections);
  test::writeFile(dir / "F4.dat", text);
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    kx_korvexresfile file((dir / "F4.dat").c_str(), cached ? kx_korvexresfile::kFlagUseCache : 0,
                          (dir / "cache").c_str());
    ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
    EXPECT_EQ(file.getNumQueries(), kQueries);
    ReportRequest request;
    request.file = "../data/F4.dat";
    const ReportView first = renderReport(file, request, {});
    EXPECT_NE(first.body.find("incomplete: it holds 1200 of the 100000000 query sections"),
              std::string::npos);
    EXPECT_NE(first.body.find("Proteins 1 to 50 of 100."), std::string::npos) << first.body;
    EXPECT_NE(first.body.find("Matches: 12<"), std::string::npos);
    EXPECT_NE(first.body.find("The 10 highest scoring of its 12 matches"), std::string::npos);
    EXPECT_NE(first.body.find("id=\"hit50\""), std::string::npos);
    EXPECT_EQ(first.body.find("id=\"hit51\""), std::string::npos);
    // The query table's 500 rows and, per shown hit, its head and at most
    // its ten best matches, besides the search's own tables.
    const auto rows = [](const std::string& body) {
      std::size_t count = 0;
      for (std::size_t at = body.find("<tr>"); at != std::string::npos; at = body.find("<tr>", at + 1))
        ++count;
      return count;
    };
    EXPECT_LE(rows(first.body), 50u * (10u + 1u) + 501u + 40u);
    request.proteinPage = 2;
    request.queryPage = 2;
    const ReportView second = renderReport(file, request, {});
    EXPECT_NE(second.body.find("Proteins 51 to 100 of 100."), std::string::npos);
    EXPECT_NE(second.body.find("id=\"hit100\""), std::string::npos);
    EXPECT_EQ(second.body.find("id=\"hit50\""), std::string::npos);
    EXPECT_NE(second.body.find("Queries 501 to 1000 of 1200."), std::string::npos);
    EXPECT_LE(second.body.size(), first.body.size() + 1000);
  }
}

// The best matches a page read are kept for the next request, which reads
// them instead of the results file; a kept file that does not fit (cut
// short, grown, for another count of queries, naming a protein it does not
// hold, not such a file) is not used.
TEST_F(SearchResultsTest, KeptBestMatchesServeTheNextRequestUnlessDamaged) {
  const std::string prefix = (m_dir / "F1.dat.cdb").string();
  const std::string kept = prefix + ".target.best";
  {
    SearchResults results(*m_file);
    results.keepBestMatchesAt(prefix);
    EXPECT_EQ(results.fdrCut(1.0).targetMatches, 2);
  }
  BestMatchTable table;
  ASSERT_TRUE(loadBestMatches(kept, 3, table));
  EXPECT_TRUE(table.has(1));
  EXPECT_TRUE(table.has(2));
  EXPECT_FALSE(table.has(3));
  EXPECT_EQ(table.accessions, (std::vector<std::string>{"P1", "P2"}));

  // What is kept is what the next request uses: here, no target at all.
  BestMatchTable none = table;
  std::fill(none.expectation.begin(), none.expectation.end(), BestMatchTable::kNoMatch);
  ASSERT_TRUE(saveBestMatches(none, kept));
  {
    SearchResults results(*m_file);
    results.keepBestMatchesAt(prefix);
    EXPECT_TRUE(results.proteins(results.fdrCut(1.0)).empty());
  }

  ASSERT_TRUE(saveBestMatches(table, kept));
  const std::string bytes = test::readFile(kept);
  const struct {
    const char* damage;
    std::string bytes;
    int queries;
  } cases[] = {
      {"cut short", bytes.substr(0, bytes.size() - 1), 3},
      {"grown", bytes + "x", 3},
      {"another count", bytes, 4},
      {"not such a file", "PK" + bytes.substr(2), 3},
      {"empty", "", 3},
      // The last protein number (of P2, 1) made 7, with two accessions.
      {"unknown protein", bytes.substr(0, bytes.rfind(std::string("\x01\0\0\0", 4))) + "\x07" +
                              bytes.substr(bytes.rfind(std::string("\x01\0\0\0", 4)) + 1),
       3},
  };
  for (const auto& c : cases) {
    test::writeFile(kept, c.bytes);
    BestMatchTable read;
    EXPECT_FALSE(loadBestMatches(kept, c.queries, read)) << c.damage;
    EXPECT_EQ(read.queryCount(), 0) << c.damage;
  }
  // A damaged one is read again from the results file and replaced.
  SearchResults results(*m_file);
  results.keepBestMatchesAt(prefix);
  EXPECT_EQ(results.fdrCut(1.0).targetMatches, 2);
  EXPECT_EQ(test::readFile(kept), bytes);
}

// A table whose reading was stopped part way (nobody reads the page any
// more) is never kept: the next request would take its missing matches for
// queries without one.
TEST(BestMatchTableKept, NotWhenItsReadingWasStopped) {
  std::string peptides;
  std::string summary;
  for (int q = 1; q <= 50000; ++q) {
    const std::string n = std::to_string(q);
    summary += "qexp" + n + "=500.0,2+\nqmatch" + n + "=100\n";
    peptides += "q" + n + "_p1=0,999.5,0.0,6,PEPTIDEK,9,0000000000,60,0001002000020000000,0,0;"
                "\"P1\":0:5:12:1\n";
  }
  test::TempDir dir;
  test::writeFile(dir / "F6.dat",
                  test::resultsFileText({{"parameters", "COM=Stopped\nSEARCH=MIS\n"},
                                         {"masses", test::monoisotopicMasses()},
                                         {"header", "queries=1\n"},
                                         {"summary", summary},
                                         {"peptides", peptides},
                                         {"query1", "title=s1\n"}}));
  bool wanted = true;
  kx_korvexresfile file((dir / "F6.dat").c_str(), kx_korvexresfile::kFlagUseCache,
                        (dir / "cache").c_str(), [&wanted] { return wanted; });
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  const std::string prefix = (dir / "F6.dat.cdb").string();
  wanted = false;
  SearchResults results(file);
  results.keepBestMatchesAt(prefix);
  results.proteins(FdrCut{});
  EXPECT_TRUE(file.wasStopped());
  EXPECT_FALSE(std::filesystem::exists(prefix + ".target.best"));
}

// Walking the sections in file order answers what a lookup per query
// would, in memory and through the cache index: keys ignore letter case,
// the first of a repeated key counts, and keys that only look alike (a
// leading zero, another rank, a query beyond the count) are passed over.
TEST(BestMatchWalk, AnswersWhatLookupsAnswer) {
  test::TempDir dir;
  test::writeFile(dir / "F5.dat",
                  test::resultsFileText({
                      {"parameters", "COM=Walk\n"},
                      {"masses", test::monoisotopicMasses()},
                      {"header", "queries=5\n"},
                      {"summary",
                       "qmatch1=100\nQPLUGHOLE1 = 21.5\nqmatch2=\nqmatch3=7\nqmatch3=9\n"
                       "qmatch03=1\nqmatch6=3\nqplughole4=abc\n"},
                      {"peptides",
                       "q1_p1=one\nQ2_P1=two\nq02_p1=zero\nq3_p1=first\nq3_p1=second\n"
                       "q4_p10=ten\nq4_p1_terms=K,A\nq5_p1=\nq6_p1=six\n"},
                      {"query1", "title=a\n"},
                      {"query2", "title=b\n"},
                      {"query3", "title=c\n"},
                      {"query4", "title=d\n"},
                      {"query5", "title=e\n"},
                  }));
  for (const bool cached : {false, true}) {
    SCOPED_TRACE(cached);
    kx_korvexresfile file((dir / "F5.dat").c_str(), cached ? kx_korvexresfile::kFlagUseCache : 0,
                          (dir / "cache").c_str());
    ASSERT_EQ(file.isUsingCache(), cached);
    std::map<int, std::string> walked;
    summary::forEachBestMatch(file, kx_korvexresfile::kSecPeptides,
                              kx_korvexresfile::kSecSummary, 5,
                              [&](const summary::BestMatchLine& line) {
                                const std::string n = std::to_string(line.query);
                                EXPECT_EQ(line.candidates,
                                          file.getSectionInt(kx_korvexresfile::kSecSummary,
                                                             ("qmatch" + n).c_str()));
                                EXPECT_EQ(line.homology,
                                          file.getSectionDouble(kx_korvexresfile::kSecSummary,
                                                                ("qplughole" + n).c_str()));
                                walked[line.query] = *line.value;
                              });
    std::map<int, std::string> looked;
    for (int q = 1; q <= 6; ++q) {
      const std::string value = file.getSectionString(
          kx_korvexresfile::kSecPeptides, ("q" + std::to_string(q) + "_p1").c_str());
      if (!value.empty() && q <= 5) looked[q] = value;
    }
    EXPECT_EQ(walked.erase(5), 1u);  // there, with nothing after its "="
    EXPECT_EQ(walked, looked);
    EXPECT_EQ(looked, (std::map<int, std::string>{{1, "one"}, {2, "two"}, {3, "first"}}));
  }
}

// A page's queries read ahead in one walk of each section show what a
// lookup per line shows: keys in any letter case, the first of a repeated
// key, a query's missing lines, the page's first query and those beyond it.
TEST(PageOfQueries, ReadAheadAnswersWhatLookupsAnswer) {
  test::TempDir dir;
  test::writeFile(dir / "F4.dat",
                  test::resultsFileText({
                      {"parameters", "COM=Page\nDECOY=1\n"},
                      {"masses", test::monoisotopicMasses()},
                      {"header", "queries=4\n"},
                      {"summary",
                       "qmass1=999.5\nqexp1=500.75,2+\nqmatch1=100\nqplughole1=21.5\n"
                       "QMASS2=1001.5\nqexp2=501.75,2+\nqmatch2=40\nqmatch2=41\n"
                       "qexp3=300.5,3+\nqmass4=800.0\nqexp4=801.0,1+\nqmatch4=7\n"},
                      {"decoy_summary", "qmatch1=100\nqmatch2=40\nqmatch3=1\nqmatch4=7\n"},
                      {"peptides",
                       "q1_p1=0,998.5,1.0,0,PEPTIDE,7,000000000,60.0,000,0,0;\"P1\":0:1:7:1\n"
                       "Q2_P1=0,1000.5,1.0,0,PEPTIDEK,8,00000000000,45.0,000,0,0;\"P1\":0:1:8:1\n"
                       "q2_p1_monolink=00000000\n"
                       "q2_p2=0,1000.5,1.0,0,PEPTLDEK,8,00000000000,20.0,000,0,0;\"P2\":0:1:8:1\n"
                       "q4_p1=0,799.5,0.5,1,ACK,3,00000,30.0,000,0,0;\"P3\":0:4:6:1\n"},
                      {"decoy_peptides", "q1_p1=0,998.5,1.0,0,EDITPEP,7,000000000,10.0,000,0,0;"
                                         "\"D1\":0:1:7:1\n"},
                      {"query1", "title=one\n"},
                      {"query2", "title=two\n"},
                      {"query3", "title=three\n"},
                      {"query4", "title=four\n"},
                  }));
  kx_korvexresfile file((dir / "F4.dat").c_str(), kx_korvexresfile::kFlagUseCache,
                        (dir / "cache").c_str());
  ASSERT_TRUE(file.isUsingCache()) << file.getLastErrorString();
  const auto shown = [](SearchResults& results, int query, MatchSet set) {
    const QueryObservation seen = results.observation(query);
    std::string text = std::to_string(seen.mz) + " " + seen.charge + " " +
                       std::to_string(seen.observedMr) + " " + std::to_string(seen.candidates) +
                       " " + std::to_string(seen.homology) + " " + seen.title;
    for (const RankedMatch& match : results.ranks(query, set, 10)) {
      text += " | " + match.match.sequence + " " + std::to_string(match.match.score) + " " +
              std::to_string(match.expectation) + " " + match.monolinks;
    }
    return text;
  };
  for (const MatchSet set : {MatchSet::kTarget, MatchSet::kDecoy}) {
    for (const auto& [first, last] : {std::pair{1, 4}, std::pair{2, 3}}) {
      SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
      SearchResults lookedUp(file);
      SearchResults readAhead(file);
      readAhead.readLinesOfQueries(set, first, last);
      for (int q = 1; q <= 4; ++q) EXPECT_EQ(shown(readAhead, q, set), shown(lookedUp, q, set)) << q;
    }
  }
}

// A view whose reader has gone stops at the section it was handing on.
TEST_F(SearchResultsTest, StreamedSearchViewStopsWhenItsReaderHasGone) {
  ReportRequest request;
  std::vector<std::string> pieces;
  streamSearchView(*m_file, request, {}, [&](const std::string& piece) {
    pieces.push_back(piece);
    return false;
  });
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_NE(pieces[0].find("Two proteins"), std::string::npos) << pieces[0];
  pieces.clear();
  streamSearchView(*m_file, request, {}, [&](const std::string& piece) {
    pieces.push_back(piece);
    return true;
  });
  std::string whole;
  for (const std::string& piece : pieces) whole += piece;
  EXPECT_GT(pieces.size(), 3u);
  EXPECT_EQ(whole, renderReport(*m_file, request, {}).body);
}

// b and y ions of PEPTIDE from the file's own masses, matched against the
// query's peaks within 0.05 Da.
TEST_F(SearchResultsTest, FragmentTableMatchesTheQuerysPeaks) {
  SearchResults results(*m_file);
  const RankedMatch match = results.ranks(1, MatchSet::kTarget, 1).front();
  const std::vector<Peak> peaks = parsePeakList("98.060:100,227.103:200,148.060:300,500.000:50");
  const FragmentTable table = buildFragmentTable(*m_file->getParams(), match.match, 2, peaks);
  const auto column = [&](const std::string& label) -> const FragmentColumn& {
    for (const FragmentColumn& c : table.columns) {
      if (c.label == label) return c;
    }
    ADD_FAILURE() << "no column " << label;
    return table.columns.front();
  };
  EXPECT_NEAR(column("b").mz[0], 98.06004, 1e-4);
  EXPECT_NEAR(column("b").mz[1], 227.10263, 1e-4);
  EXPECT_NEAR(column("y").mz[0], 148.06043, 1e-4);
  EXPECT_NEAR(column("b++").mz[1], (227.10263 + 1.007276) / 2, 1e-4);
  // b* needs R, K, N or Q: PEPTIDE has none, so the series has no ion.
  for (const FragmentColumn& c : table.columns) EXPECT_NE(c.label, "b*");
  EXPECT_EQ(column("b0").mz[0], 0);  // P cannot lose water
  EXPECT_GT(column("b0").mz[3], 0);  // PEPT holds T
  EXPECT_EQ(table.matchedIons, 3);
  EXPECT_GT(column("b").matchedPeak[1], 0);
  const std::string svg = spectrumSvg(peaks, matchedLabels(table));
  EXPECT_NE(svg.find(">b2<"), std::string::npos) << svg;
  EXPECT_NE(svg.find(">y1<"), std::string::npos) << svg;
}

// An instrument with immonium, internal and side-chain ions: the table
// lists each series at the rows its ions belong to and marks the matched
// ones: the immonium ion of both prolines, the internal fragment PT, and
// the ya fragments of the same compositions (EP less CO is PT; P less CO
// is P's immonium ion). The peptide view shows them.
TEST(FragmentTableSeries, ImmoniumInternalAndSideChainIonsOfTheInstrument) {
  test::TempDir dir;
  test::writeFile(
      dir / "F3.dat",
      test::resultsFileText({
          {"parameters",
           "COM=Series\nSEARCH=MIS\nITOL=0.01\nITOLU=Da\nINSTRUMENT=ALL\n"
           "RULES=1,4,8,13,17,18,22,23,24\nINTERNALS=0.0,700.0\n"},
          {"masses", test::monoisotopicMasses()},
          {"header", "queries=1\n"},
          {"summary", "qexp1=400.687308,2+\nqmatch1=100\n"},
          {"peptides",
           "q1_p1=0,799.359964,0.000100,6,PEPTIDE,9,000000000,60.00,0001002000020000000,0,0;"
           "\"P1\":0:5:11:1\n"},
          {"query1", "charge=2+\nnum_vals=2\nIons1=70.0657:100,199.1083:50\n"},
      }));
  kx_korvexresfile file((dir / "F3.dat").c_str(), 0, "");
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  SearchResults results(file);
  const RankedMatch match = results.ranks(1, MatchSet::kTarget, 1).front();
  const std::vector<Peak> peaks = parsePeakList("70.0657:100,199.1083:50");
  const FragmentTable table = buildFragmentTable(*file.getParams(), match.match, 2, peaks);
  const auto cells = [&](const std::string& label) {
    std::string shown;  // one character per index: '.' none, 'o' an ion, 'M' matched
    for (const FragmentColumn& c : table.columns) {
      if (c.label != label) continue;
      for (std::size_t i = 0; i < c.mz.size(); ++i) {
        shown += c.matchedPeak[i] > 0 ? 'M' : c.mz[i] > 0 ? 'o' : '.';
      }
    }
    return shown;
  };
  // PEPTIDE: P and E and T give d and w, I and T a primed one too, every
  // residue but G a v ion; N-terminal columns by residue from the left,
  // C-terminal ones from the right.
  const struct {
    const char* label;
    const char* shown;
  } expected[] = {{"immonium", "MoMoooo"}, {"d", "ooooooo"},  {"d'", "...oo.."}, {"v", "ooooooo"},
                  {"w", "ooooooo"},        {"w'", "..oo..."}, {"b", "oooooo."},  {"y", "oooooo."}};
  for (const auto& e : expected) EXPECT_EQ(cells(e.label), e.shown) << e.label;
  std::string internals;
  for (const InternalFragment& internal : table.internals) {
    if (internal.matchedPeak > 0) internals += internal.label + ":" + internal.residues + " ";
  }
  EXPECT_EQ(internals, "yb:PT ya:EP ya:P ");
  EXPECT_EQ(table.matchedIons, 5);

  ReportRequest request;
  request.file = "../data/F3.dat";
  request.query = 1;
  request.rank = 1;
  const ReportView view = renderReport(file, request, {});
  for (const char* shown :
       {"<th>immonium</th>", "<th>d&#39;</th>", "<th>w</th>", "Internal fragments", ">yb:PT<"}) {
    EXPECT_NE(view.body.find(shown), std::string::npos) << shown;
  }
}

// Texts of the file reach the pages escaped, in every view.
// A file cut short says so at the top of each view, read from memory or
// through its cache index alike; a whole one does not.
TEST(IncompleteFile, EveryViewSaysSoFirst) {
  test::TempDir dir;
  test::writeTwoProteinSearch(dir / "F1.dat");
  const std::string whole = test::readFile(dir / "F1.dat");
  const std::size_t query3 = whole.find("name=\"query3\"");
  ASSERT_NE(query3, std::string::npos);
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } files[] = {
      {"F2.dat", whole, ""},
      {"F3.dat", whole.substr(0, query3),
       "it lacks its index section and it holds 2 of the 3 query sections its header counts"},
      {"F4.dat", whole.substr(0, whole.size() - 10), "it ends before its closing line"},
  };
  for (const auto& file : files) {
    test::writeFile(dir / file.name, file.text);
    for (const bool cached : {false, true}) {
      SCOPED_TRACE(std::string(file.name) + (cached ? " cached" : " in memory"));
      kx_korvexresfile results((dir / file.name).c_str(),
                               cached ? kx_korvexresfile::kFlagUseCache : 0,
                               (dir / "cache").c_str());
      ASSERT_NE(results.getParams(), nullptr) << results.getLastErrorString();
      EXPECT_EQ(results.getIncompleteness(), file.reason);
      ReportRequest request;
      request.file = std::string("../data/") + file.name;
      for (const auto& [query, rank] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}}) {
        request.query = query;
        request.rank = rank;
        const std::string body = renderReport(results, request, {}).body;
        EXPECT_EQ(body.starts_with("<p class=\"notice\">This results file is incomplete"),
                  *file.reason != '\0')
            << query << " " << rank << body.substr(0, 400);
      }
    }
  }
}

TEST_F(SearchResultsTest, ReportViewsEscapeTheFilesTexts) {
  ReportRequest request;
  request.file = "../data/F1.dat\"><script>";
  for (const auto& [query, rank] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}}) {
    request.query = query;
    request.rank = rank;
    const ReportView view = renderReport(*m_file, request, {});
    ASSERT_TRUE(view.found) << query << "/" << rank;
    EXPECT_EQ(view.body.find("<script"), std::string::npos) << view.body;
    EXPECT_EQ(view.body.find("<b>Two"), std::string::npos);
    EXPECT_EQ(view.body.find("<x>"), std::string::npos);
  }
  request.query = 0;
  const ReportView search = renderReport(*m_file, request, {});
  EXPECT_NE(search.body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(search.body.find("PEPTIDEK"), std::string::npos);
  EXPECT_NE(search.body.find("2 target and 0 decoy matches"), std::string::npos) << search.body;
  request.query = 4;
  EXPECT_FALSE(renderReport(*m_file, request, {}).found);
  request.query = 1;
  request.rank = 5;
  EXPECT_FALSE(renderReport(*m_file, request, {}).found);
}

// A fingerprint among 1000 entries (protein score 43.0 at expectation
// 0.05), with its target hits' and its decoy search's scores ("" for a
// search without decoys).
std::string fingerprintFile(const std::vector<double>& targets, const std::string& decoySummary) {
  const auto hits = [](const std::vector<double>& scores, const char* prefix) {
    std::string lines = "num_hits=" + std::to_string(scores.size()) + "\n";
    for (std::size_t i = 0; i < scores.size(); ++i) {
      char score[32];
      std::snprintf(score, sizeof score, "%.2e", scores[i]);
      const std::string h = "h" + std::to_string(i + 1);
      lines += h + "=" + prefix + std::to_string(i + 1) + "," + score + ",0.50,50000.00\n" + h +
               "_text=protein " + std::to_string(i + 1) + "\n" + h + "_q1=0,1.0,0.0,1,K,0,A\n";
    }
    return lines;
  };
  std::vector<test::ResultsSection> sections = {
      {"parameters", std::string("COM=Fingerprint\nSEARCH=PMF\nDB=TestDB\nTARGET_FDR_PERCENT=1\n") +
                         (decoySummary.empty() ? "" : "DECOY=1\n")},
      {"masses", test::monoisotopicMasses()},
      {"header", "sequences=1000\nsequences_after_tax=1000\nqueries=1\n"},
      {"summary", "qmass1=999.0\nqexp1=1000.0,1+\n" + hits(targets, "P")}};
  if (!decoySummary.empty()) sections.emplace_back("decoy_summary", decoySummary);
  sections.emplace_back("query1", "title=mass\n");
  return test::resultsFileText(sections);
}

// A fingerprint's report states its cut in the MS/MS report's words, its
// protein hits taking the place of matches, with the protein score that
// the expectation threshold stands for; scores print as protein scores do.
TEST(FingerprintReport, StatesTheDecoyCutThresholdAndRate) {
  const auto decoys = [](double score) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", score);
    return "num_hits=1\nh1=D1," + std::string(text) + ",0.10,40000.00\n";
  };
  const struct {
    const char* name;
    std::vector<double> targets;
    std::string decoySummary;
    std::string says;
  } cases[] = {
      {"reached",
       {318.0, 70.0, 60.0},
       decoys(50.0),
       "At a target false discovery rate of 1.00 %: expectation threshold 0.001 (protein score "
       "&ge; 60.0), 3 target and 0 decoy protein hits (false discovery rate 0.00 %)."},
      // One significant hit and no significant decoy: the cut keeps it at
      // its own expectation.
      {"one hit",
       {318.0, 21.0, 19.0},
       decoys(20.0),
       "At a target false discovery rate of 1.00 %: expectation threshold 1e-20 (protein score "
       "&ge; 230.0), 1 target and 0 decoy protein hits (false discovery rate 0.00 %)."},
      {"no decoys",
       {318.0, 21.0},
       "",
       "No decoy search: protein hits count as significant at expectation &le; 0.050 (protein "
       "score &ge; 43.0)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::writeFile(dir / "F3.dat", fingerprintFile(c.targets, c.decoySummary));
    kx_korvexresfile file((dir / "F3.dat").c_str(), 0, "");
    ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
    const ReportView view = renderReport(file, ReportRequest{}, {});
    EXPECT_NE(view.body.find("<p>" + c.says + "</p>"), std::string::npos) << view.body;
    // 3.18e+02 is albumin's 318, beside 21 as the other hits print.
    EXPECT_NE(view.body.find("<td>protein 1</td><td class=\"num sig\">318</td>"), std::string::npos)
        << view.body;
    EXPECT_NE(view.body.find("<td>protein 2</td><td class=\"num"), std::string::npos);
    EXPECT_EQ(view.body.find("e+02</td><td class=\"num\">"), std::string::npos) << view.body;
  }
}

// A fingerprint of 120 hits over 40 queries, each hit matching 20 of them
// (and listing the others as -1, as the engine does): the report shows a
// page of 50 hits, each with its count of matched queries and the first ten,
// while its cut counts all 120. A repeated hit line, and a hit numbered
// beyond num_hits, change nothing.
TEST(FingerprintReport, PagesItsHitsAndListsTheFirstQueriesOfEach) {
  constexpr int kHits = 120;
  constexpr int kQueries = 40;
  std::string summary = "num_hits=" + std::to_string(kHits) + "\n";
  for (int h = 1; h <= kHits; ++h) {
    const std::string n = "h" + std::to_string(h);
    summary += n + "=P" + std::to_string(h) + "," + std::to_string(400 - h) + ",0.50,50000.00\n" +
               n + "_text=protein " + std::to_string(h) + "\n";
    for (int q = 1; q <= kQueries; ++q) {
      summary += n + "_q" + std::to_string(q) +
                 ((q + h) % 2 == 0 ? "=0,1.0,0.0,1,K,0,A\n" + n + "_q" + std::to_string(q) +
                                         "_terms=K,A\n"
                                   : std::string("=-1\n"));
    }
  }
  summary += "h1=REPEATED,1,0.1,1.0\nh999999999=BEYOND,900,0.1,1.0\n";
  for (int q = 1; q <= kQueries; ++q) summary += "qexp" + std::to_string(q) + "=1000.0,1+\n";
  std::vector<test::ResultsSection> sections = {
      {"parameters", "COM=Fingerprint\nSEARCH=PMF\nDB=TestDB\nTARGET_FDR_PERCENT=1\nDECOY=1\n"},
      {"masses", test::monoisotopicMasses()},
      {"header", "sequences=1000\nqueries=" + std::to_string(kQueries) + "\n"},
      {"summary", summary},
      {"decoy_summary", "num_hits=1\nh1=D1,30,0.1,40000.00\n"}};
  for (int q = 1; q <= kQueries; ++q) {
    sections.emplace_back("query" + std::to_string(q), "title=mass\n");
  }
  test::TempDir dir;
  test::writeFile(dir / "F5.dat", test::resultsFileText(sections));
  const struct {
    int page;
    const char* says;
    const char* firstRow;
    const char* absent;
  } cases[] = {
      {1, "Protein hits 1 to 50 of 120.",
       "<td class=\"num\">1</td><td>P1</td><td>protein 1</td>", "<td>P51</td>"},
      {3, "Protein hits 101 to 120 of 120.",
       "<td class=\"num\">101</td><td>P101</td><td>protein 101</td>", "<td>P100</td>"},
  };
  for (const bool cached : {false, true}) {
    kx_korvexresfile file((dir / "F5.dat").c_str(), cached ? kx_korvexresfile::kFlagUseCache : 0,
                          (dir / "cache").c_str());
    ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "cached " << cached << " page " << c.page);
      ReportRequest request;
      request.file = "../data/F5.dat";
      request.proteinPage = c.page;
      const ReportView view = renderReport(file, request, {});
      EXPECT_NE(view.body.find(c.says), std::string::npos) << view.body;
      EXPECT_NE(view.body.find(c.firstRow), std::string::npos) << view.body;
      EXPECT_EQ(view.body.find(c.absent), std::string::npos);
      EXPECT_EQ(view.body.find("REPEATED"), std::string::npos);
      EXPECT_EQ(view.body.find("BEYOND"), std::string::npos);
      // The cut weighs every hit, not the page's.
      EXPECT_NE(view.body.find("120 target and 0 decoy protein hits"), std::string::npos)
          << view.body;
      // Odd hits match the odd queries, even hits the even ones.
      EXPECT_NE(view.body.find("<td>20: 1 3 5 7 9 11 13 15 17 19 &hellip;</td>"), std::string::npos);
      EXPECT_NE(view.body.find("<td>20: 2 4 6 8 10 12 14 16 18 20 &hellip;</td>"), std::string::npos);
      const std::size_t from = view.body.find("<th>Queries matched</th>");
      const std::string table = view.body.substr(from, view.body.find("</table>", from) - from);
      std::size_t rows = 0;
      for (std::size_t at = table.find("<tr>"); at != std::string::npos; at = table.find("<tr>", at + 1)) {
        ++rows;
      }
      EXPECT_EQ(rows, c.page == 1 ? 50u : 20u);
    }
  }
}

// The sections a search has besides its targets and decoys appear when the
// file holds them: error-tolerant matches with their modification, the
// quantitation method, and the rescoring's q-values.
TEST(SearchResultsSections, ReportShowsErrorTolerantQuantitationAndRescoredSections) {
  test::TempDir dir;
  const std::string match =
      "0,799.359964,0.000100,6,PEPTIDE,9,000X00000,60.00,0001002000020000000,0,0;"
      "\"P1\":0:5:11:1\n";
  test::writeFile(
      dir / "F2.dat",
      test::resultsFileText({
          {"parameters", "COM=Sections\nSEARCH=MIS\nERRORTOLERANT=1\nQUANTITATION=<i>SILAC</i>\n"},
          {"masses", test::monoisotopicMasses()},
          {"header", "queries=2\n"},
          {"summary", "qexp1=400.687308,2+\nqmatch1=100\nqexp2=500.0,2+\n"},
          {"et_summary", "qmatch1=100\nqplughole1=0.000000\nnum_hits=0\n"},
          {"peptides",
           "q1_p1=0,799.359964,0.000100,6,PEPTIDE,9,000000000,30.00,0001002000020000000,0,0;"
           "\"P1\":0:5:11:1\nq2_p1=0,799.359964,0.000100,6,EDITPEP,9,000000000,10.00,"
           "0001002000020000000,0,0;\"P2\":0:5:11:1\n"},
          {"et_peptides",
           "q1_p1=" + match + "q1_p1_et_mods=-17.026549,0.000000,Gln->pyro-Glu <b>\n"},
          {"quantitation", "<quantitation/>\n"},
          {"query1", "title=one\nIons1=100.0:1\n"},
          {"query2", "title=two\nIons1=100.0:1\n"},
      }));
  test::writeFile(dir / "F2.target.pop",
                  "PSMId\tscore\tq-value\tposterior_error_prob\tpeptide\tproteinIds\n"
                  "query:1;rank:1\t2.5\t0.001\t0.01\tX.PEPTIDE.X\tP1\n"
                  "query:2;rank:1\t-1.5\t0.5\t0.9\tX.EDITPEP.X\tP2\n");
  test::writeFile(dir / "F2.target.pop.log",
                  "korvex-percolator: result: the single feature kScore (held out at q <= 0.01: "
                  "learned 1, kScore 1 spectra)\n");
  kx_korvexresfile file((dir / "F2.dat").c_str(), 0, "");
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  ReportContext context;
  context.rescoredTargets = (dir / "F2.target.pop").string();
  const ReportView view = renderReport(file, ReportRequest{}, context);
  EXPECT_NE(view.body.find("Error-tolerant matches"), std::string::npos) << view.body;
  EXPECT_NE(view.body.find("Gln-&gt;pyro-Glu &lt;b&gt; @ P3"), std::string::npos) << view.body;
  EXPECT_NE(view.body.find("Method: &lt;i&gt;SILAC&lt;/i&gt;. The matches"), std::string::npos);
  EXPECT_NE(view.body.find("1 of 2 queries have a rescored match"), std::string::npos);
  // What the rescoring chose, from its report beside the rescored results.
  EXPECT_NE(view.body.find("<li>Rescoring result: the single feature kScore (held out"),
            std::string::npos)
      << view.body;
  EXPECT_NE(view.body.find("X.PEPTIDE.X"), std::string::npos);
  EXPECT_EQ(view.body.find("X.EDITPEP.X"), std::string::npos);  // above the cut
}

// The report counts each query's best match of every kind, on both sides,
// by the summary's rule: a protein that only an error-tolerant match gives
// (its query's standard match scores too little) is a protein hit whose
// row is that match, and an error-tolerant decoy that is its query's best
// decoy counts as a decoy at the cut.
TEST(SearchResultsSections, ProteinHitsAndCutTakeEveryKindOfBestMatch) {
  test::TempDir dir;
  const auto match = [](const std::string& sequence, const std::string& score,
                        const std::string& protein) {
    return "0,799.359964,0.000100,6," + sequence + ",9,000000000," + score +
           ",0001002000020000000,0,0;\"" + protein + "\":0:5:11:1\n";
  };
  test::writeFile(dir / "F3.dat",
                  test::resultsFileText({
                      {"parameters", "COM=Every kind\nSEARCH=MIS\nERRORTOLERANT=1\nDECOY=1\n"},
                      {"masses", test::monoisotopicMasses()},
                      {"header", "queries=3\n"},
                      {"summary",
                       "qexp1=400.687308,2+\nqmatch1=100\nqexp2=400.687308,2+\nqmatch2=100\n"
                       "qexp3=400.687308,2+\nqmatch3=100\n"},
                      {"decoy_summary", "qmatch3=100\nnum_hits=0\n"},
                      {"et_summary", "qmatch2=100\nnum_hits=0\n"},
                      {"et_decoy_summary", "qmatch3=100\nnum_hits=0\n"},
                      {"peptides", "q1_p1=" + match("PEPTIDE", "60.00", "P1") +
                                       "q2_p1=" + match("EDITPEP", "10.00", "P2")},
                      {"decoy_peptides", "q3_p1=" + match("DECOYPE", "5.00", "DECOY_X")},
                      {"et_peptides", "q2_p1=" + match("PEPTIDW", "60.00", "P3") +
                                          "q2_p1_et_mods=0.000000,0.000000,Xle->Trp\n"},
                      {"et_decoy_peptides", "q3_p1=" + match("EDPTIPE", "60.00", "DECOY_Z")},
                      {"query1", "title=one\nIons1=100.0:1\n"},
                      {"query2", "title=two\nIons1=100.0:1\n"},
                      {"query3", "title=three\nIons1=100.0:1\n"},
                  }));
  kx_korvexresfile file((dir / "F3.dat").c_str(), 0, "");
  ASSERT_TRUE(file.isOk()) << file.getLastErrorString();
  SearchResults results(file);
  const FdrCut cut = results.fdrCut(1.0);
  // No standard decoy takes part: the cut falls back to 0.05, where query
  // 1's and query 2's error-tolerant targets count, and query 3's
  // error-tolerant decoy.
  EXPECT_EQ(cut.targetMatches, 2);
  EXPECT_EQ(cut.decoyMatches, 1);
  const std::vector<ProteinHit> hits = results.proteins(cut);
  std::vector<std::string> accessions;
  for (const ProteinHit& hit : hits) accessions.push_back(hit.accession);
  std::sort(accessions.begin(), accessions.end());
  EXPECT_EQ(accessions, (std::vector<std::string>{"P1", "P3"}));
  EXPECT_EQ(results.bestSetOf(2), MatchSet::kErrorTolerant);
  const ReportView view = renderReport(file, ReportRequest{}, ReportContext{});
  const std::size_t hit = view.body.find(". P3</h3>");
  ASSERT_NE(hit, std::string::npos) << view.body;
  EXPECT_NE(view.body.find("set=et\">PEPTIDW</a>", hit), std::string::npos) << view.body;
}

}  // namespace
}  // namespace korvex::pages
