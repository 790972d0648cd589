/*
 * Compares the lines SummaryWriter writes for queries, protein hits and mixtures with literal
 * text, and checks how hitDescription cuts a title. A test builds SummaryResults, lets a writer
 * write into a SectionText's temporary file and reads the lines back; reading closes the file, so
 * the writes to it must come first. The writer carries state from call to call, namely the running
 * query number of each kind and whether intensity lines are on, and some tests pass it several
 * chunks to check this.
 */
#include "nph_korvex/output/summary_sections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "nph_korvex/output/outfile.h"
#include "section_text.h"

namespace korvex {
namespace {

using test::SectionText;

// The index counts from 0 within a chunk, whereas printed numbers start at 1 and run on over
// chunks. The fixed 12 and 17.5 reappear as qmatch and qplughole.
SummaryQuery query(int index, double mr, double mz, const std::string& charge) {
  SummaryQuery q;
  q.index = index;
  q.experimentalMr = mr;
  q.experimentalMz = mz;
  q.charge = charge;
  q.peptidesCompared = 12;
  q.threshold = 17.5;
  return q;
}

// Answers from a map: gotoEntry picks an entry, and accession, description and taxonomy then
// answer for it whatever arguments they get. A pair that was not put in the map makes at() throw
// std::out_of_range.
class FakeIterators : public HitEntryIterators {
 public:
  struct Entry {
    std::string accession;
    std::optional<std::string> description;
    std::vector<std::pair<int, std::string>> taxonomy;
  };
  void gotoEntry(int database, int entry, std::uint32_t) override { m_at = {database, entry}; }
  std::string accession(int) const override { return entries.at(m_at).accession; }
  std::optional<std::string> description(int, int) const override {
    return entries.at(m_at).description;
  }
  std::vector<std::pair<int, std::string>> taxonomy(int) const override {
    return entries.at(m_at).taxonomy;
  }
  bool hasTaxonomyFile(int database) const override { return database == 0; }
  void restoreSequence(int) override { ++restored; }

  std::map<std::pair<int, int>, Entry> entries;
  int restored = 0;

 private:
  std::pair<int, int> m_at;
};

TEST(SummaryQueryLines, StandardKinds) {
  SummaryWriter writer(SummarySettings{});
  SectionText out;
  SummaryQuery q = query(0, 1000.5, 501.25, "2+");
  // Set on the first query alone, so the second shows that the mobility line is left out when
  // there is no value.
  q.ionMobility = 1.25;
  SummaryResults results;
  results.queries = {q, query(1, 800.0, 801.0, "1+")};
  writer.writeQuerySummary(out.file, kSummaryTarget, results, std::vector<double>{0.0, 0.0});
  EXPECT_EQ(out.lines(), (std::vector<std::string>{
                             "qmass1=1000.500000", "qexp1=501.250000,2+",
                             "qionmobility1=1.250000", "qmatch1=12", "qplughole1=17.500000",
                             "qmass2=800.000000", "qexp2=801.000000,1+", "qmatch2=12",
                             "qplughole2=17.500000"}));
}

TEST(SummaryQueryLines, CrosslinkOrder) {
  SummaryWriter writer(SummarySettings{});
  SectionText out;
  SummaryResults results;
  results.queries = {query(0, 1000.0, 501.0, "2+")};
  // This kind puts the match and threshold lines before mass and m/z, the reverse of the standard
  // order.
  writer.writeQuerySummary(out.file, kSummaryCrosslink, results, {});
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"qmatch1=12", "qplughole1=17.500000",
                                                   "qmass1=1000.000000", "qexp1=501.000000,2+"}));
}

