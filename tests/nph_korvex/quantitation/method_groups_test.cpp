/*
 * Checks the rules a method registry applies while modification groups are added to it. A test
 * opens a component by name, then hands it exclusive or variable groups built with the two helpers
 * below. Where messages matter, a recorder created before the registry collects them, and the test
 * compares the whole list of numbers, so an extra message fails it as surely as a lacking one. The
 * order of calls counts, since a component's exclusive group is compared with that of the
 * component opened before it.
 */
#include "nph_korvex/quantitation/method_groups.h"

#include <gtest/gtest.h>

#include <vector>

#include "registry_harness.h"

namespace korvex::test {
namespace {

using tessolin::kx_modification;
using S = ModEntrySource;

// The entries are moved in one by one because an initializer list would have to copy them, which
// unique_ptr forbids. A null second entry is left out, so the same helper builds groups of one and
// of two.
std::vector<std::unique_ptr<CModEntry>> entries(std::unique_ptr<CModEntry> a,
                                                std::unique_ptr<CModEntry> b = nullptr) {
  std::vector<std::unique_ptr<CModEntry>> list;
  list.push_back(std::move(a));
  if (b) list.push_back(std::move(b));
  return list;
}

// The source is fixed to the component-exclusive one, which the downcast in the terminal label
// test relies on.
std::unique_ptr<CModEntry> label(const char* name, int type, const char* residues,
                                 int kind = CModEntry::kRegular) {
  return makeEntry(S::kComponentExclusive, name, makeDefinition(type, residues), kind);
}

TEST(MethodGroups, SecondMethodGroupOfAKindIsReported) {
  RegistryMessages messages;
  TestRegistry registry;
  registry.beginMethodVariable();
  registry.beginMethodFixed();
  EXPECT_TRUE(messages.numbers().empty());
  registry.beginMethodVariable();
  registry.beginMethodFixed();
  // The first group of either kind passed in silence. The repeats are reported in call order, 516
  // for the variable and 518 for the fixed one.
  EXPECT_EQ(messages.numbers(), (std::vector<int>{516, 518}));
  EXPECT_EQ(messages.messages()[0].args, std::vector<std::string>{kDirectRoute});
}

TEST(MethodGroups, ExclusiveGroupsMustLabelTheSameTermini) {
  RegistryMessages messages;
  TestRegistry registry;
  registry.beginComponentNamed("light");
  registry.addExclusiveGroup(entries(label("Light:K", kx_modification::kResidues, "K"),
                                     label("Light:N", kx_modification::kNterm, "")));
  registry.beginComponentNamed("heavy");
  registry.addExclusiveGroup(entries(label("Heavy:K", kx_modification::kResidues, "K")));
  // K is labelled in both components and so raises nothing. Only the N-terminus, labelled in light
  // but not in heavy, gives the single 523.
  ASSERT_EQ(messages.numbers(), std::vector<int>{523});
  // A terminus goes through the search process's report.
  EXPECT_TRUE(messages.messages()[0].args.empty());
}

TEST(MethodGroups, ExclusiveGroupsReportEachDifferingLetterInOrder) {
  RegistryMessages messages;
  TestRegistry registry;
  registry.beginComponentNamed("light");
  registry.addExclusiveGroup(entries(label("Light:R", kx_modification::kResidues, "R")));
  registry.beginComponentNamed("heavy");
  registry.addExclusiveGroup(entries(label("Heavy:K", kx_modification::kResidues, "K")));
  // R is missing from heavy and K from light, so a difference counts in both directions and one
  // swapped letter gives two messages.
  EXPECT_EQ(messages.numbers(), (std::vector<int>{523, 523}));
  for (const RecordedMessage& message : messages.messages()) {
    EXPECT_EQ(message.args, std::vector<std::string>{kDirectRoute});
  }
}

TEST(MethodGroups, SecondExclusiveGroupOfAComponentJoinsTheFirst) {
  RegistryMessages messages;
  TestRegistry registry;
  registry.beginComponentNamed("light");
  registry.addExclusiveGroup(entries(label("Light:K", kx_modification::kResidues, "K")));
  registry.addExclusiveGroup(entries(label("Light:R", kx_modification::kResidues, "R")));
  CComponentExclusiveGroup* group = registry.component().exclusiveGroup();
  ASSERT_NE(group, nullptr);
  // The second call adds to the group already there, 1 + 1 = 2 members, and the labelled residues
  // are the union of both calls.
  EXPECT_EQ(group->members().size(), 2u);
  EXPECT_TRUE(group->labelsResidue('K'));
  EXPECT_TRUE(group->labelsResidue('R'));
  registry.beginComponentNamed("heavy");
  registry.addExclusiveGroup(entries(label("Heavy:K", kx_modification::kResidues, "K"),
                                     label("Heavy:R", kx_modification::kResidues, "R")));
  // Heavy labels K and R in one call, light did so in two. Silence shows that the comparison uses
  // the joined group.
  EXPECT_TRUE(messages.numbers().empty());
}

TEST(MethodGroups, TerminalLabelsRecordTheTerminusNotTheirResidues) {
  CComponentExclusiveGroup group;
  // Ownership passes through a raw pointer because unique_ptr has no downcast of its own. The new
  // owner takes the released entry at once.
  group.addModification(std::unique_ptr<CComponentExclusiveModification>(
      static_cast<CComponentExclusiveModification*>(
          label("Pyro", kx_modification::kResiduesNterm, "Q").release())));
  EXPECT_TRUE(group.labelsNTerminus());
  EXPECT_FALSE(group.labelsCTerminus());
  EXPECT_FALSE(group.labelsResidue('Q'));
}

TEST(MethodGroups, OpenExclusiveGroupJudgesItsOwnMembers) {
  RegistryMessages messages;
  TestRegistry registry;
  registry.beginComponentNamed("light");
  // Unmodified K beside a K label: overlap, but no name rule for unmodified.
  registry.addExclusiveGroup(
      entries(label("Light:K", kx_modification::kResidues, "K"),
              label("", kx_modification::kResidues, "K", CModEntry::kUnmodified)));
  ASSERT_EQ(messages.numbers(), std::vector<int>{479});
  EXPECT_EQ(messages.messages()[0].args,
            (std::vector<std::string>{"Light:K", "Unmodified residue or terminus"}));
  messages.clear();
  // A closed group no longer judges: a later component's K label meets only
  // the pair rule (exclusive-exclusive, regular: silent).
  registry.beginComponentNamed("heavy");
  registry.addExclusiveGroup(
      entries(label("Heavy:K", kx_modification::kResidues, "K"),
              label("", kx_modification::kResidues, "K", CModEntry::kUnmodified)));
  EXPECT_EQ(messages.numbers(), std::vector<int>{479});
}

TEST(MethodGroups, OpenVariableGroupChecksNamesOfItsMembers) {
  RegistryMessages messages;
  TestRegistry registry;
  registry.beginComponentNamed("light");
  registry.addVariableGroup(
      entries(makeEntry(S::kComponentVariable, "Oxidation (M)", makeDefinition(0, "M")),
              makeEntry(S::kComponentVariable, "Oxidation (M)", makeDefinition(0, "M"))));
  // A clash is reported but refuses nothing: both entries of the same name stay in the group.
  EXPECT_EQ(messages.numbers(), std::vector<int>{326});
  EXPECT_EQ(registry.component().variableGroup()->members().size(), 2u);
}

}  // namespace
}  // namespace korvex::test
