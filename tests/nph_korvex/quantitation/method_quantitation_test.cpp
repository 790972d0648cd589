// Applying a quantitation method: its method-level groups and components
// become entries, groups and components of the registry, announced to the
// conflict rules, with the checks on group modes, isotopes and exclusive
// groups. The methods are written into a scratch installation's
// quantitation.xml beside the method tests' small Unimod file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/quantitation/method.h"
#include "registry_harness.h"
#include "scratch_installation.h"
#include "support/test_data.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// A quantitation.xml of the given methods (method elements).
std::string quantitationFile(const std::string& methods) {
  // The methods are pasted in unescaped between the root element's tags, so the argument must be
  // well-formed method elements. The root declares the namespace and version that the schemas
  // installed by the fixture are for.
  return "<?xml version='1.0' encoding='UTF-8'?>\n"
         "<quantitation xmlns='http://www.korvex.org/xmlns/schema/quantitation_2' "
         "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
         "xsi:schemaLocation='http://www.korvex.org/xmlns/schema/quantitation_2 "
         "../html/xmlns/schema/quantitation_2/quantitation_2.xsd' "
         "majorVersion='2' minorVersion='4'>\n" +
         methods + "</quantitation>\n";
}

// One document serves all tests of the fixture, each picking a method by name. Heavy is the one
// expected to apply without a message; the others each provoke a certain list of them. Changing a
// modification here can change the numbers, the names and the observer counts expected below.
const std::string kMethods = R"(
  <method name="Heavy" constrain_search="true">
    <component name="light">
      <modifications mode="exclusive">
        <unmodified site="K" position="Anywhere"/>
        <unmodified site="R" position="Anywhere"/>
      </modifications>
    </component>
    <component name="heavy">
      <modifications mode="exclusive">
        <mod_file>Label:13C(6) (K)</mod_file>
        <mod_file>Label:13C(6) (R)</mod_file>
      </modifications>
    </component>
  </method>
  <method name="Modes">
    <modifications mode="exclusive"><mod_file>Oxidation (M)</mod_file></modifications>
    <modifications mode="Variable"><mod_file>Oxidation (M)</mod_file></modifications>
    <component name="a">
      <modifications mode="fixed"><mod_file>Dimethyl (K)</mod_file></modifications>
    </component>
  </method>
  <method name="Isotopes">
    <component name="a">
      <modifications mode="exclusive"><mod_file>Dimethyl (K)</mod_file></modifications>
    </component>
    <component name="b">
      <modifications mode="exclusive"><mod_file>Label:13C(6) (K)</mod_file></modifications>
      <isotope><old>C</old><new>13C</new></isotope>
    </component>
  </method>
  <method name="Half">
    <component name="a">
      <modifications mode="exclusive"><mod_file>Dimethyl (K)</mod_file></modifications>
    </component>
    <component name="b"/>
  </method>
  <method name="One">
    <component name="a">
      <modifications mode="exclusive"><mod_file>Dimethyl (K)</mod_file></modifications>
    </component>
  </method>
  <method name="Aliased">
    <modifications mode="variable"><mod_file>Carboxymethyl (C)</mod_file></modifications>
  </method>
  <method name="Refusals" constrain_search="true">
    <modifications mode="variable"><mod_file>Oxidation (M)</mod_file></modifications>
    <modifications mode="variable"><mod_file>Phospho (Y)</mod_file></modifications>
    <modifications mode="fixed">
      <mod_file>Phospho (ST)</mod_file>
      <mod_file>Acetyl (N-term)</mod_file>
    </modifications>
    <component name="a">
      <modifications mode="exclusive">
        <mod_file>Amidated (C-term)</mod_file>
        <mod_file>Label:13C(6) (K)</mod_file>
      </modifications>
      <modifications mode="variable"><mod_file>Carbamidomethyl (C)</mod_file></modifications>
      <modifications mode="variable"><mod_file>Methyl (C-term)</mod_file></modifications>
    </component>
  </method>
)";