TEST(SummaryQueryLines, IntensityLinesOnceSomeQueryHasOne) {
  SummarySettings settings;
  // Acts as a number of decimals in this line: 1234.5678 comes out as 1234.57, not as 1.2e+03.
  settings.intensitySigFigs = 2;
  SummaryWriter writer(settings);
  SummaryResults results;
  results.queries = {query(0, 100.0, 101.0, "1+")};
  results.queries[0].intensity = 1234.5678;
  {
    SectionText out;
    writer.writeQuerySummary(out.file, kSummaryTarget, results, std::vector<double>{0.0});
    EXPECT_EQ(out.value("qintensity1"), "<absent>");
  }
  {
    SectionText out;
    // The list, not the query's own intensity, switches the lines on: 0.0 above did not, NaN does.
    // The same writer has already numbered one target query, so this one is 2.
    writer.writeQuerySummary(out.file, kSummaryTarget, results,
                             std::vector<double>{0.0, std::nan("")});
    EXPECT_EQ(out.value("qintensity2"), "1234.57");
  }
  {
    // Stays on for the rest of the process.
    SectionText out;
    // Decoy queries are numbered apart from target ones, so this is query 1 although two target
    // queries went before.
    writer.writeQuerySummary(out.file, kSummaryDecoy, results, std::vector<double>{0.0});
    EXPECT_EQ(out.value("qintensity1"), "1234.57");
  }
}

TEST(SummaryQueryLines, LibrarySummaryCountsEntriesInTheWindow) {
  SummarySettings settings;
  settings.peptideTolerance = 1.0;
  settings.peptideToleranceUnit = 3;  // Da
  std::vector<std::pair<double, double>> asked;
  settings.libraryEntriesInRange = [&](double low, double high) {
    asked.emplace_back(low, high);
    return 4.0;
  };
  SummaryWriter writer(settings);
  SectionText out;
  SummaryResults results;
  results.queries = {query(0, 1000.0, 500.5, "2+")};
  writer.writeQuerySummary(out.file, kSummaryLibrary, results, {});
  // The window is the m/z 500.5 plus and minus the full 1.0 Da, not divided by the charge. The
  // callback's 4 replaces the 12 that query() sets, and no mass, m/z or threshold line is written.
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"qmatch1=4"}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_DOUBLE_EQ(asked[0].first, 499.5);
  EXPECT_DOUBLE_EQ(asked[0].second, 501.5);
}

TEST(SummaryQueryLines, EachKindNumbersOverAllChunks) {
  SummaryWriter writer(SummarySettings{});
  SummaryResults chunk;
  chunk.queries = {query(0, 1.0, 1.0, "1+"), query(1, 2.0, 2.0, "1+")};
  SectionText target, decoy;
  writer.writeQuerySummary(target.file, kSummaryTarget, chunk, {});
  writer.writeQuerySummary(decoy.file, kSummaryDecoy, chunk, {});
  // Target numbers go on at 3 despite the decoy write in between: the chunk's second query becomes
  // qmass4, while decoy has reached 2.
  writer.writeQuerySummary(target.file, kSummaryTarget, chunk, {});
  EXPECT_EQ(target.value("qmass4"), "2.000000");
  EXPECT_EQ(decoy.value("qmass2"), "2.000000");
  EXPECT_EQ(decoy.value("qmass3"), "<absent>");
}

