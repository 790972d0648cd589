/*
 * Checks how one entry is steered through a digestion: flags choose the routine, each rule set
 * gets a fragment build and then a digest, and the matches are assigned before the entry is scored
 * or counted as matchless. A fake digestion logs its calls by name, so the tests compare order as
 * well as presence. It also moves the shared progress counter, to show whose value stands at the
 * end.
 */
#include "nph_korvex/scoring/entry_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nph_korvex/scoring/protein_score.h"

namespace korvex {
namespace {

class FakeDigestion : public EntryDigestion {
 public:
  void buildFragments(const CleaveRulePair* pair) override {
    calls.push_back(pair == nullptr ? "fragments" : "fragments pair");
  }
  bool digest(const RoutineChoice& choice, const CleaveRulePair*, bool errorTolerant) override {
    calls.push_back("digest");
    routines.push_back(choice.routine);
    lastErrorTolerant = errorTolerant;
    *progress += 37;  // the routine's own partial progress
    const bool m = matches.empty() ? false : matches.front();
    if (!matches.empty()) matches.erase(matches.begin());
    return m;
  }
  void assignProteinToMatches(bool quantitation) override {
    calls.push_back(quantitation ? "assign quant" : "assign");
  }
  void scoreProtein() override { calls.push_back("score"); }
  void countEntryWithoutMatch() override { calls.push_back("bin0"); }

  std::vector<std::string> calls;
  std::vector<DigestRoutine> routines;
  std::vector<bool> matches;
  bool lastErrorTolerant = false;
  // Points into the object itself, so a copied fake would go on advancing the counter of the one
  // it was copied from.
  std::int64_t* progress = &ownProgress;
  std::int64_t ownProgress = 0;
};

using R = DigestRoutine;

TEST(EntryDispatch, RoutineWithoutRules) {
  struct Case {
    bool translated, alternative, manual;
    R want;
  };
  // Alternative masses outrank translation: with both set the choice is kNoEnzyme, not the
  // nucleotide variants. The fast routine needs all three flags off.
  for (const Case& c : {Case{true, false, true, R::kNucleotideVariants},
                        Case{true, true, false, R::kNoEnzyme},
                        Case{false, true, false, R::kNoEnzyme},
                        Case{false, false, true, R::kNoEnzyme},
                        Case{false, false, false, R::kNoEnzymeFast}}) {
    DispatchFlags f;
    f.translated = c.translated;
    f.alternativeMasses = c.alternative;
    f.manualErrorTolerant = c.manual;
    EXPECT_EQ(routineWithoutRules(f).routine, c.want);
  }
}

TEST(EntryDispatch, RoutineWithRules) {
  struct Case {
    bool semi, translated, alternative, manual, etPass;
    R want;
    bool variants;
  };
  // Without semi-specific cleavage the routine stays kSpecific, and the error-tolerant pass alone
  // does not turn variants on. In the semi-specific rows either the manual flag or that pass takes
  // a translated entry to kNucleotideVariants.
  for (const Case& c : {Case{false, true, false, true, false, R::kSpecific, true},
                        Case{false, true, false, false, true, R::kSpecific, false},
                        Case{false, false, false, true, false, R::kSpecific, false},
                        Case{true, true, false, false, true, R::kNucleotideVariants, false},
                        Case{true, true, false, true, false, R::kNucleotideVariants, false},
                        Case{true, true, true, false, false, R::kSemiSpecific, false},
                        Case{true, false, true, false, false, R::kSemiSpecific, false},
                        Case{true, false, false, false, true, R::kSemiSpecific, false},
                        Case{true, false, false, false, false, R::kSemiSpecificFast, false}}) {
    DispatchFlags f;
    f.semiSpecific = c.semi;
    f.translated = c.translated;
    f.alternativeMasses = c.alternative;
    f.manualErrorTolerant = c.manual;
    const RoutineChoice got = routineWithRules(f, c.etPass);
    EXPECT_EQ(got.routine, c.want);
    EXPECT_EQ(got.withVariants, c.variants);
  }
}

TEST(EntryDispatch, IndependentRulesSearchTheEntryOncePerRuleAndAdvanceOneEntry) {
  CCleaveRules rules;
  rules.independent = true;
  rules.nTermCount = 1;
  rules.cTermCount = 1;
  rules.nTermCleave.resize(1);
  rules.nTermAllowed.resize(1);
  rules.cTermCleave.resize(1);
  rules.cTermAllowed.resize(1);
  const std::vector<CleaveRulePair> sets = ruleSetsFor(&rules);
  ASSERT_EQ(sets.size(), 2u);
  FakeDigestion d;
  d.matches = {true, false};
  d.ownProgress = 500;
  DispatchFlags f;
  f.quantitation = true;
  // One match among the sets is enough: the second digest finds nothing, yet the entry is assigned
  // and scored, once, after both.
  EXPECT_TRUE(searchEntryWithRules(d, f, sets, false, d.ownProgress));
  // Two digests add 37 each, which would leave 574; the entry must end at its start plus 100
  // however many rule sets it has.
  EXPECT_EQ(d.ownProgress, 600);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"fragments pair", "digest", "fragments pair",
                                               "digest", "assign quant", "score"}));
  rules.independent = false;
  EXPECT_TRUE(ruleSetsFor(&rules).empty());
  EXPECT_TRUE(ruleSetsFor(nullptr).empty());
}

TEST(EntryDispatch, AnEntryWithoutMatchOnlyCountsBinZero) {
  FakeDigestion d;
  DispatchFlags f;
  // An empty list of sets still gives one pass, with a null pair. Matches are assigned even when
  // the digest found none.
  EXPECT_FALSE(searchEntryWithRules(d, f, {}, true, d.ownProgress));
  EXPECT_TRUE(d.lastErrorTolerant);
  EXPECT_EQ(d.ownProgress, 100);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"fragments", "digest", "assign", "bin0"}));
  FakeDigestion n;
  n.matches = {true};
  EXPECT_TRUE(searchEntry(n, f));
  EXPECT_EQ(n.calls, (std::vector<std::string>{"digest", "assign", "score"}));
}

TEST(EntryDispatch, ProteinOverOneWrapKeepsItsExactMass) {
  // 70000 Da: one wrap of 65536 Da plus 4464 Da of residue sum.
  const auto sum = static_cast<std::uint32_t>(4464.0 * 65536.0);
  // At 65536 units per dalton, 70000 Da would be 4587520000 units, more than 32 bits hold; the
  // wrap count carries the missing 65536 Da.
  EXPECT_DOUBLE_EQ(proteinMassDa(sum, 1, 1.007825, 17.00274), 70000.0 + 1.007825 + 17.00274);
}

}  // namespace
}  // namespace korvex
