/*
 * Pins down how a peptide match is ranked, how its occurrences are kept and which ion annotations
 * stay with it. Tables of cases drive two comparisons, a stored match against a candidate and one
 * set of modification strings against another, with results seen from the candidate's side. The
 * occurrence tests share a fixture and add records to one match while blocks fill, widen, get
 * sorted or are reused, checking that the accession texts survive. A fake context and fake records
 * take the place of the real parts, so a test can set a marker or a string directly.
 */
#include "nph_korvex/results/peptide_match.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/results/results_doubles.h"

namespace korvex {
namespace {

using test::FakeContext;
using test::FakeModdedPeptide;

// Test names from the cases' descriptions.
auto caseName = [](const auto& info) {
  // GoogleTest accepts only letters, digits and underscores in these names, so "etag: contained,
  // ties equal" becomes "etag__contained__ties_equal". Names must also be unique within a suite,
  // so two descriptions may not differ in punctuation alone.
  std::string name = info.param.name;
  for (char& ch : name) {
    // std::isalnum is undefined for negative values other than EOF, which a plain char can hold,
    // hence the cast.
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return name;
};

// The reference cast throws std::bad_cast if the match holds another record type, so this works
// only for matches whose context hands out fakes.
FakeModdedPeptide& fakeOf(CPeptideMatch& m) { return dynamic_cast<FakeModdedPeptide&>(m.modded()); }

// Two calls with the same database, entry and start give occurrences that a sort treats as
// duplicates, whatever their accessions. Tests vary the entry to keep records apart.
void addAt(CPeptideMatch& m, int database, int entry, int start, const char* accession,
           int width = 16) {
  MatchPosition p;
  p.start = start;
  p.end = start + 3;
  m.addOccurrence(database, entry, 0, 0, p, -1, accession, width, 'K', 'R', nullptr);
}

// One side of a comparison.
struct Side {
  std::string peptide;
  double score = 10.0;
  // -2 stands for a plain side; the cases use 3 for a marked one.
  std::int32_t marker = -2;
  std::uint32_t tie = 0;
  Substitutions subs;
  std::int32_t group = 0;
  // Null means the side is not crosslinked, which is different from a partner with empty text.
  const char* partner = nullptr;
  // The length is spelled out because the contents are zero bytes, which a literal would end at.
  // Cases write to index 3, so that position must exist.
  std::string summed = std::string(32, '\0');
};

// The expected value is the verdict on the candidate: 0 is the same match, 1 ranks it above the
// stored match and -1 below. The values of size two go further than ranking: -2 drops the
// candidate and 2 lets it replace the stored match.
struct CompareCase {
  const char* name;
  Side stored;
  Side candidate;
  CompareFlags flags;
  int expected;
};

// Positions count from zero: in PEPTBDE the B is at 4, and in PEPTIDE the second P is at 2.
Substitutions oneSubstitution(std::int16_t position, char entry, char replacement) {
  Substitutions s;
  s.count = 1;
  s.positions[0] = position;
  s.entryResidues[0] = entry;
  s.replacementResidues[0] = replacement;
  return s;
}

CompareFlags flagsWith(bool etTag, bool full, bool etPass, bool group) {
  CompareFlags f;
  f.errorTolerantTag = etTag;
  f.fullModifications = full;
  f.errorTolerantPass = etPass;
  f.groupIsIdentity = group;
  return f;
}

Side side(std::string peptide, double score = 10.0) {
  Side s;
  s.peptide = std::move(peptide);
  s.score = score;
  return s;
}

// Takes the side by value, so the edit changes a copy and the case can be built inside one
// expression.
Side with(Side s, auto&& edit) {
  edit(s);
  return s;
}

// Plain still means full comparison of the modification strings; the other three flags are off.
const CompareFlags kPlainFlags = flagsWith(false, true, false, false);
const CompareFlags kEtTag = flagsWith(true, true, false, false);

// The marker rule and the same-peptide test come before the score: a marked candidate with 90 is
// dropped against a plain 10, and an identical peptide gives 0 at 55 against 10. For different
// peptides the score decides first and the peptide text breaks ties. Scores 12.345678 and
// 12.345679 differ by 0.000001, inside the tolerance of 0.00001, so the longer candidate loses
// with -1 where an exact comparison would give 1.
std::vector<CompareCase> compareCases() {
  // PEPTIDE starts at offset 150 of 307 characters, far beyond the 30 the stored match is made
  // for, and containment must still be found.
  const std::string longCandidate = std::string(150, 'A') + "PEPTIDE" + std::string(150, 'G');
  // In the etag cases containment works in both directions, and the greater tie value loses:
  // stored 3 against candidate 5 gives -2, against 1 gives 2, and equal ties fall back to the
  // usual order. Tie 0x80000000 would be negative as a signed number and turn -2 into 2. At score
  // zero the tie is left out: the candidate's 9 is greater than 3, yet AAAA still ranks above
  // CCCC.
  return {
      {"same peptide whatever the score", side("PEPTIDE"), side("PEPTIDE", 55.0), kPlainFlags, 0},
      {"shorter candidate ranks above", side("PEPTIDEK"), side("PEPTIDE"), kPlainFlags, 1},
      {"longer candidate ranks below", side("PEPTIDE"), side("PEPTIDEK"), kPlainFlags, -1},
      {"smaller residue ranks above", side("PEPTIDE"), side("PEPTIDA"), kPlainFlags, 1},
      {"better stored score", side("PEPTIDE", 20.0), side("AAAA", 10.0), kPlainFlags, -1},
      {"better candidate score", side("PEPTIDE", 10.0), side("ZZZZ", 20.0), kPlainFlags, 1},
      {"scores within 0.00001 tie", side("PEPTIDE", 12.345678), side("PEPTIDEK", 12.345679),
       kPlainFlags, -1},
      {"plain stored drops marked candidate", side("PEPTIDE"),
       with(side("PEPTIDE", 90.0), [](Side& s) { s.marker = 3; }), kPlainFlags, -2},
      {"plain candidate replaces marked stored",
       with(side("PEPTIDE", 90.0), [](Side& s) { s.marker = 3; }), side("PEPTIDE"), kPlainFlags, 2},
      {"marker rule off in the error-tolerant pass", side("PEPTIDE"),
       with(side("PEPTIDE"), [](Side& s) { s.marker = 3; }), flagsWith(false, true, true, false),
       1},
      {"marker rule at substituted positions (stored plain)",
       with(side("PEPTBDE"), [](Side& s) { s.subs = oneSubstitution(4, 'B', 'N'); }),
       with(side("PEPTZDE"),
            [](Side& s) {
              // The peptides differ only at index 4, which both sides substitute with N, so the
              // marker rule treats them as one peptide and drops the marked candidate.
              s.subs = oneSubstitution(4, 'Z', 'N');
              s.marker = 3;
            }),
       kPlainFlags, -2},
      {"marker rule at substituted positions (candidate plain)",
       with(side("PEPTBDE"),
            [](Side& s) {
              // The mirror of the case before: now the stored side is marked, so the plain
              // candidate replaces it.
              s.subs = oneSubstitution(4, 'B', 'N');
              s.marker = 3;
            }),
       with(side("PEPTZDE"), [](Side& s) { s.subs = oneSubstitution(4, 'Z', 'N'); }), kPlainFlags,
       2},
      {"no marker rule where unsubstituted residues differ",
       with(side("PEPTBDE"), [](Side& s) { s.subs = oneSubstitution(4, 'B', 'N'); }),
       with(side("PAPTZDE"),
            [](Side& s) {
              // Index 1 also differs, E against A, and is not substituted. The marker rule
              // therefore does not apply, and the smaller residue puts the marked candidate above.
              s.subs = oneSubstitution(4, 'Z', 'N');
              s.marker = 3;
            }),
       kPlainFlags, 1},
      {"more substitutions rank below", side("PEPTIDE"),
       with(side("PEPTIDE"), [](Side& s) { s.subs = oneSubstitution(2, 'P', 'Q'); }), kPlainFlags,
       -1},
      {"fewer substitutions rank above",
       with(side("PEPTIDE"), [](Side& s) { s.subs = oneSubstitution(2, 'P', 'Q'); }),
       side("PEPTIDE"), kPlainFlags, 1},
      {"later substituted position ranks below",
       with(side("PEPTIDE"), [](Side& s) { s.subs = oneSubstitution(2, 'P', 'Q'); }),
       with(side("PEPTIDE"), [](Side& s) { s.subs = oneSubstitution(5, 'D', 'Q'); }), kPlainFlags,
       -1},
      {"greater stored replacement ranks below",
       with(side("PEPTIDE"), [](Side& s) { s.subs = oneSubstitution(2, 'P', 'W'); }),
       with(side("PEPTIDE"), [](Side& s) { s.subs = oneSubstitution(2, 'P', 'A'); }), kPlainFlags,
       -1},
      {"partners decide when both are crosslinked",
       with(side("PEPTIDE"), [](Side& s) { s.partner = "KLMM"; }),
       with(side("PEPTIDE"), [](Side& s) { s.partner = "KLMN"; }), kPlainFlags, -1},
      {"same partners are the same match",
       with(side("PEPTIDE"), [](Side& s) { s.partner = "KLMN"; }),
       with(side("PEPTIDE", 30.0), [](Side& s) { s.partner = "KLMN"; }), kPlainFlags, 0},
      {"summed strings differ with full comparison", side("PEPTIDE"),
       with(side("PEPTIDE"), [](Side& s) { s.summed[3] = 2; }), kPlainFlags, -1},
      {"summed strings ignored without full comparison", side("PEPTIDE"),
       with(side("PEPTIDE"), [](Side& s) { s.summed[3] = 2; }),
       flagsWith(false, false, false, false), 0},
      {"group decides with the group flag", with(side("PEPTIDE"), [](Side& s) { s.group = 2; }),
       with(side("PEPTIDE"), [](Side& s) { s.group = 1; }), flagsWith(false, true, false, true),
       -1},
      {"group ignored without the group flag", with(side("PEPTIDE"), [](Side& s) { s.group = 2; }),
       with(side("PEPTIDE"), [](Side& s) { s.group = 1; }), kPlainFlags, 0},
      {"etag: contained, candidate tie greater", with(side("PEPTIDEK"), [](Side& s) { s.tie = 3; }),
       with(side("PEPTIDE"), [](Side& s) { s.tie = 5; }), kEtTag, -2},
      {"etag: contained, candidate tie smaller", with(side("PEPTIDEK"), [](Side& s) { s.tie = 3; }),
       with(side("PEPTIDE"), [](Side& s) { s.tie = 1; }), kEtTag, 2},
      {"etag: contained, ties equal", with(side("PEPTIDEK"), [](Side& s) { s.tie = 3; }),
       with(side("PEPTIDE"), [](Side& s) { s.tie = 3; }), kEtTag, 1},
      {"etag: tie compared unsigned", with(side("PEPTIDEK"), [](Side& s) { s.tie = 3; }),
       with(side("PEPTIDE"), [](Side& s) { s.tie = 0x80000000u; }), kEtTag, -2},
      {"etag: not contained, candidate tie greater", with(side("AAAA"), [](Side& s) { s.tie = 3; }),
       with(side("CCCC"), [](Side& s) { s.tie = 5; }), kEtTag, -1},
      {"etag: not contained, candidate tie smaller", with(side("CCCC"), [](Side& s) { s.tie = 3; }),
       with(side("AAAA"), [](Side& s) { s.tie = 1; }), kEtTag, 1},
      {"etag: zero score keeps the residue order",
       with(side("CCCC", 0.0), [](Side& s) { s.tie = 3; }),
       with(side("AAAA", 0.0), [](Side& s) { s.tie = 9; }), kEtTag, 1},
      {"etag: candidate beyond the containment buffer",
       with(side("PEPTIDE"), [](Side& s) { s.tie = 3; }),
       with(side(longCandidate), [](Side& s) { s.tie = 5; }), kEtTag, -2},
  };
}

class CompareCandidateTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareCandidateTest, Decides) {
  const CompareCase& c = GetParam();
  FakeContext context;
  CPeptideMatch stored(context, 30, {}, false);
  stored.setPeptide(c.stored.peptide);
  stored.score = c.stored.score;
  stored.tieValue = c.stored.tie;
  stored.substitutions = c.stored.subs;
  stored.modGroup = c.stored.group;
  // Marker and summed string belong to the match's modification record and not to the match, so
  // they are set through the fake.
  fakeOf(stored).marker = c.stored.marker;
  fakeOf(stored).summed = c.stored.summed;
  if (c.stored.partner != nullptr) {
    // The description has to exist before a partner can be set on it. Sides without a partner skip
    // this step.
    stored.crosslink() = std::make_unique<CrosslinkDescription>();
    stored.crosslink()->partnerPeptide = c.stored.partner;
  }