// Lines handed to the results writer's thread: taken chunk by chunk and
// run later, after the writer's settings changed and a later chunk turned
// the intensity lines on, they are the lines written in turn.
TEST(SummaryQueryLines, ATaskWritesWhatWasDueWhenItWasTaken) {
  SummarySettings settings;
  settings.intensitySigFigs = 2;
  SummaryWriter inTurn(settings);
  // A second writer, so that its numbers and intensity switch start afresh; the first has turned
  // its own lines on before this one hands out a task.
  SummaryWriter behind(settings);
  SummaryResults first;
  first.queries = {query(0, 100.0, 101.0, "1+"), query(1, 200.0, 201.0, "2+")};
  first.queries[1].intensity = 10.125;
  SummaryResults second;
  second.queries = {query(0, 300.0, 301.0, "3+")};
  second.queries[0].intensity = 1234.5678;
  const std::vector<double> off{0.0, 0.0};
  const std::vector<double> on{1234.5678};
  SectionText expected, got;
  inTurn.writeQuerySummary(expected.file, kSummaryTarget, first, off);
  inTurn.writeQuerySummary(expected.file, kSummaryTarget, second, on);
  // Both tasks are taken before either runs, so the second chunk's switch must not reach back: the
  // first chunk's 10.125 must not appear as qintensity2.
  const std::function<void()> one = behind.querySummaryTask(got.file, kSummaryTarget, first, off);
  const std::function<void()> two = behind.querySummaryTask(got.file, kSummaryTarget, second, on);
  // If a task read this setting when run, it would print 1234.567800 instead of 1234.57.
  behind.settings().intensitySigFigs = 6;
  ASSERT_TRUE(one && two);
  one();
  two();
  EXPECT_EQ(got.lines(), expected.lines());
  EXPECT_EQ(expected.value("qintensity3"), "1234.57");
  EXPECT_EQ(behind.nextQueryNumber(kSummaryTarget), inTurn.nextQueryNumber(kSummaryTarget));
}

TEST(HitDescription, CutAtControlCharactersAndLength) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x01
  // escape.
  EXPECT_EQ(hitDescription("alpha\x01" "beta", 100), "alpha");
  EXPECT_EQ(hitDescription("line one\nline two", 100), "line one");
  EXPECT_EQ(hitDescription("cr\rrest", 100), "cr");
  EXPECT_EQ(hitDescription("abcdefgh", 4), "abcd");
}

// Five hits on two queries, with peptide details for the first hit alone. Tests adjust settings
// and results before building their writer, then pass the number of hits to report.
class SummaryHits : public ::testing::Test {
 protected:
  SummaryHits() {
    settings.pmf = true;
    settings.maxDescriptionLen = 50;
    settings.queryArrayCount = 10;
    iterators.entries[{0, 5}] = {"P1", "first protein\nsecond line",
                                 {{9606, "Homo sapiens"}, {10090, "Mus musculus"}}};
    iterators.entries[{1, 6}] = {"P2", std::nullopt, {}};
    iterators.entries[{0, 7}] = {"P3", "third", {}};
    results.queries = {query(0, 1000.0, 501.0, "2+"), query(1, 900.0, 451.0, "2+")};
    results.queries[0].flags = OutfileQueryMatches::kMsmsQuery;
    results.queries[0].seriesCodes = {1, 2};
    for (auto [db, entry] : {std::pair{0, 5}, {1, 6}, {0, 7}, {1, 6}, {0, 7}}) {
      SummaryProteinHit hit;
      hit.database = db;
      hit.entry = entry;
      hit.mass = 12345.678;
      hit.score = 56.7;
      hit.queries.resize(2);
      results.hits.push_back(hit);
    }
    SummaryHitPeptide& p = results.hits[0].queries[0];
    p.matched = true;
    // Start counts from 0 and end is exclusive, so 9 to 16 spans the seven residues of PEPTIDE and
    // prints as 10,16.
    p.start = 9;
    p.end = 16;
    p.residueBefore = 'K';
    p.residueAfter = 'G';
    p.ionCount = 3;
    p.further = 8;
    p.ionValue = 0.5;
    p.peptide.sequence = "PEPTIDE";
    p.peptide.missedCleavages = 1;
    // Fixed point with 16 fraction bits: prints as 999.000000, and the experimental 1000.0 less
    // this gives the 1.000000 after it.
    p.peptide.calcMass = 999u * 65536u;
    p.peptide.score = 22.5;
    p.peptide.ionListCounts = {4, 5, 6};
    p.peptide.seriesMaskA = 0x2;  // series 1
    // The length must be given, as the text begins with a null byte and would otherwise be taken
    // as empty. Each byte here prints as one digit: 001000000.
    p.peptide.positions = std::string("\0\0\x01\0\0\0\0\0\0", 9);
    p.peptide.substitutionCount = 1;
    p.peptide.substitutionPositions = {2, 0, 0, 0};
    p.peptide.substitutionResidues = {'X', 0, 0, 0};
    p.peptide.substitutionOthers = {'W', 0, 0, 0};
    // Matched but excluded: counts towards the share, shows -1.
    results.hits[0].queries[1].matched = true;
    results.hits[0].queries[1].excluded = true;
  }

