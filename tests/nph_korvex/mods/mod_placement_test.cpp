/*
 * Drives placeVariableMods() through whole walks over one candidate peptide and checks which
 * placements come out, in what order and with which marks. The fixture holds the rows, the protein
 * entry and the work record; place() resets the record with setFromCandidate(), then repeats the
 * call until the row is reported done. The walk's state lives in the work record between calls, so
 * a test that stops early or skips the reset starts from what was left there. Start and end are
 * zero-based and inclusive, while a residue's mark lies one slot further on, because slot 0 is the
 * N-terminus.
 */
#include "nph_korvex/mods/mod_placement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/mods/mods_fixtures.h"

namespace korvex {
namespace {

using tessolin::kx_modification;
using test::built;
using test::FakeRows;
using test::residueDefinition;
using test::terminalDefinition;

// Half the int32 maximum, so that even the width of the window from -kWide to kWide, 2147483646,
// fits in 32 bits.
constexpr std::int32_t kWide = std::numeric_limits<std::int32_t>::max() / 2;

// One placement as it stood right after the call that made it. The values are copied out because
// the next call reuses the same placement and slots.
struct Placed {
  std::int32_t kind;
  std::int32_t position;
  std::int32_t delta;
  std::int32_t copies;
  std::string marks;  // slots 0..L+1: '.' free, '*' placed
};

class Placement : public testing::Test {
 protected:
  void SetUp() override {
    // setFromCandidate() writes these two codes into the terminal slots. With zero there, an
    // untouched terminus reads as free in marks() instead of showing up as '?'.
    rows.base->nTermCode = 0;
    rows.base->cTermCode = 0;
    limits(64, 5);
  }
  // The first limit caps the arrangements made for one number of copies, the second the modified
  // sites of a peptide, usedSites included. The record itself takes peptides of up to 60 residues.
  void limits(int arrangements, int sites) {
    ASSERT_TRUE(work.init(60, CModdedPeptideOptions{}, arrangements, sites));
  }
  // The same delta serves as monoisotopic and average mass, so the tests do not depend on the mass
  // type. With singleSite the walk puts one copy on one residue at a time; without it, it goes
  // through sets of one or more copies.
  CModification* residueMod(const std::string& letters, double delta, bool singleSite) {
    CModification* m = rows.addPlaceable(built(residueDefinition("R", letters, delta, delta)));
    m->singleSite = singleSite;
    return m;
  }
  std::string marks(int length) const {
    std::string text;
    for (int slot = 0; slot <= length + 1; ++slot) {
      const char c = work.work.positions[slot];
      // Any other code becomes '?', so a stray value breaks the comparison instead of passing for
      // a free slot.
      text += c == 0 ? '.' : (c == CModdedPeptide::kPlaced ? '*' : '?');
    }
    return text;
  }
  // Starts the candidate start..end and takes placements until the row is
  // done or stop of them were made.
  std::vector<Placed> place(int start, int end, int low = -kWide, int high = kWide,
                            bool errorTolerant = false, int tolerance = 0, int stop = 10000,
                            bool fresh = true) {
    // The view borrows the text of entry, which therefore must not change during a walk. It is set
    // again on each call because tests assign a new entry between walks.
    view.residues = entry.c_str();
    view.length = static_cast<int>(entry.size());
    if (fresh) work.work.setFromCandidate(rows, nullptr, start, end, 0);
    std::vector<Placed> out;
    bool done = false;
    // The default stop lies far above the counts expected here, so a walk that did not finish
    // would end the loop rather than hang the test.
    while (static_cast<int>(out.size()) < stop) {
      const int result = placeVariableMods(errorTolerant, view, rows, work, tolerance, low, high,
                                           done, start, end, sitesCounts, usedSites, 0, 0);
      // A nonzero result brings no placement. The record must then be back at modIndex -2 and
      // position -1, the values for an unmodified candidate.
      if (result != 0) {
        EXPECT_TRUE(done);
        EXPECT_EQ(work.work.modIndex, -2);
        EXPECT_EQ(work.placement.position, -1);
        break;
      }
      EXPECT_FALSE(done);
      const CModPlacement& p = work.placement;
      out.push_back({p.placedKind, p.position, p.placedDelta, p.copies, marks(end - start + 1)});
    }
    return out;
  }

