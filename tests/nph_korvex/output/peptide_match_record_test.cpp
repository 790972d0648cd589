/*
 * Checks the copy that turns a CPeptideMatch into the OutfilePeptideMatch from which the results
 * file is written. A match filled by hand goes through outfileMatchFrom, and the tests read the
 * copy back field by field. The parts of a match come from a factory, so the tests supply one
 * whose modified peptides keep a plain record that can be filled in directly.
 */
#include "nph_korvex/output/peptide_match_record.h"

#include <gtest/gtest.h>

#include "nph_korvex/results/modded_peptide_part.h"
#include "nph_korvex/results/peptide_match.h"
#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

class StoredPartFactory : public MatchPartFactory {
 public:
  std::unique_ptr<ModdedPeptidePart> makeModdedPeptide(
      int maxLength, const ModStringOptions& options) const override {
    // The stored kind is what lets the first test reach record() through a cast.
    return makeStoredModdedPeptide(maxLength, options);
  }
  std::unique_ptr<TagMatchRecord> makeTagMatch() const override { return nullptr; }
};

TEST(PeptideMatchRecord, CopiesWhatTheWriterReads) {
  StoredPartFactory factory;
  ModStringOptions options;
  options.localStrings = true;
  CPeptideMatch m(factory, 30, options, false);
  m.setPeptide("PEPTIDE");
  m.missedCleavages = 1;
  m.peptideMass = 800 * 65536;
  m.ionsMatched = 6;
  m.peaksUsed[0] = 3;
  m.peaksUsed[1] = 4;
  m.peaksUsed[2] = 5;
  m.score = 42.5;
  m.substitutions.count = 1;
  m.substitutions.positions[0] = 2;
  m.substitutions.entryResidues[0] = 'P';
  m.substitutions.replacementResidues[0] = 'A';
  // The last residue is given inclusively: 4 to 10 spans the seven residues of PEPTIDE, and the
  // copy must end at 11, one past the last.
  m.addOccurrence(1, 7, 0, 1, MatchPosition{4, 10, 0, 0}, -1, "ACC1", 20, 'K', 'G', nullptr);
  // The cast to a reference throws std::bad_cast if the factory made another kind of modified
  // peptide.
  auto& record = dynamic_cast<StoredModdedPeptide&>(m.modded()).record();
  record.positions[3] = 12;
  record.positions2[1] = 2;

  // The lookup makes the protein mass from the entry number, so entry 7 must come out as 1007.0.
  const OutfilePeptideMatch out =
      outfileMatchFrom(m, {[](int, int entry) { return 1000.0 + entry; }, {}});
  EXPECT_EQ(out.sequence, "PEPTIDE");
  EXPECT_EQ(out.calcMass, 800u * 65536u);
  EXPECT_EQ(out.matchCount, 6);
  EXPECT_EQ(out.ionListCounts, (std::array<std::int16_t, 3>{3, 4, 5}));
  EXPECT_EQ(out.substitutionResidues[0], 'A');
  EXPECT_EQ(out.substitutionOthers[0], 'P');
  ASSERT_EQ(out.proteins.size(), 1u);
  EXPECT_EQ(out.proteins[0].accession, "ACC1");
  EXPECT_EQ(out.proteins[0].start, 4);
  EXPECT_EQ(out.proteins[0].end, 11);
  EXPECT_EQ(out.proteins[0].mass, 1007.0);
  EXPECT_EQ(out.proteins[0].count, 1u);
  // Seven residues and a slot for each terminus make nine.
  ASSERT_EQ(out.positions.size(), 9u);
  EXPECT_EQ(out.positions[3], 12);
  ASSERT_EQ(out.positions2.size(), 9u);
  EXPECT_EQ(out.positions2[1], 2);
  EXPECT_TRUE(out.basePositions.empty());
  EXPECT_TRUE(out.lossCodes.empty());
}

// A crosslinked match: the stored string is the first peptide followed by
// its partner; each peptide takes its candidate's occurrences and mass.
TEST(PeptideMatchRecord, ACrosslinkedMatchGivesBothPeptidesWithTheirProteins) {
  StoredPartFactory factory;
  CPeptideMatch m(factory, 30, ModStringOptions{}, false);
  m.setPeptide("DIKPGRLKTVEER");
  test::FakeCrosslinkList first;
  first.list.push_back({0, 3, 0, 0, "P1", 10, 16, 'R', 'L'});
  first.mass = 600 * 65536;
  test::FakeCrosslinkList partner;
  partner.list.push_back({1, 5, 0, 0, "P2", 20, 27, 'K', '-'});
  partner.list.push_back({1, 6, 0, 0, "P3", 0, 7, '-', 'A'});
  partner.mass = 870 * 65536;
  partner.missed = 1;
  m.crosslink() = std::make_unique<CrosslinkDescription>();
  // The description holds plain pointers to the two local lists, so both must still exist when
  // outfileMatchFrom reads them.
  m.crosslink()->lists[0] = &first;
  m.crosslink()->lists[1] = &partner;
  m.crosslink()->partnerPeptide = "LKTVEER";
  m.crosslink()->sites = {3, 9};

  const OutfilePeptideMatch out = outfileMatchFrom(m, {});
  ASSERT_TRUE(out.crosslink.has_value());
  const OutfileCrosslink& link = *out.crosslink;
  // The partner's 7 letters come off the end of the 13-letter stored string, which leaves the
  // first 6, DIKPGR.
  EXPECT_EQ(link.peptides[0].sequence, "DIKPGR");
  EXPECT_EQ(link.peptides[1].sequence, "LKTVEER");
  EXPECT_EQ(link.peptides[0].residueMass, 600u * 65536u);
  EXPECT_EQ(link.peptides[1].leading, 1);
  EXPECT_EQ(link.sites, (std::vector<std::int32_t>{3, 9}));
  ASSERT_EQ(link.peptides[0].occurrences.size(), 1u);
  const OutfileOccurrence& o = link.peptides[0].occurrences[0];
  EXPECT_EQ(o.accession, "P1");
  EXPECT_EQ(o.entry, 3);
  EXPECT_EQ(o.start, 10);
  // Unlike the position given to addOccurrence in the test above, this end is already one past the
  // last residue (10 + 6 = 16) and is copied unchanged.
  EXPECT_EQ(o.end, 16);
  EXPECT_EQ(o.residueBefore, 'R');
  EXPECT_EQ(o.residueAfter, 'L');
  ASSERT_EQ(link.peptides[1].occurrences.size(), 2u);
  EXPECT_EQ(link.peptides[1].occurrences[1].accession, "P3");
  EXPECT_EQ(link.peptides[1].occurrences[1].database, 1);

  // A plain match has no crosslink record.
  CPeptideMatch plain(factory, 30, ModStringOptions{}, false);
  plain.setPeptide("PEPTIDE");
  EXPECT_FALSE(outfileMatchFrom(plain, {}).crosslink.has_value());
}

}  // namespace
}  // namespace korvex