  SummarySettings settings;
  FakeIterators iterators;
  SummaryResults results;
  COutfile outfile;
};

TEST_F(SummaryHits, ProteinHitLines) {
  outfile.setTaxonomyFound(true);
  SummaryWriter writer(settings);
  SectionText out;
  // One hit is asked for, so just P1 of the five is written and filed in outfile. Its share is
  // 1.00 because both queries matched.
  writer.writeSummaryHits(outfile, out.file, kSummaryTarget, false, 1, iterators, results);
  EXPECT_EQ(out.lines(),
            (std::vector<std::string>{
                "num_hits=1", "h1=P1,5.67e+01,1.00,12345.68", "h1_text=first protein",
                "h1_tax=9606:\"Mus musculus\",10090",
                "h1_q1=1,999.000000,1.000000,10,16,3.00,PEPTIDE,4,001000000,22.50,8,"
                "1000000000000000000,5,6,0.500000",
                "h1_q1_terms=K,G", "h1_q1_subst=3,X,W", "h1_q2=-1"}));
  EXPECT_TRUE(outfile.sectionPresent(kSectionSummary));
  ASSERT_EQ(outfile.proteins().size(), 1u);
  EXPECT_EQ(outfile.proteins().entries().begin()->second.accession, "P1");
}

TEST_F(SummaryHits, NotAnMsmsQueryClearsTheIonRecord) {
  // Without the flag the ion count, list counts, score, series string and ion value print as zeros
  // although the peptide holds them; masses, positions and sequence remain.
  results.queries[0].flags = 0;
  SummaryWriter writer(settings);
  SectionText out;
  writer.writeSummaryHits(outfile, out.file, kSummaryTarget, false, 1, iterators, results);
  EXPECT_EQ(out.value("h1_q1"),
            "1,999.000000,1.000000,10,16,0.00,PEPTIDE,0,001000000,0.00,8,"
            "0000000000000000000,0,0,0.000000");
}

TEST_F(SummaryHits, DatabaseLinesOnlyWithTwoDatabases) {
  for (int databases : {1, 2}) {
    settings.databaseCount = databases;
    SummaryWriter writer(settings);
    SectionText out;
    // Two hits, to reach P2 in database 1; the database number prints from 1 and with two digits:
    // 02.
    writer.writeSummaryHits(outfile, out.file, kSummaryTarget, false, 2, iterators, results);
    EXPECT_EQ(out.value("h2_db"), databases == 2 ? "02" : "<absent>");
    EXPECT_EQ(out.value("h2_text"), "<absent>");  // no title
  }
}

TEST_F(SummaryHits, NoFingerprintGivesNoHits) {
  // No hit is written though results holds five and three are asked for. The num_hits line and the
  // section's mark in outfile still come.
  settings.pmf = false;
  SummaryWriter writer(settings);
  SectionText out;
  writer.writeSummaryHits(outfile, out.file, kSummaryDecoy, true, 3, iterators, results);
  EXPECT_EQ(out.lines(), (std::vector<std::string>{"num_hits=0"}));
  EXPECT_TRUE(outfile.sectionPresent(kSectionDecoySummary));
}