  FakeRows rows;
  std::string entry;
  CModEntryView view;
  CModRowWork work;
  const std::int32_t* sitesCounts = nullptr;
  std::int32_t usedSites = 0;
};

TEST_F(Placement, TerminalKindsArePlacedWhereTheirSiteIs) {
  // The entry has 12 residues, so end 11 is the protein C-terminus. Start 0 is a protein
  // N-terminus, and so is start 1 if residue 0 is M: "MK..." from 1 is accepted, "AK..." from 1 is
  // not.
  const struct {
    const char* why;
    int kind;
    const char* letters;
    const char* entry;
    int start;
    int end;
    bool placed;
  } kCases[] = {
      {"peptide N-term", kx_modification::kNterm, "", "MKSPEPTIDEKR", 4, 8, true},
      {"peptide C-term", kx_modification::kCterm, "", "MKSPEPTIDEKR", 4, 8, true},
      {"protein N-term at 0", kx_modification::kProteinNterm, "", "MKSPEPTIDEKR", 0, 5, true},
      {"protein N-term after M", kx_modification::kProteinNterm, "", "MKSPEPTIDEKR", 1, 5, true},
      {"protein N-term after A", kx_modification::kProteinNterm, "", "AKSPEPTIDEKR", 1, 5, false},
      {"protein N-term inside", kx_modification::kProteinNterm, "", "MKSPEPTIDEKR", 2, 5, false},
      {"protein C-term at end", kx_modification::kProteinCterm, "", "MKSPEPTIDEKR", 5, 11, true},
      {"protein C-term inside", kx_modification::kProteinCterm, "", "MKSPEPTIDEKR", 5, 10, false},
      {"residue at N-term", kx_modification::kResiduesNterm, "K", "MKSPEPTIDEKR", 1, 5, true},
      {"other residue at N-term", kx_modification::kResiduesNterm, "K", "MKSPEPTIDEKR", 2, 5,
       false},
      {"residue at C-term", kx_modification::kResiduesCterm, "K", "MKSPEPTIDEKR", 2, 10, true},
      {"other residue at C-term", kx_modification::kResiduesCterm, "K", "MKSPEPTIDEKR", 2, 11,
       false},
      {"protein N-term residue", kx_modification::kResiduesProteinNterm, "M", "MKSPEPTIDEKR", 0, 5,
       true},
      {"protein N-term residue after M", kx_modification::kResiduesProteinNterm, "K",
       "MKSPEPTIDEKR", 1, 5, true},
      {"protein N-term residue missing", kx_modification::kResiduesProteinNterm, "K",
       "MKSPEPTIDEKR", 0, 5, false},
      {"protein C-term residue", kx_modification::kResiduesProteinCterm, "R", "MKSPEPTIDEKR", 3, 11,
       true},
      {"protein C-term residue inside", kx_modification::kResiduesProteinCterm, "K", "MKSPEPTIDEKR",
       3, 10, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    // Leaves the case's own modification as the sole placeable one, so a count of 1 cannot come
    // from an earlier case.
    rows.placeable.clear();
    CModification* m =
        rows.addPlaceable(built(terminalDefinition("T", c.kind, c.letters, 42.0, 42.0)));
    entry = c.entry;
    const std::vector<Placed> placed = place(c.start, c.end);
    ASSERT_EQ(placed.size(), c.placed ? 1u : 0u);
    if (!c.placed) continue;
    const bool nTerm = kx_modification::kindIsNterminal(c.kind);
    // Kind 2 is an N-terminal and 3 a C-terminal placement. Position is 0 for both, so the end is
    // told by the kind and the marked slot, not by the position.
    EXPECT_EQ(placed[0].kind, nTerm ? 2 : 3);
    EXPECT_EQ(placed[0].position, 0);
    // The delta is counted from the base row's terminal mass, so whatever the base already adds
    // there is not counted twice.
    EXPECT_EQ(placed[0].delta,
              nTerm ? m->nTermMass - rows.base->nTermMass : m->cTermMass - rows.base->cTermMass);
    const std::string& marksText = placed[0].marks;
    EXPECT_EQ(marksText.front() == '*', nTerm);
    EXPECT_EQ(marksText.back() == '*', !nTerm);
  }
}

TEST_F(Placement, ErrorTolerantPassesSkipDeltasWithinTheTolerance) {
  entry = "ASKSR";
  residueMod("S", 1.0, true);
  rows.addPlaceable(built(terminalDefinition("Ac", kx_modification::kNterm, "", 1.0, 1.0)));
  // The two extra units cover rounding: the terminal delta is the difference of two separately
  // rounded masses and may be a unit off 65536.
  EXPECT_EQ(place(0, 4, -kWide, kWide, true, integerMass(1.0) + 2).size(), 0u);
  // With the tolerance at half the delta nothing is skipped: two S sites and the N-terminus give
  // 3. The next check gets 3 as well, as the tolerance has no effect outside an error tolerant
  // pass.
  EXPECT_EQ(place(0, 4, -kWide, kWide, true, integerMass(0.5)).size(), 3u);
  EXPECT_EQ(place(0, 4, -kWide, kWide, false, integerMass(2.0)).size(), 3u);
}

TEST_F(Placement, SingleSitePlacementWalksTheSites) {
  entry = "KSSSK";
  const CModification* m = residueMod("S", 79.97, true);
  // Expanded positions are zero-based in the entry. Index 2 was an X and is passed over; index 3
  // was a B and still takes the modification, which leaves positions 1 and 3 with marks in slots 2
  // and 4.
  const std::int32_t expanded[] = {2, 3};
  const char from[] = {'X', 'B'};
  view.expandedPositions = expanded;
  view.expandedFrom = from;
  view.expandedCount = 2;
  const std::vector<Placed> placed = place(0, 4);
  ASSERT_EQ(placed.size(), 2u) << "the S expanded from X is skipped";
  EXPECT_EQ(placed[0].position, 1);
  EXPECT_EQ(placed[0].marks, "..*....");
  EXPECT_EQ(placed[1].position, 3);
  EXPECT_EQ(placed[1].marks, "....*..");
  EXPECT_EQ(placed[1].delta, m->delta);
  EXPECT_EQ(placed[1].kind, 1);
}

TEST_F(Placement, SingleSitePlacementSkipsResiduesACountedModificationCovers) {
  entry = "KSSSK";
  residueMod("S", 79.97, true);
  rows.addCounted(built(residueDefinition("Other", "S", 10.0, 10.0)));
  // One number per counted modification: how many of its residues are in use. With 3 of the 3 S
  // taken no site is free; with 2 taken one copy still fits, and as it is not fixed which S is
  // free, each of the three is tried.
  const std::int32_t allTaken[] = {3};
  sitesCounts = allTaken;
  EXPECT_EQ(place(0, 4).size(), 0u);
  const std::int32_t oneLeft[] = {2};
  sitesCounts = oneLeft;
  EXPECT_EQ(place(0, 4).size(), 3u);
}

TEST_F(Placement, UsedSitesLeaveRoomForOneCopy) {
  entry = "SASAS";
  residueMod("S", 79.97, false);
  // Four of the five allowed sites are used, so one copy remains. The three S could carry up to
  // three copies, yet just the three single ones come out.
  usedSites = 4;
  const std::vector<Placed> placed = place(0, 4);
  ASSERT_EQ(placed.size(), 3u);
  for (const Placed& p : placed) {
    EXPECT_EQ(p.copies, 1);
    EXPECT_EQ(std::count(p.marks.begin(), p.marks.end(), '*'), 1);
  }
}

TEST_F(Placement, ArrangementsOfOneCountComeBeforeTheNext) {
  // Ten S allow 10 arrangements of one copy and 45 of two. The cap of 5 applies to each number of
  // copies separately, so 5 + 5 placements are expected, and a full first group does not end the
  // walk.
  limits(5, 2);
  entry = std::string(10, 'S');
  const CModification* m = residueMod("S", 79.97, false);
  const std::vector<Placed> placed = place(0, 9);
  ASSERT_EQ(placed.size(), 10u);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const int copies = i < 5 ? 1 : 2;
    EXPECT_EQ(placed[i].copies, copies) << i;
    EXPECT_EQ(placed[i].delta, copies * m->delta);
    EXPECT_EQ(placed[i].position, 0);
    EXPECT_EQ(std::count(placed[i].marks.begin(), placed[i].marks.end(), '*'), copies);
  }
  // siteDeltas is indexed by residue, one less than the slot. A delta left behind would be added
  // to the next candidate's residue.
  EXPECT_EQ(work.siteDeltas[static_cast<std::size_t>(placed.back().marks.find('*') - 1)], 0)
      << "cleared when the row is done";
}

TEST_F(Placement, TheMassWindowBoundsTheCopies) {
  entry = "SSSSS";
  const CModification* m = residueMod("S", 10.0, false);
  // With five S there are 5, 10, 10, 5 and 1 arrangements for one to five copies. A ceiling of two
  // deltas plus 5 units keeps 5 + 10, and a floor of two deltas keeps 10 + 10 + 5 + 1.
  const struct {
    const char* why;
    int low;
    int high;
    std::vector<int> copies;
  } kCases[] = {
      {"two copies at most",
       -kWide,
       2 * m->delta + 5,
       {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"at least two", 2 * m->delta, kWide, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3,
                                             3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 5}},
      {"one copy is too heavy", -kWide, m->delta - 1, {}},
      {"a window below zero", -kWide, -1, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    std::vector<int> copies;
    for (const Placed& p : place(0, 4, c.low, c.high)) copies.push_back(p.copies);
    EXPECT_EQ(copies, c.copies);
  }
}

// A number of copies whose mass meets no query is passed over unmade: the
// rest are made as the full walk makes them, arrangement for arrangement,
// with the marks of a passed-over number's neighbours cleared.
TEST_F(Placement, NumbersOfCopiesThatReachNoQueryAreNotMade) {
  limits(4, 5);
  entry = "ASSSSSSA";
  const CModification* m = residueMod("S", 10.0, false);
  // The reference walk, made before the callback is set. Six S with at most 4 arrangements for
  // each of 1 to 5 copies give 20 placements.
  const std::vector<Placed> all = place(1, 6);
  struct Reaching {
    std::vector<int> copies;
    std::int32_t delta;
    int asked = 0;
  };
  // A lambda without captures converts to a plain function pointer, so its state comes in through
  // self. The delta passed is that of all copies together; divided by the delta of one it gives
  // their number.
  const auto reaches = [](void* self, std::int64_t delta) {
    auto& r = *static_cast<Reaching*>(self);
    ++r.asked;
    return std::find(r.copies.begin(), r.copies.end(), static_cast<int>(delta / r.delta)) !=
           r.copies.end();
  };
  // The empty list must yield nothing. So must 6: there are six S, but the site limit of 5 means
  // that number is not asked about.
  const std::vector<std::vector<int>> kReaching = {
      {1, 2, 3, 4, 5}, {2, 4}, {1}, {5}, {3, 5}, {}, {6}};
  for (const std::vector<int>& copies : kReaching) {
    SCOPED_TRACE(::testing::PrintToString(copies));
    Reaching reaching{copies, m->delta};
    work.copiesReach = reaches;
    work.reachSelf = &reaching;
    const std::vector<Placed> made = place(1, 6);
    // Taken out again because reaching ends with this pass of the loop, and reachSelf would then
    // point at a dead object.
    work.copiesReach = nullptr;
    std::vector<Placed> expected;
    for (const Placed& p : all) {
      if (std::find(copies.begin(), copies.end(), p.copies) != copies.end()) expected.push_back(p);
    }
    ASSERT_EQ(made.size(), expected.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ(made[i].copies, expected[i].copies) << i;
      EXPECT_EQ(made[i].delta, expected[i].delta) << i;
      EXPECT_EQ(made[i].marks, expected[i].marks) << i;
    }
    EXPECT_EQ(reaching.asked, 5) << "each number the site limit allows asked once";
    EXPECT_EQ(marks(6), std::string(8, '.')) << "nothing left placed";
  }
}

TEST_F(Placement, ANegativeDeltaNeedsRoomBelowZero) {
  entry = "QAQAQ";
  residueMod("Q", -17.0, false);
  // The copies can only lower the mass, so a window starting at 0 admits none. With a ceiling of
  // -1 the walk runs up to three copies, one for each Q.
  EXPECT_EQ(place(0, 4, 0, kWide).size(), 0u);
  EXPECT_EQ(work.work.modIndex, -2);
  const std::vector<Placed> placed = place(0, 4, -kWide, -1);
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.back().copies, 3);
}

TEST_F(Placement, AZeroIntegerDeltaIsPlacedWithoutDividingByIt) {
  entry = "SASAS";
  CModification* m = residueMod("S", 0.0, false);
  // The window is tested against delta, not against this value: a loss of 98 lies far outside
  // -10..10, yet the copies are placed.
  m->deltaLessLoss = -integerMass(98.0);
  const std::vector<Placed> placed = place(0, 4, -10, 10);
  std::vector<int> copies;
  for (const Placed& p : placed) {
    copies.push_back(p.copies);
    EXPECT_EQ(p.delta, 0);
  }
  // A zero delta puts no bound on the copies, so the sites do: three S give 3, 3 and 1
  // arrangements.
  EXPECT_EQ(copies, (std::vector<int>{1, 1, 1, 2, 2, 2, 3}));
  EXPECT_EQ(place(0, 4, 1, 10).size(), 0u) << "a window that excludes no change";
  usedSites = 4;
  EXPECT_EQ(place(0, 4, -10, 10).size(), 3u);
}

TEST_F(Placement, ANewCandidateNeverReusesAnAbandonedEnumeration) {
  entry = "TTTTSS";
  residueMod("T", -18.0, false);
  residueMod("S", 80.0, false);
  // There are four ways to place a single T alone, so stopping after two leaves the walk
  // unfinished, with marks and counters still in the record.
  ASSERT_EQ(place(0, 5, -kWide, kWide, false, 0, 2).size(), 2u) << "abandoned half-way";
  const std::vector<Placed> placed = place(0, 5, 0, kWide);
  ASSERT_FALSE(placed.empty());
  for (const Placed& p : placed) {
    EXPECT_EQ(p.marks.substr(1, 4), "....") << "no T carries a copy: " << p.marks;
  }
}

TEST_F(Placement, AMarkedVariantOrAnOverlongPeptideGetsNoPlacement) {
  entry = std::string(100, 'S');
  residueMod("S", 80.0, true);
  // The record is set for a short peptide and kept by passing fresh as false, so that the 71
  // residues, more than the 60 it holds, first meet the length check of placeVariableMods().
  work.work.setFromCandidate(rows, nullptr, 0, 5, 0);
  EXPECT_EQ(place(0, 70, -kWide, kWide, false, 0, 10000, false).size(), 0u)
      << "longer than the work record";

  work.work.setFromCandidate(rows, nullptr, 0, 5, 0);
  // -1 marks a translation variant. The call is made directly here because place() expects
  // modIndex to end at -2, while this mark must survive.
  work.work.modIndex = -1;
  bool done = false;
  EXPECT_NE(
      placeVariableMods(false, view, rows, work, 0, -kWide, kWide, done, 0, 5, nullptr, 0, 0, 0),
      0);
  EXPECT_TRUE(done);
  EXPECT_EQ(work.work.modIndex, -1) << "the variant mark stays";
}

}  // namespace
}  // namespace korvex