// Gives each test a scratch installation holding the methods above and a registry whose Unimod
// file is already loaded. The installation is declared before the registry, so it exists when the
// registry is built and outlives it.
class MethodQuantitationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Schemas and document must be in place before a test sets a method, as that is when the
    // document is read.
    test::installQuantitationSchemas(m_scratch.root);
    test::writeFile(m_scratch.root / "config/quantitation.xml", quantitationFile(kMethods));
    // Quantitation methods are kept for the whole process. Without this, a test could see those
    // read from an earlier test's installation.
    test::forgetQuantitationMethods();
    m_method.loadUnimod();
    // Drops whatever loading reported, so that the expected lists hold only what setting the
    // method says.
    m_messages.clear();
  }
  void TearDown() override { test::forgetQuantitationMethods(); }

  std::vector<std::string> names(const std::vector<std::unique_ptr<CModEntry>>& entries) const {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry->name());
    return result;
  }
  // A null group gives an empty list, so a test can compare a component's group without first
  // checking that it exists. Where the difference matters, the pointer itself is tested.
  template <typename Group>
  std::vector<std::string> members(const Group* group) const {
    std::vector<std::string> result;
    if (group == nullptr) return result;
    for (const auto& entry : group->members()) result.push_back(entry->name());
    return result;
  }

  test::ScratchInstallation m_scratch;
  test::RegistryMessages m_messages;
  CMethod m_method{nullptr};
};

TEST_F(MethodQuantitationTest, ComponentsGetTheirExclusiveLabels) {
  m_method.setQuantitationMethod("heavy", false);  // the name in any case
  EXPECT_TRUE(m_messages.numbers().empty());
  ASSERT_NE(m_method.quantitationMethod(), nullptr);
  EXPECT_TRUE(m_method.isConstrainSearch());
  // The components keep the order of the document, which lets the test take light as the first and
  // heavy as the second.
  ASSERT_EQ(m_method.components().size(), 2u);
  const CComponent& light = *m_method.components()[0];
  const CComponent& heavy = *m_method.components()[1];
  EXPECT_EQ(light.name(), "light");
  EXPECT_FALSE(light.hasIsotopes());
  ASSERT_NE(light.exclusiveGroup(), nullptr);
  ASSERT_EQ(light.exclusiveGroup()->members().size(), 2u);
  for (const auto& unmodified : light.exclusiveGroup()->members()) {
    EXPECT_TRUE(unmodified->isUnmodified());
    // An unmodified entry has no name, so it is told apart by its kind. It still counts as a label
    // of its residue, which is why light and heavy agree on K and R and no 523 follows.
    EXPECT_EQ(unmodified->name(), "");
  }
  EXPECT_TRUE(light.exclusiveGroup()->labelsResidue('K'));
  EXPECT_TRUE(light.exclusiveGroup()->labelsResidue('R'));
  EXPECT_EQ(members(heavy.exclusiveGroup()),
            (std::vector<std::string>{"Label:13C(6) (K)", "Label:13C(6) (R)"}));
  EXPECT_EQ(heavy.variableGroup(), nullptr);
  // Components, groups and the four labels are all registered.
  EXPECT_EQ(m_method.observers().size(), 2u + 2u + 4u);
}

// One message is expected per number, and the two lists run in parallel. An empty string in the
// second stands for a message without arguments or one whose first argument is empty.
struct MessageCase {
  const char* method;
  std::vector<int> numbers;
  std::vector<std::string> firstArguments;
};

class MethodQuantitationMessages : public MethodQuantitationTest,
                                   public ::testing::WithParamInterface<MessageCase> {};

// Comparing the first arguments as well as the numbers shows which element raised a repeated
// message. In Modes the two 517 are told apart only by the refused mode, first exclusive, then
// Variable with its capital.
TEST_P(MethodQuantitationMessages, AreReportedInOrder) {
  const MessageCase& c = GetParam();
  m_method.setQuantitationMethod(c.method, false);
  EXPECT_EQ(m_messages.numbers(), c.numbers);
  std::vector<std::string> arguments;
  for (const auto& message : m_messages.messages()) {
    arguments.push_back(message.args.empty() ? "" : message.args.front());
  }
  EXPECT_EQ(arguments, c.firstArguments);
}