TEST_F(SummaryHits, MixtureModeAppendsMemberRowsThenTheMixtureSection) {
  settings.mixtures = true;
  // Positions in results.hits, counted from 0. They are written after the three ordinary hits as
  // h4 and h5, and are P2 and P3 again, the proteins the mixture names as members.
  results.mixtureMemberRows = {3, 4};
  SummaryMixture mixture;
  mixture.score = 123.4;
  mixture.proteinCount = 2;
  mixture.queryCount1 = 4;
  mixture.queryCount2 = 1;
  mixture.members = {{1, 6, 0}, {0, 7, 0}};
  results.mixtures = {mixture};
  // The mixture's line is reckoned from this one, so it is set before the write: the summary's
  // first content line is 103, and a boundary at index i of lines is 103 + i.
  outfile.setSectionLine(kSectionDecoySummary, 100);
  SummaryWriter writer(settings);
  SectionText out;
  // 3 hits to report and 2 member rows.
  writer.writeSummaryAndMixture(outfile, out.file, kSummaryDecoy, 5, iterators, results);
  const std::vector<std::string> lines = out.lines();
  EXPECT_EQ(lines.front(), "num_hits=5");
  std::vector<std::string> heads;
  for (const std::string& line : lines) {
    // Keeps the main line of each hit: num_hits starts with another letter, and a hit's other
    // lines have an underscore. Cutting at the first comma leaves number and accession.
    if (line.rfind("h", 0) == 0 && line.find('=') != std::string::npos &&
        line.find('_') == std::string::npos) {
      heads.push_back(line.substr(0, line.find(',')));
    }
  }
  EXPECT_EQ(heads, (std::vector<std::string>{"h1=P1", "h2=P2", "h3=P3", "h4=P2", "h5=P3"}));
  const auto boundary = std::find(lines.begin(), lines.end(), "--gc0p4Jq0M2Yt08jU534c0p");
  ASSERT_NE(boundary, lines.end());
  EXPECT_EQ(*(boundary + 1), "Content-Type: application/x-Korvex; name=\"decoy_mixture\"");
  EXPECT_EQ(std::vector<std::string>(boundary + 3, lines.end()),
            (std::vector<std::string>{"num_hits=1", "h1_score=1.23e+02", "h1_numprot=2",
                                      "h1_nummatch=7", "h1_m1=P2", "h1_m2=P3"}));
  // The summary's boundary line is 100; its three opening lines come first.
  EXPECT_EQ(outfile.sectionLine(kSectionDecoyMixture),
            100 + 3 + static_cast<int>(boundary - lines.begin()));
  EXPECT_TRUE(outfile.sectionPresent(kSectionDecoyMixture));
  EXPECT_EQ(iterators.restored, 5);  // decoy hits put their residues back
  // Unlike the target summary, which files its protein, the decoy one leaves the list empty.
  EXPECT_TRUE(outfile.proteins().empty());
}

TEST_F(SummaryHits, ModificationAndLossLines) {
  SummaryHitPeptide& p = results.hits[0].queries[0];
  p.peptide.substitutionCount = 0;
  p.peptide.basePositions = std::string("\0\x02\0\0\0\0\0\0\0", 9);
  p.peptide.positions2 = std::string(9, '\0');  // all free: no local line
  p.peptide.lossCodes = "000000000";
  p.peptide.hasPeptideLosses = true;
  p.peptide.reqPepLossCode = {'0', '1'};
  // 127 prints as X. The fixture's 1 at index 2 stays, hence 0010X0000 in the main line.
  p.peptide.positions[4] = static_cast<char>(127);
  p.peptide.modIndex = -1;
  p.peptide.frameKind = 1;
  p.peptide.nucleotides = "ACG";
  p.peptide.codedNucleotides = "ACT";
  SummaryWriter writer(settings);
  SectionText out;
  writer.writeSummaryHits(outfile, out.file, kSummaryTarget, false, 1, iterators, results);
  EXPECT_EQ(out.value("h1_q1_summed_mods"), "020000000");
  EXPECT_EQ(out.value("h1_q1_local_mods"), "<absent>");
  EXPECT_EQ(out.value("h1_q1_primary_nl"), "000000000");
  EXPECT_EQ(out.value("h1_q1_et_mods"), "0.000000,0.000000,NA_DELETION");
  EXPECT_EQ(out.value("h1_q1_na_diff"), "ACG,ACT");
  EXPECT_NE(out.value("h1_q1").find(",0010X0000,"), std::string::npos);
}

}  // namespace
}  // namespace korvex
