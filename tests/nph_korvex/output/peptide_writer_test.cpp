/*
 * Exercises the writer of the peptide lines, one query at a time. A test fills the fixture's
 * settings and query, calls write(), and compares the text, or the value under one key, with what
 * is expected, while the COutfile gathers the side effects: which sections are present and which
 * proteins were collected. Settings and query must be complete before write(), which builds its
 * writer from them on the spot. Protein starts, substitution positions and database numbers count
 * from zero in the records and from one in the text.
 */
#include "nph_korvex/output/peptide_writer.h"

#include <gtest/gtest.h>

#include <set>

#include "nph_korvex/mods/modification.h"
#include "nph_korvex/output/outfile.h"
#include "section_text.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using test::SectionText;

// The end is one past the last residue, and the mass is derived from the entry number so that
// proteins can be told apart.
OutfileOccurrence occurrence(const std::string& accession, int database, int entry, int start,
                             int end) {
  OutfileOccurrence o;
  o.accession = accession;
  o.database = database;
  o.entry = entry;
  o.start = start;
  o.end = end;
  o.count = 1;
  o.residueBefore = 'K';
  o.residueAfter = 'A';
  o.mass = 1000.0 + entry;
  return o;
}

// The mass is fixed point with 16 fractional bits, so 800.5 is stored as 800.5 * 65536. The
// positions have a slot for each terminus around the residues, which puts residue n, counted from
// one, in slot n.
OutfilePeptideMatch match(const std::string& sequence, double score) {
  OutfilePeptideMatch m;
  m.sequence = sequence;
  m.score = score;
  m.calcMass = static_cast<std::uint32_t>(800.5 * 65536);
  m.matchCount = 7;
  m.ionListCounts = {3, 4, 5};
  m.missedCleavages = 1;
  m.positions.assign(sequence.size() + 2, '\0');
  m.proteins = {occurrence("P1", 0, 1, 10, 10 + static_cast<int>(sequence.size()))};
  return m;
}

class PeptideWriterTest : public ::testing::Test {
 protected:
  // With the 800.5 of match(), the experimental mass of 801.0 gives the 0.500000 difference seen
  // in the main line. The 19 series codes become the 19-digit string there.
  PeptideWriterTest() {
    settings.databaseTypes = {0};
    query.experimentalMr = 801.0;
    query.experimentalMz = 401.5;
    query.charge = 2;
    query.seriesCodes = std::vector<int>(19, 0);
  }
  // The text gathers in out, so a second call in one test would add to the lines of the first.
  std::vector<std::string> write(int queryNumber = 1) {
    PeptideSectionWriter writer(outfile, settings);
    writer.writeQueryMatches(out.file, queryNumber, query);
    return out.lines();
  }
  COutfile outfile;
  PeptideWriterSettings settings;
  OutfileQueryMatches query;
  SectionText out;
};

// A query without matches still gets its line, but that line alone must not make the peptides
// section count as present.
TEST_F(PeptideWriterTest, NoMatchGivesMinusOneAndMarksNothing) {
  EXPECT_EQ(write(3), std::vector<std::string>{"q3_p1=-1"});
  EXPECT_FALSE(outfile.sectionPresent(kSectionPeptides));
}

// The proteins are given in the reverse of the order expected, FIRST of database 0 before SEC"OND
// of database 1, and the database line follows that order with two digits for each: 01, then 02. A
// start of 4 and an end of 12 print as 5 and 12, because the exclusive end equals the one-based
// last residue. Position code 12 prints as C, and a quote inside an accession is doubled.
TEST_F(PeptideWriterTest, MainLineWithDatabaseLineAndDoubledQuotes) {
  settings.databaseTypes = {0, 0};
  query.seriesCodes[0] = 1;
  OutfilePeptideMatch m = match("PEPTIDEK", 45.678);
  m.seriesMaskA = 2;
  m.seriesMaskB = 2;
  m.proteins = {occurrence("SEC\"OND", 1, 4, 0, 8), occurrence("FIRST", 0, 2, 4, 12)};
  m.positions[3] = 12;
  query.matches = {m};
  const auto lines = write();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "q1_p1_db=0102");
  EXPECT_EQ(lines[1],
            "q1_p1=1,800.500000,0.500000,7,PEPTIDEK,3,000C000000,45.68,2000000000000000000,4,5;"
            "\"FIRST\":0:5:12:1,\"SEC\"\"OND\":0:1:8:1");
  EXPECT_EQ(lines[2], "q1_p1_terms=K,A:K,A");
  EXPECT_TRUE(outfile.sectionPresent(kSectionPeptides));
  EXPECT_EQ(out.file.lines(), 3);
}

