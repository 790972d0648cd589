/*
 * Checks when two modification entries conflict: first whether their sites overlap, then which
 * messages appear and whether an entry is refused when one entry is announced to another. The pair
 * tests share one path: build an existing entry and a newcomer with makeEntry, pass them to
 * announceTo, then compare what RegistryMessages recorded with the expected numbers or arguments.
 * The multi-site setting and the refused flag live outside the entries, so tests that depend on
 * them must set them before announcing. In these tables 326 answers a clash of names and 479 a
 * clash of sites involving a fixed modification.
 */
#include "nph_korvex/quantitation/mod_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "registry_harness.h"

namespace korvex::test {
namespace {

using tessolin::kx_modification;
using S = ModEntrySource;

// Overlap needs a compatible position as well as a shared residue: K against K at the C-terminus
// overlaps, but K against kCterm does not. "KR" and "RS" overlap because one common residue, R, is
// enough.
TEST(SpecificitiesOverlap, SitesByTypeAndResidue) {
  struct Case {
    int firstType;
    const char* firstResidues;
    int secondType;
    const char* secondResidues;
    bool overlap;
  };
  const Case cases[] = {
      {kx_modification::kResiduesNterm, "Q", kx_modification::kNterm, "", true},
      {kx_modification::kProteinNterm, "", kx_modification::kNterm, "", true},
      {kx_modification::kResidues, "K", kx_modification::kResiduesCterm, "K", true},
      {kx_modification::kResidues, "K", kx_modification::kCterm, "", false},
      {kx_modification::kCterm, "", kx_modification::kProteinCterm, "", true},
      {kx_modification::kNterm, "", kx_modification::kCterm, "", false},
      {kx_modification::kResidues, "K", kx_modification::kResidues, "R", false},
      {kx_modification::kResidues, "KR", kx_modification::kResidues, "RS", true},
      {kx_modification::kResidues, "M", kx_modification::kResiduesProteinNterm, "M", true},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<kx_modification> first(makeDefinition(c.firstType, c.firstResidues));
    const std::unique_ptr<kx_modification> second(makeDefinition(c.secondType, c.secondResidues));
    EXPECT_EQ(specificitiesOverlap(first.get(), second.get()), c.overlap)
        << c.firstType << c.firstResidues << " / " << c.secondType << c.secondResidues;
    // The result must not depend on argument order, so each row is also run with the two
    // definitions swapped.
    EXPECT_EQ(specificitiesOverlap(second.get(), first.get()), c.overlap);
  }
  // A null second definition overlaps nothing, even when the first one is valid.
  const std::unique_ptr<kx_modification> any(makeDefinition(kx_modification::kResidues, "K"));
  EXPECT_FALSE(specificitiesOverlap(any.get(), nullptr));
}

// One row of the pair table. The order of numbers matters because the whole vector is compared,
// and refused is checked separately because a refusal in this table comes with no message number.
struct PairCase {
  S existing;
  S newcomer;
  std::vector<int> numbers;
  bool refused;
};

// Both entries are called "Same" and modify K; MULTI_SITE_MODS is set and the
// method constrains the search, so an exclusive label may share K with a
// variable modification.
TEST(ModEntryPairRules, EveryPairOfSourcesSameNameSameResidue) {
  const std::vector<int> none;
  const std::vector<int> name{326};
  const std::vector<int> both{326, 479};
  // Patterns to keep when adding rows: 479 joins 326 when at least one side is fixed and neither
  // is kFormVariable. A form variable meeting a method or component variable of the same name is
  // refused silently, in either order. Two component variables, or two exclusives, may share both
  // name and residue here without any message.
  const PairCase cases[] = {
      {S::kFormVariable, S::kFormVariable, name, false},
      {S::kFormFixed, S::kFormVariable, name, false},
      {S::kFormVariable, S::kFormFixed, name, false},
      {S::kFormVariable, S::kMethodFixed, name, false},
      {S::kMethodFixed, S::kFormVariable, name, false},
      {S::kFormFixed, S::kFormFixed, both, false},
      {S::kFormFixed, S::kMethodVariable, both, false},
      {S::kMethodVariable, S::kFormFixed, both, false},
      {S::kFormFixed, S::kMethodFixed, both, false},
      {S::kMethodVariable, S::kMethodVariable, name, false},
      {S::kMethodFixed, S::kMethodVariable, both, false},
      {S::kMethodVariable, S::kMethodFixed, both, false},
      {S::kMethodFixed, S::kMethodFixed, both, false},
      {S::kFormFixed, S::kComponentVariable, both, false},
      {S::kMethodVariable, S::kComponentVariable, name, false},
      {S::kComponentVariable, S::kMethodFixed, both, false},
      {S::kComponentVariable, S::kComponentVariable, none, false},
      {S::kFormFixed, S::kComponentExclusive, both, false},
      {S::kMethodFixed, S::kComponentExclusive, both, false},
      {S::kFormVariable, S::kComponentExclusive, name, false},
      {S::kMethodVariable, S::kComponentExclusive, name, false},
      {S::kComponentVariable, S::kComponentExclusive, name, false},
      {S::kComponentExclusive, S::kComponentVariable, name, false},
      {S::kComponentExclusive, S::kComponentExclusive, none, false},
      {S::kFormVariable, S::kMethodVariable, none, true},
      {S::kMethodVariable, S::kFormVariable, none, true},
      {S::kFormVariable, S::kComponentVariable, none, true},
      {S::kComponentVariable, S::kFormVariable, none, true},
  };
  // A named local keeps the setting in force for the whole loop. With it off, rows pairing an
  // exclusive label with a variable modification would also report 553.
  const MultiSiteMods multiSite(true);
  for (const PairCase& c : cases) {
    // A new recorder for each row keeps one pair's messages out of the next comparison.
    RegistryMessages messages;
    auto existing = makeEntry(c.existing, "Same", makeDefinition(0, "K"));
    auto newcomer = makeEntry(c.newcomer, "Same", makeDefinition(0, "K"));
    // The refused flag outlives the entries, so it is cleared before each announcement; otherwise
    // one refused row would make the following rows look refused too.
    setEntryRefused(false);
    announceTo(*existing, *newcomer);
    EXPECT_EQ(messages.numbers(), c.numbers)
        << static_cast<int>(c.existing) << " meets " << static_cast<int>(c.newcomer);
    EXPECT_EQ(entryRefused(), c.refused)
        << static_cast<int>(c.existing) << " meets " << static_cast<int>(c.newcomer);
  }
  // The last table rows end in a refusal, so the flag is cleared again for whichever test runs
  // next.
  setEntryRefused(false);
}

// Argument order follows the rule, not arrival: an existing "meth" met by a new "fixed" yields
// {"fixed", "meth"}. Two form-fixed entries have equal roles, so there the existing one comes
// first. The names differ in each row, which keeps 326 out of the list.
TEST(ModEntryPairRules, RuleNamesItsFirstEntryFirstWhicheverCameFirst) {
  struct Case {
    S existing;
    const char* existingName;
    S newcomer;
    const char* newcomerName;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {S::kMethodVariable, "meth", S::kFormFixed, "fixed", {"fixed", "meth"}},
      {S::kFormFixed, "fixed", S::kComponentVariable, "comp", {"comp", "fixed"}},
      {S::kMethodFixed, "mfix", S::kComponentExclusive, "label", {"label", "mfix"}},
      {S::kFormFixed, "earlier", S::kFormFixed, "later", {"earlier", "later"}},
  };
  for (const Case& c : cases) {
    RegistryMessages messages;
    auto existing = makeEntry(c.existing, c.existingName, makeDefinition(0, "K"));
    auto newcomer = makeEntry(c.newcomer, c.newcomerName, makeDefinition(0, "K"));
    announceTo(*existing, *newcomer);
    // This has to be an ASSERT, since the next line indexes the first message and would read past
    // the end of an empty list.
    ASSERT_EQ(messages.numbers(), std::vector<int>{479});
    EXPECT_EQ(messages.messages()[0].args, c.args);
  }
}

// Name comparison is case-sensitive. This source pair is one that would be refused if the names
// were equal, so the refused flag is checked along with the messages.
TEST(ModEntryPairRules, NamesDifferingOnlyInCaseDoNotClash) {
  RegistryMessages messages;
  auto existing = makeEntry(S::kFormVariable, "Oxidation (M)", makeDefinition(0, "M"));
  auto newcomer = makeEntry(S::kMethodVariable, "oxidation (M)", makeDefinition(0, "M"));
  setEntryRefused(false);
  announceTo(*existing, *newcomer);
  EXPECT_TRUE(messages.numbers().empty());
  EXPECT_FALSE(entryRefused());
}

// Each setting adds its own message independently: 553 when multi-site modifications are off, 541
// when the label's method does not constrain the search. With both off, 553 comes before 541.
TEST(ModEntryPairRules, ExclusiveAgainstVariableFollowsTheTwoSettings) {
  struct Case {
    bool multiSiteMods;
    bool constrainSearch;
    std::vector<int> numbers;
  };
  const Case cases[] = {
      {true, true, {}},
      {false, true, {553}},
      {true, false, {541}},
      {false, false, {553, 541}},
  };
  for (const Case& c : cases) {
    for (S variable : {S::kFormVariable, S::kMethodVariable, S::kComponentVariable}) {
      const MultiSiteMods multiSite(c.multiSiteMods);
      RegistryMessages messages;
      auto label = makeEntry(S::kComponentExclusive, "Label:K", makeDefinition(0, "K"),
                             CModEntry::kRegular, c.constrainSearch);
      auto other = makeEntry(variable, "Acetyl (K)", makeDefinition(0, "K"));
      announceTo(*other, *label);
      EXPECT_EQ(messages.numbers(), c.numbers) << c.multiSiteMods << c.constrainSearch;
      // The label is named first although it is the newcomer here. When no message is expected the
      // loop body does not run.
      for (const RecordedMessage& message : messages.messages()) {
        EXPECT_EQ(message.args, (std::vector<std::string>{"Label:K", "Acetyl (K)"}));
      }
    }
  }
}

// With a fixed modification the two settings make no difference: all four combinations give 479
// alone, without 553 or 541.
TEST(ModEntryPairRules, FixedAgainstExclusiveConflictsWhateverTheSettings) {
  for (bool multiSiteMods : {false, true}) {
    for (bool constrainSearch : {false, true}) {
      const MultiSiteMods multiSite(multiSiteMods);
      RegistryMessages messages;
      auto fixed = makeEntry(S::kFormFixed, "Dimethyl (K)", makeDefinition(0, "K"));
      auto label = makeEntry(S::kComponentExclusive, "Label:K", makeDefinition(0, "K"),
                             CModEntry::kRegular, constrainSearch);
      announceTo(*fixed, *label);
      EXPECT_EQ(messages.numbers(), std::vector<int>{479});
    }
  }
}

// The kUnmodified entry appears in the message under a descriptive text instead of its own name.
// Requiring exactly 479 also shows that the name rule stayed silent.
TEST(ModEntryPairRules, UnmodifiedLabelIsNamedAndNeverNameChecked) {
  RegistryMessages messages;
  auto fixed = makeEntry(S::kFormFixed, "", makeDefinition(0, "K"));
  auto unmodified =
      makeEntry(S::kComponentExclusive, "", makeDefinition(0, "K"), CModEntry::kUnmodified);
  announceTo(*fixed, *unmodified);
  ASSERT_EQ(messages.numbers(), std::vector<int>{479});
  EXPECT_EQ(messages.messages()[0].args,
            (std::vector<std::string>{"Unmodified residue or terminus", ""}));
}

// For component variables, a clash needs exactly one local definition: local with regular gives
// 326, while two of the same kind give nothing. Exclusive labels differ in that two local
// definitions also clash.
TEST(ModEntryPairRules, LocalDefinitionsAcrossComponents) {
  struct Case {
    S source;
    int firstKind;
    int secondKind;
    std::vector<int> numbers;
  };
  const int regular = CModEntry::kRegular;
  const int local = CModEntry::kLocalDefinition;
  const Case cases[] = {
      {S::kComponentVariable, regular, regular, {}},
      {S::kComponentVariable, local, regular, {326}},
      {S::kComponentVariable, regular, local, {326}},
      {S::kComponentVariable, local, local, {}},
      {S::kComponentExclusive, regular, regular, {}},
      {S::kComponentExclusive, local, regular, {326}},
      {S::kComponentExclusive, local, local, {326}},
  };
  for (const Case& c : cases) {
    RegistryMessages messages;
    // Different residues: only the name rule can speak.
    auto first = makeEntry(c.source, "Label", makeDefinition(0, "K"), c.firstKind);
    auto second = makeEntry(c.source, "Label", makeDefinition(0, "R"), c.secondKind);
    announceTo(*first, *second);
    EXPECT_EQ(messages.numbers(), c.numbers) << c.firstKind << c.secondKind;
  }
}

}  // namespace
}  // namespace korvex::test