// In these cases 474 comes where just one component has an exclusive group: One has a single
// component, Half has a second one without modifications. The method's name becomes part of the
// test's name, so a new case needs a unique one made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Methods, MethodQuantitationMessages,
    ::testing::Values(
        // Modes are compared exactly, per level.
        MessageCase{"Modes", {517, 517, 486}, {"exclusive", "Variable", "fixed"}},
        // Once per exclusive group while a component has isotopes.
        MessageCase{"Isotopes", {488, 488}, {"Isotopes", "Isotopes"}},
        MessageCase{"Half", {474, 490}, {"Half", ""}},
        MessageCase{"One", {474}, {"One"}},
        // A method's mod_file text is the Unimod name itself: no aliases.
        MessageCase{"Aliased", {135}, {"Carboxymethyl (C)"}},
        MessageCase{"Unknown", {473}, {"Unknown"}}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.method; });

TEST_F(MethodQuantitationTest, AliasesAreNotUsedForTheMethodsModFiles) {
  test::writeFile(m_scratch.root / "config/mod_aliases", "Carboxymethyl (C)=Carbamidomethyl (C)\n");
  // A new registry is needed because the fixture's own one loaded its aliases in SetUp, before
  // this file was written. The recorder catches the messages of both.
  CMethod method(nullptr);
  method.loadUnimod();
  method.setQuantitationMethod("Aliased", false);
  // The alias would lead to a modification the Unimod file has, so a lookup through it would have
  // passed without a message.
  EXPECT_EQ(m_messages.numbers(), std::vector<int>{135});
  EXPECT_TRUE(method.variableEntries().empty());
}

TEST_F(MethodQuantitationTest, RefusedEntriesAndSecondGroupsLeaveNoTrace) {
  // The method sets constrain_search, which makes its exclusive labels subject to the check for
  // fixed modifications. That is why Amidated (C-term) is refused here.
  m_method.setQuantitationMethod("Refusals", false);
  // 516: a second method variable group, whose entry still joins; 480: a
  // fixed label with two losses; 481: with constrain_search an exclusive
  // label meets the fixed check.
  EXPECT_EQ(m_messages.numbers(), (std::vector<int>{516, 480, 481, 474}));
  EXPECT_EQ(names(m_method.variableEntries()),
            (std::vector<std::string>{"Oxidation (M)", "Phospho (Y)"}));
  // Phospho (ST) was refused by 480, yet the next entry of the same group is still filed. A
  // refusal ends the entry, not the group.
  EXPECT_EQ(names(m_method.fixedEntries()), std::vector<std::string>{"Acetyl (N-term)"});
  ASSERT_NE(m_method.methodVariableGroup(), nullptr);
  ASSERT_EQ(m_method.components().size(), 1u);
  const CComponent& component = *m_method.components()[0];
  // The refused label is missing from the group as well as from the registry, and the label after
  // it took its place as the only member.
  EXPECT_EQ(members(component.exclusiveGroup()), std::vector<std::string>{"Label:13C(6) (K)"});
  // Two variable groups of one component share one group object.
  EXPECT_EQ(members(component.variableGroup()),
            (std::vector<std::string>{"Carbamidomethyl (C)", "Methyl (C-term)"}));
  // Registered: 2 method groups, 3 method entries, the component, its
  // exclusive group and label, its variable group twice and two entries.
  EXPECT_EQ(m_method.observers().size(), 2u + 3u + 1u + 2u + 2u + 2u);
}

TEST_F(MethodQuantitationTest, UnreadableFileNamesBothFiles) {
  test::writeFile(m_scratch.root / "config/quantitation.xml", "not xml");
  // SetUp's file was replaced after the methods were last forgotten. Forgetting them again makes
  // sure that the broken text is what gets read.
  test::forgetQuantitationMethods();
  m_method.setQuantitationMethod("Heavy", false);
  ASSERT_EQ(m_messages.numbers(), std::vector<int>{472});
  const std::vector<std::string>& args = m_messages.messages()[0].args;
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0], "../config/quantitation.xml");
  EXPECT_EQ(args[1], "../html/xmlns/schema/quantitation_1/quantitation_1.xsd");
  // Why: where the file fails, and how.
  EXPECT_NE(args[2].find("config/quantitation.xml: line 1"), std::string::npos) << args[2];
  // After a failed read no method is set, so callers have to expect null here even though a name
  // was requested.
  EXPECT_EQ(m_method.quantitationMethod(), nullptr);
}

}  // namespace
}  // namespace korvex