// When the base positions hold something, they take the main line's place (the 3 in slot 2) and
// the full positions move to the summed line (the 4 in the same slot).
TEST_F(PeptideWriterTest, BaseStringBecomesMainAndPositionsSummed) {
  OutfilePeptideMatch m = match("PEPTIDE", 30.0);
  m.basePositions.assign(9, '\0');
  m.basePositions[2] = 3;
  m.positions[2] = 4;
  OutfilePeptideMatch plain = match("PEPTIDE", 20.0);
  plain.basePositions.assign(9, '\0');  // says nothing: no summed line
  plain.hasPeptideLosses = true;
  query.matches = {m, plain};
  settings.databaseTypes = {0};
  const auto lines = write();
  EXPECT_NE(lines[0].find(",003000000,"), std::string::npos) << lines[0];
  EXPECT_EQ(out.value("q1_p1_summed_mods"), "004000000");
  EXPECT_EQ(out.value("q1_p2_summed_mods"), "<absent>");
}

// Sets many optional fields at once, to show which of them yield a line of their own and which
// yield none.
TEST_F(PeptideWriterTest, FurtherKeysUnderTheirConditions) {
  OutfilePeptideMatch m = match("PEPTIDE", 30.0);
  m.positions2.assign(9, '\0');
  m.positions2[1] = 2;
  // Zero slots are skipped, so the line holds just the pairs 0:5 and 2:7.
  m.siteMasses = {5, 0, 7, 0, 0, 0, 0, 0, 9};  // the C-terminal slot is not written
  m.lossCodes = "001000000";
  // A loss string made up of zeros gives no line, which is why the local_primary_nl key must be
  // absent.
  m.lossCodes2 = "000000000";
  m.permutationCycle = 4;
  m.modGroup = 1;
  m.substitutionCount = 2;
  // Positions 0 and 4 put Q and N into PEPTIDE, so the main line shows QEPTNDE, and the subst line
  // gives the same places as 1 and 5 with both residues.
  m.substitutionPositions = {0, 4};
  m.substitutionResidues = {'Q', 'N'};
  m.substitutionOthers = {'P', 'D'};
  // Code 127 marks an error tolerant modification and prints as X. With modIndex at -1 no
  // modification is named, and here the et_mods line carries zero masses and NA_DELETION.
  m.positions[5] = 127;
  m.modIndex = -1;
  m.frameKind = 1;
  m.nucleotides = "GAT";
  m.codedNucleotides = "GA";
  // The tag's 1 and 3 are written as 2 and 4, and its last number picks the 9 out of seriesTable.
  m.tagMatch.tags = {{1, 3, 1}};
  query.flags = 0x300;
  query.tagCount = 1;
  query.seriesTable = {0, 9};
  query.matches = {m};
  settings.permutationCycle = true;
  settings.componentName = [](int group) { return "comp" + std::to_string(group); };
  const auto lines = write();
  EXPECT_NE(lines[0].find(",QEPTNDE,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(",00000X000,"), std::string::npos) << lines[0];
  EXPECT_EQ(out.value("q1_p1_local_mods"), "020000000");
  EXPECT_EQ(out.value("q1_p1_SLmod"), "0:5,2:7");
  EXPECT_EQ(out.value("q1_p1_permutation_cycle"), "4");
  EXPECT_EQ(out.value("q1_p1_comp"), "comp1");
  EXPECT_EQ(out.value("q1_p1_primary_nl"), "001000000");
  EXPECT_EQ(out.value("q1_p1_local_primary_nl"), "<absent>");
  EXPECT_EQ(out.value("q1_p1_et_mods"), "0.000000,0.000000,NA_DELETION");
  EXPECT_EQ(out.value("q1_p1_na_diff"), "GAT,GA");
  EXPECT_EQ(out.value("q1_p1_subst"), "1,Q,P,5,N,D");
  EXPECT_EQ(out.value("q1_p1_tag"), "1:2:4:9");
  EXPECT_EQ(out.value("q1_p1_drange"), "1,1");
  EXPECT_EQ(out.value("q1_p1_id"), "<absent>");
  EXPECT_EQ(out.value("q1_p1_monolink"), "<absent>");
}

TEST_F(PeptideWriterTest, ErrorTolerantModificationFromTheQuerysList) {
  CModification et(nullptr);
  et.title = "Oxidation (M)";
  et.kind = CModification::kResidueKind;
  et.deltaMasses = {15.994915, 15.9994, 0.0, 0.0};
  std::vector<const CModification*> list = {&et};
  settings.et.enabled = true;
  // The span points into the local vector, so list has to outlive the call to write().
  settings.etList = [&](int index) {
    EXPECT_EQ(index, 2);
    return std::span<const CModification* const>(list);
  };
  query.etListIndex = 2;
  OutfilePeptideMatch m = match("PEPTMDE", 30.0);
  // Slot 5 is the M of PEPTMDE, and modIndex 0 below chooses the first modification of the list
  // that the query's etListIndex of 2 asks for.
  m.positions[5] = 127;
  m.modIndex = 0;
  query.matches = {m};
  write();
  EXPECT_EQ(out.value("q1_p1_et_mods"), "15.994915,0.000000,Oxidation (M)");
}

// Slots 3 and 5 both hold modification 4, whose flag is true, so they pair into the loop link 3:5:
// the first shows B, for 11, in the main line and the second shows 0. Modification 6, with its
// flag false, stays single and shows 2. The monolink line holds the third numbers, 3 and 1, at
// slots 3 and 7.
TEST_F(PeptideWriterTest, CrosslinkerInALinearPeptideGivesMonolinkAndLoopLinkSites) {
  settings.crosslinkers[4] = {true, 11, 3};
  settings.crosslinkers[6] = {false, 2, 1};
  OutfilePeptideMatch m = match("PEKTKDE", 30.0);
  m.positions[3] = 4;
  m.positions[5] = 4;
  m.positions[7] = 6;
  OutfilePeptideMatch plain = match("PEPTIDE", 20.0);
  query.matches = {m, plain};
  const auto lines = write();
  EXPECT_NE(lines[0].find(",000B00020,"), std::string::npos) << lines[0];
  EXPECT_EQ(out.value("q1_p1_monolink"), "000300010");
  EXPECT_EQ(out.value("q1_p1_looplinked_sites"), "3:5");
  EXPECT_EQ(out.value("q1_p2_monolink"), "<absent>");
  EXPECT_EQ(out.value("q1_p2_looplinked_sites"), "<absent>");
}

// The accessions go into a std::set, so ALPHA comes before ZETA whatever order the proteins had.
// The temporary file chosen decides which section is marked as present.
TEST_F(PeptideWriterTest, ErrorTolerantPassCollectsAccessionsSorted) {
  settings.tempFile = kTempEtPeptides;
  settings.policy.collectEtAccessions = true;
  OutfilePeptideMatch m = match("PEPTIDE", 30.0);
  m.proteins = {occurrence("ZETA", 0, 2, 0, 7), occurrence("ALPHA", 0, 1, 0, 7)};
  query.matches = {m};
  write();
  EXPECT_EQ(outfile.etProteinAccessions(), (std::set<std::string>{"ALPHA", "ZETA"}));
  EXPECT_TRUE(outfile.sectionPresent(kSectionEtPeptides));
}

// Records which ranks the feature finder was asked for.
class RecordingPercolator : public PercolatorHook {
 public:
  std::vector<int> ranks;
  void prepareQuery(int, const OutfileQueryMatches&) override { ++queries; }
  std::string matchLine(int rankIndex, const OutfileQueryMatches&, const std::string&,
                        bool) override {
    // The index arrives counted from zero; the table of cases below lists ranks from one.
    ranks.push_back(rankIndex + 1);
    return "line\n";
  }
  int queries = 0;
};

// With a top score of 50 a target's 45 is taken but 38 is not, and 19.9 falls out under a top of
// 30. A decoy gives rank 1 alone even with 45 and 44 behind it. A rank holding an error tolerant
// modification is passed over, without ending the choice, and eight tied matches stop at rank 6.
TEST_F(PeptideWriterTest, PercolatorRankChoice) {
  const struct {
    std::vector<double> scores;
    int etRank;  // 0: none
    bool decoy;
    std::vector<int> ranks;
  } cases[] = {
      {{50, 45, 38, 36}, 0, false, {1, 2}},
      {{50, 45, 44}, 0, true, {1}},
      {{50, 45, 44, 43}, 2, false, {1, 3, 4}},
      {{50, 45, 44, 43}, 1, false, {2, 3, 4}},
      {{30, 19.9}, 0, false, {1}},
      {{50, 50, 50, 50, 50, 50, 50, 50}, 0, false, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    OutfileQueryMatches q;
    for (std::size_t r = 0; r < c.scores.size(); ++r) {
      q.matches.push_back(match("PEPTIDE", c.scores[r]));
      // Code 127 in a slot is what makes the writer see this rank as error tolerant.
      if (static_cast<int>(r) + 1 == c.etRank) q.matches.back().positions[2] = 127;
    }
    RecordingPercolator percolator;
    SectionText pip;
    // Work on a copy, because the hook and the file are locals of the loop and must not stay in
    // the fixture's settings.
    PeptideWriterSettings s = settings;
    s.isDecoy = c.decoy;
    s.percolator = &percolator;
    s.percolatorFile = &pip.file;
    SectionText file;
    PeptideSectionWriter(outfile, s).writeQueryMatches(file.file, 1, q);
    EXPECT_EQ(percolator.ranks, c.ranks) << c.scores.size() << " " << c.etRank;
    EXPECT_EQ(percolator.queries, 1);
    EXPECT_EQ(pip.file.lines(), 0);  // not counted
    EXPECT_EQ(pip.lines().size(), c.ranks.size());
  }
}

// Under setting 2, SHORT fails on its six residues although it ranks first, TIE passes because its
// score equals the top 50, and LOWER fails at 40. The second half uses setting 3, which takes
// proteins regardless of score, to show that a decoy writer still collects none while it does mark
// its section.
TEST_F(PeptideWriterTest, ProteinCollectionFollowsThePolicyAndIgnoresDecoys) {
  settings.policy.proteinsInResultsFile = 2;
  settings.policy.minPeptideLength = 7;
  OutfilePeptideMatch shortTop = match("PEPTID", 50.0);
  shortTop.proteins = {occurrence("SHORT", 0, 1, 0, 6)};
  OutfilePeptideMatch tie = match("PEPTIDE", 50.0);
  tie.proteins = {occurrence("TIE", 0, 2, 0, 7)};
  OutfilePeptideMatch lower = match("PEPTIDE", 40.0);
  lower.proteins = {occurrence("LOWER", 0, 3, 0, 7)};
  query.matches = {shortTop, tie, lower};
  write();
  ASSERT_EQ(outfile.proteins().size(), 1u);
  EXPECT_EQ(outfile.proteins().entries().begin()->second.accession, "TIE");

  COutfile decoyOutfile;
  settings.isDecoy = true;
  settings.policy.proteinsInResultsFile = 3;
  SectionText other;
  PeptideSectionWriter(decoyOutfile, settings).writeQueryMatches(other.file, 1, query);
  EXPECT_TRUE(decoyOutfile.proteins().empty());
  EXPECT_TRUE(decoyOutfile.sectionPresent(kSectionPeptides));
}

// A library of one entry per number: accession, charge and precursor m/z.
class FakeLibrary : public LibraryEntrySource {
 public:
  // Entry 12 is the one the library knows; other entries get an empty accession, charge 0 and no
  // proteins.
  bool available(int database) const override { return database == 1; }
  std::string accession(int, int entry) const override { return entry == 12 ? "LIBPROT" : ""; }
  int precursorCharge(int, int entry) const override { return entry == 12 ? 3 : 0; }
  double precursorMz(int, int) const override { return 400.0; }
  std::vector<OutfileOccurrence> referenceProteins(int, int entry) const override {
    if (entry != 12) return {};
    return {occurrence("REF1", 0, 7, 3, 10)};
  }
};

// In the accession 12:spec_a the colon separates the entry from its identifier, and the id line
// puts the one-based database before them: 2:12:spec_a. The reference protein comes first, then
// the library's own accession in place of the spectrum's.
TEST_F(PeptideWriterTest, LibraryMatchesShowTheEntrysAccessionAndIdentifiers) {
  test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([&] {
    FakeLibrary library;
    settings.tempFile = kTempLibraryPeptides;
    settings.databaseTypes = {0, 2};
    settings.library = &library;
    OutfilePeptideMatch m = match("PEPTIDE", 30.0);
    m.proteins = {occurrence("12:spec_a", 1, 12, 0, 7)};
    OutfilePeptideMatch noColon = match("PEPTIDE", 20.0);
    // Without a colon there is nothing to split: message 569 is raised, the accession is written
    // as it stands, and no id line follows.
    noColon.proteins = {occurrence("nocolon", 1, 13, 0, 7)};
    query.matches = {m, noColon};
    write();
    EXPECT_TRUE(outfile.sectionPresent(kSectionLibraryPeptides));
    const std::string main = out.value("q1_p1");
    // delta = (401.5 - 400.0) * 3
    EXPECT_NE(main.find(",800.500000,4.500000,"), std::string::npos) << main;
    EXPECT_NE(main.find(";\"REF1\":0:4:10:0,\"LIBPROT\":0:1:7:1"), std::string::npos) << main;
    EXPECT_EQ(out.value("q1_p1_id"), "2:12:spec_a");
    EXPECT_EQ(out.value("q1_p1_db"), "0102");
    // Writing goes on after the message.
    EXPECT_NE(out.value("q1_p2").find("\"nocolon\""), std::string::npos);
    EXPECT_EQ(out.value("q1_p2_id"), "<absent>");
    EXPECT_EQ(tessolin::errorReporter().lastMessageNumber(), 569);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(569), 1);
}

}  // namespace
}  // namespace korvex