  FakeModdedPeptide modded;
  modded.marker = c.candidate.marker;
  modded.summed = c.candidate.summed;
  // The candidate takes a pointer to this view, so the view must be a local that lives through the
  // comparison. A null pointer, not an empty view, says that there is no partner.
  const std::string_view partner = c.candidate.partner != nullptr ? c.candidate.partner : "";
  MatchCandidate candidate;
  candidate.peptide = c.candidate.peptide;
  candidate.substitutions = &c.candidate.subs;
  candidate.modded = &modded;
  candidate.modGroup = c.candidate.group;
  candidate.score = c.candidate.score;
  candidate.tieValue = c.candidate.tie;
  candidate.partnerPeptide = c.candidate.partner != nullptr ? &partner : nullptr;

  EXPECT_EQ(stored.compareCandidate(candidate, c.flags), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareCandidateTest, ::testing::ValuesIn(compareCases()),
                         caseName);

TEST(CompareCandidate, ScoreOnlyMatchKeepsItsPlaceOnEqualScore) {
  FakeContext context;
  CPeptideMatch stored(context, 30, {}, /*scoreOnly=*/true);
  stored.setPeptide("PEPTIDE");
  stored.score = 12.345678;
  FakeModdedPeptide modded;
  MatchCandidate c;
  c.peptide = "AAAA";
  c.modded = &modded;
  c.score = 12.345679;
  // The scores tie within the tolerance, and with residue order AAAA would rank above PEPTIDE. A
  // score-only match skips that step and keeps its place, so a candidate needs a clearly better
  // score, such as 12.5, to get 1.
  EXPECT_EQ(stored.compareCandidate(c, kPlainFlags), -1);
  c.score = 12.5;
  EXPECT_EQ(stored.compareCandidate(c, kPlainFlags), 1);
  c.score = 1.0;
  EXPECT_EQ(stored.compareCandidate(c, kPlainFlags), -1);
}

TEST(CompareCandidate, AnotherMatchAsCandidate) {
  FakeContext context;
  CPeptideMatch a(context, 30, {}, false);
  CPeptideMatch b(context, 30, {}, false);
  a.setPeptide("PEPTIDEK");
  b.setPeptide("PEPTIDE");
  // A null match is accepted and gets the same verdict as a dropped candidate.
  EXPECT_EQ(a.compareToMatch(nullptr, kPlainFlags), -2);
  // Swapping the two sides flips the sign, so the shorter peptide ranks above whichever side it is
  // on.
  EXPECT_EQ(a.compareToMatch(&b, kPlainFlags), 1);
  EXPECT_EQ(b.compareToMatch(&a, kPlainFlags), -1);
  b.setPeptide("PEPTIDEK");
  EXPECT_EQ(a.compareToMatch(&b, kPlainFlags), 0);
}

// compareModifications over length 3: strings of 5 positions.
struct ModCase {
  const char* name;
  ModificationStrings candidate;
  ModificationStrings stored;
  // When false, the cases with equal markers give 0 even if their summed strings differ.
  bool full;
  int expected;
};

std::vector<ModCase> modCases() {
  // The cases keep bare pointers to these arrays and outlive this function, so the arrays must be
  // static. They hold zero bytes, so they have to be compared by length and not as C strings.
  static const char zero[] = "\0\0\0\0\0";
  static const char one[] = "\0\1\0\0\0";
  // 0xff is the greatest code when read as unsigned; as a signed char it would be -1 and sort
  // below the 1 in the other string.
  static const char high[] = "\xff\0\0\0\0";
  static const char pairA[] = "ab";
  static const char pairB[] = "ac";
  auto strings = [](std::int32_t marker, const char* summed) {
    ModificationStrings s;
    s.marker = marker;
    s.summed = summed;
    return s;
  };
  // Passing null for a string or a pair leaves it missing on that side.
  auto withAlt = [](ModificationStrings s, const char* alt, const char* altPair,
                    const char* summedPair) {
    s.alternative = alt;
    s.alternativePair = altPair;
    s.summedPair = summedPair;
    return s;
  };
  auto withLocal = [](ModificationStrings s, const char* local) {
    s.local = local;
    return s;
  };
  // The signs do not all run the same way. A greater code in the candidate's strings gives -1, but
  // a greater candidate marker gives 1, and a candidate without a string that the stored side has
  // gives -1. Cases that fix the order of steps make two strings disagree: with the alternative
  // string zero against one and the summed string one against zero, the result is 1, so the
  // alternative string was decided first. In the same way the summed pair goes before the summed
  // string.
  return {
      {"stored marker greater", strings(1, zero), strings(3, zero), false, -1},
      {"stored marker smaller", strings(3, zero), strings(1, zero), false, 1},
      {"summed ignored without full", strings(-2, one), strings(-2, zero), false, 0},
      {"candidate summed greater", strings(-2, one), strings(-2, zero), true, -1},
      {"candidate summed smaller", strings(-2, zero), strings(-2, one), true, 1},
      {"codes compare unsigned", strings(-2, high), strings(-2, one), true, -1},
      {"marker first even with full", strings(3, zero), strings(1, one), true, 1},
      {"missing alternative sorts first (candidate)", strings(-2, zero),
       withAlt(strings(-2, zero), zero, nullptr, nullptr), true, -1},
      {"missing alternative sorts first (stored)",
       withAlt(strings(-2, zero), zero, nullptr, nullptr), strings(-2, zero), true, 1},
      {"alternative strings before summed", withAlt(strings(-2, one), zero, nullptr, nullptr),
       withAlt(strings(-2, zero), one, nullptr, nullptr), true, 1},
      {"alternative pair after alternative string", withAlt(strings(-2, zero), zero, pairB, pairA),
       withAlt(strings(-2, zero), zero, pairA, pairA), true, -1},
      {"summed pair before summed string", withAlt(strings(-2, zero), nullptr, nullptr, pairB),
       withAlt(strings(-2, one), nullptr, nullptr, pairA), true, -1},
      {"local strings", withLocal(strings(-2, zero), one), withLocal(strings(-2, zero), zero), true,
       -1},
      {"missing local sorts first", strings(-2, zero), withLocal(strings(-2, zero), zero), true,
       -1},
      {"all equal", withAlt(strings(-2, one), one, pairA, pairB),
       withAlt(strings(-2, one), one, pairA, pairB), true, 0},
  };
}

class CompareModificationsTest : public ::testing::TestWithParam<ModCase> {};

TEST_P(CompareModificationsTest, Orders) {
  const ModCase& c = GetParam();
  // The candidate is the first argument and the stored side the second; exchanging them would flip
  // the expected signs.
  EXPECT_EQ(CPeptideMatch::compareModifications(c.candidate, c.stored, 3, c.full), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CompareModificationsTest, ::testing::ValuesIn(modCases()),
                         caseName);

class OccurrencePoolTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the context must stay above the match that takes it
  // in its constructor.
  FakeContext context;
  CPeptideMatch m{context, 30, {}, false};
};

TEST_F(OccurrencePoolTest, TwentyFirstOccurrenceOpensASecondBlock) {
  for (int i = 0; i < 20; ++i) addAt(m, 0, i, 0, "ACC", 8);
  EXPECT_EQ(m.blockSizes().size(), 1u);
  EXPECT_EQ(m.occurrenceCapacity(), 20);
  // Twenty records fill the first block exactly, so this one forces the second and capacity grows
  // by another 20, not by one.
  addAt(m, 0, 20, 0, "ACC", 8);
  EXPECT_EQ(m.blockSizes().size(), 2u);
  EXPECT_EQ(m.occurrenceCapacity(), 40);
  EXPECT_EQ(m.occurrenceCount(), 21);
}

TEST_F(OccurrencePoolTest, NewBlocksUseTheWidenedWidth) {
  for (int i = 0; i < 20; ++i) addAt(m, 0, i, 0, "ACC", 8);
  addAt(m, 1, 0, 0, "A-MUCH-LONGER-ACC", 24);
  ASSERT_EQ(m.blockSizes().size(), 2u);
  // A block's size is its 20 slices times the width in force when it was made: 160 bytes for the
  // old block, 480 for the new one. Widening leaves the first block as it is.
  EXPECT_EQ(m.blockSizes()[0], 20 * 8);
  EXPECT_EQ(m.blockSizes()[1], 20 * 24);
  EXPECT_EQ(m.textWidth(), 24);
  EXPECT_STREQ(m.occurrences()[20].accession, "A-MUCH-LONGER-ACC");
}

TEST_F(OccurrencePoolTest, RecordsWhereTheEntryIs) {
  MatchPosition p{4, 10, 1, 0};
  m.addOccurrence(2, 77, 3, 11, p, -1, "Q9XYZ1", 16, 'K', '-', nullptr);
  const Occurrence& o = m.occurrences()[0];
  EXPECT_EQ(o.database, 2);
  EXPECT_EQ(o.entry, 77);
  EXPECT_EQ(o.frame, 3);
  EXPECT_EQ(o.geneticCode, 11);
  EXPECT_EQ(o.start, 4);
  // The position passed in has its last residue at 10; the occurrence stores one past it.
  EXPECT_EQ(o.end, 11);
  EXPECT_EQ(o.atNTerminus, 1);
  EXPECT_EQ(o.occurrenceTag, -1);
  EXPECT_EQ(o.extraValue, 0);
  EXPECT_EQ(o.residueBefore, 'K');
  EXPECT_EQ(o.residueAfter, '-');
  EXPECT_STREQ(o.accession, "Q9XYZ1");
}

TEST_F(OccurrencePoolTest, SortRemovesLaterDuplicates) {
  addAt(m, 1, 5, 10, "first");
  addAt(m, 0, 7, 3, "second");
  addAt(m, 1, 5, 10, "third");
  m.sortOccurrences();
  ASSERT_EQ(m.occurrenceCount(), 2);
  EXPECT_EQ(m.occurrences()[0].database, 0);
  // Database 0 comes first although its entry 7 is greater than 5, so entry order counts only
  // within a database.
  EXPECT_EQ(m.occurrences()[0].entry, 7);
  EXPECT_EQ(m.occurrences()[0].start, 3);
  EXPECT_STREQ(m.occurrences()[1].accession, "first");  // the first of equals is kept
}

// Closing the gap left by a duplicate must not leave two records on one
// accession slice: a later occurrence would overwrite a kept accession.
TEST_F(OccurrencePoolTest, SortKeepsEachSliceWithOneRecord) {
  addAt(m, 0, 1, 1, "XXX");
  addAt(m, 0, 1, 1, "YYY");
  addAt(m, 0, 2, 0, "ZZZ");
  m.sortOccurrences();
  ASSERT_EQ(m.occurrenceCount(), 2);
  // Two records are left of the three, so this reuses the record freed by the duplicate. If that
  // record still pointed at ZZZ's slice, the copy would change the second accession.
  addAt(m, 0, 3, 0, "NEW");
  EXPECT_STREQ(m.occurrences()[0].accession, "XXX");
  EXPECT_STREQ(m.occurrences()[1].accession, "ZZZ");
  EXPECT_STREQ(m.occurrences()[2].accession, "NEW");
  // The set holds addresses, not texts, so two records on one slice would make it smaller than
  // three.
  std::set<const char*> slices;
  for (const Occurrence& o : m.occurrences()) slices.insert(o.accession);
  EXPECT_EQ(slices.size(), 3u);
}

// Records are made as occurrences first need them, also after a sort has
// swapped them and past the first block's twenty: every accession still
// has a slice of its own, in the block of its group and that block's width.
TEST_F(OccurrencePoolTest, RecordsMadeOnDemandTakeFreeSlicesAcrossBlocks) {
  addAt(m, 0, 5, 0, "E5", 8);
  addAt(m, 0, 5, 0, "DUP", 8);
  addAt(m, 0, 1, 0, "E1", 8);
  m.sortOccurrences();
  ASSERT_EQ(m.occurrenceCount(), 2);
  std::vector<std::string> expected = {"E1", "E5"};
  // Two records remain after the sort, so the first 18 of these fill up the block of 8-byte slices
  // and the other 7 open the 24-byte block. The texts have 16 or 17 characters, too long for the
  // narrow slices, and must still come back whole.
  for (int i = 0; i < 25; ++i) {
    expected.push_back("WIDE-ACCESSION-" + std::to_string(i));
    addAt(m, 1, i, 0, expected.back().c_str(), 24);
  }
  ASSERT_EQ(m.occurrenceCount(), 27);
  std::set<const char*> slices;
  for (int i = 0; i < m.occurrenceCount(); ++i) {
    const Occurrence& o = m.occurrences()[static_cast<std::size_t>(i)];
    EXPECT_EQ(o.accession, expected[static_cast<std::size_t>(i)]) << i;
    slices.insert(o.accession);
  }
  EXPECT_EQ(slices.size(), 27u);
  EXPECT_EQ(m.occurrenceCapacity(), 40);
  EXPECT_EQ(m.blockSizes()[1], 20 * 24);
}

// The accession width comes from the database's control record; the copy is
// bounded by it, and a slice from before the pool widened keeps the whole
// text elsewhere instead of overrunning its neighbour.
TEST_F(OccurrencePoolTest, AccessionCopyIsBounded) {
  addAt(m, 0, 0, 0, "ABCDEFGH", 4);
  // A width of 4 leaves room for three characters and the terminator, so the text is cut to ABC.
  EXPECT_STREQ(m.occurrences()[0].accession, "ABC");

  m.reserveOccurrences(0, 16);  // widen; the first block keeps its 4-byte slices
  // Fifteen characters and a terminator fit the declared width of 16 but not this record's 4-byte
  // slice. Writing them there would run over the slices that follow.
  addAt(m, 0, 1, 0, "LONGACCESSION12", 16);
  addAt(m, 0, 2, 0, "NXT", 16);
  EXPECT_STREQ(m.occurrences()[0].accession, "ABC");
  EXPECT_STREQ(m.occurrences()[1].accession, "LONGACCESSION12");
  EXPECT_STREQ(m.occurrences()[2].accession, "NXT");

  m.resetForReuse();
  addAt(m, 0, 0, 0, "P1", 4);
  addAt(m, 0, 1, 0, "P2", 4);
  EXPECT_STREQ(m.occurrences()[1].accession, "P2");
  // This record held the long text before the reset. P2 fits its slice, so the separate copy must
  // be gone, or the record would go on carrying old text.
  EXPECT_EQ(m.occurrences()[1].ownedAccession, nullptr);
}

TEST_F(OccurrencePoolTest, NullAccessionIsEmpty) {
  addAt(m, 0, 0, 0, nullptr);
  // Null is stored as an empty string, so code that reads the accession needs no null check here.
  EXPECT_STREQ(m.occurrences()[0].accession, "");
}

TEST_F(OccurrencePoolTest, CrosslinkListsAddOneOccurrencePerItem) {
  test::FakeCrosslinkList first;
  test::FakeCrosslinkList second;
  first.list = {{0, 10, 0, 0, "A1"}, {1, 11, 0, 0, "A2"}};
  second.list = {{2, 12, 4, 11, "B1"}};
  CrosslinkDescription lists;
  lists.lists[0] = &first;
  lists.lists[1] = &second;
  MatchPosition p{3, 8, 0, 0};
  // With lists given, the items supply database, entry, frame, genetic code and accession, and the
  // call's own 9, 99 and "IGNORED" are not used. Two items plus one give three occurrences, and
  // the position comes from the call, so the last one has start 3 and end 8 + 1 = 9.
  m.addOccurrence(9, 99, 0, 0, p, -1, "IGNORED", 16, 'K', 'R', &lists);
  ASSERT_EQ(m.occurrenceCount(), 3);
  EXPECT_EQ(m.occurrences()[0].entry, 10);
  EXPECT_EQ(m.occurrences()[1].database, 1);
  EXPECT_EQ(m.occurrences()[2].frame, 4);
  EXPECT_EQ(m.occurrences()[2].geneticCode, 11);
  EXPECT_STREQ(m.occurrences()[2].accession, "B1");
  EXPECT_EQ(m.occurrences()[2].start, 3);
  EXPECT_EQ(m.occurrences()[2].end, 9);
}

struct FilterCase {
  const char* name;
  // The match's series mask, one bit per series; it decides whether a conditional series is let
  // through.
  std::uint64_t seriesB;
  std::vector<std::uint32_t> kept;
};

class FilterMatchedIonsTest : public ::testing::TestWithParam<FilterCase> {};

// Kind 1 is an ordinary series (0), kinds 2 and 3 conditional series (5 and
// 6); series 6 is allowed when the match's series mask carries trigger bit 2.
// Kind 4 maps to series 64 + 0, which wraps onto series 0.
TEST_P(FilterMatchedIonsTest, KeepsAllowedSeries) {
  FakeContext context;
  test::FakeInstrument& instrument = context.instrumentTable;
  instrument.kindSeries = {{1, 0}, {2, 5}, {3, 6}, {4, 64}};
  instrument.conditional = (1ULL << 5) | (1ULL << 6);
  // A pair holds the trigger mask first and the series it allows second. No pair allows series 5,
  // so kind 2 is dropped in both cases.
  instrument.pairs[3] = {1ULL << 2, 1ULL << 6};
  CPeptideMatch m(context, 30, {}, false);
  m.seriesB = GetParam().seriesB;
  // With mask 0, kinds 1 and 4 stay because series 0 is not conditional. With bit 2 set, the pair
  // adds series 6 and kind 3 stays too, giving 1, 3, 4 in the order of the input.
  const std::vector<IonAnnotation> annotations = {{1, {1, 2, 3}}, {2, {}}, {3, {}}, {4, {}}};
  m.filterMatchedIons(annotations, instrument);
  std::vector<std::uint32_t> kinds;
  for (const IonAnnotation& a : m.matchedIons()) kinds.push_back(a.kind);
  EXPECT_EQ(kinds, GetParam().kept);
}

// These names go to GoogleTest unchanged, so they must be plain letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FilterMatchedIonsTest,
                         ::testing::Values(FilterCase{"NoTrigger", 0, {1, 4}},
                                           FilterCase{
                                               "TriggerPairAddsItsSeries", 1ULL << 2, {1, 3, 4}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvex
