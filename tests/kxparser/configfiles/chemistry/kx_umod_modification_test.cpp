/*
 * Exercises reading a modification element and its specificities from XML, writing them back, and
 * building names such as "T (ST)" from the title and the grouped sites. Tests pass small XML
 * strings through the fixture's shared reader, then either query the getters or save into a fresh
 * target element and inspect the children and attributes that arrive there. The boolean and naming
 * rules are driven by parameter tables, so a new case there is a new row. Read errors collect in
 * m_readErrs, which the load helper prints and the failure test checks by number.
 */
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"

#include <gtest/gtest.h>

#include "kxparser/configfiles/umod_xml_fixture.h"

namespace tessolin::testing_umod {
namespace {

using Names = std::vector<std::string>;

class ModificationTest : public UmodXmlTest {
 protected:
  // A failed read is only recorded as a test failure here, and the partly filled object is still
  // returned, so the calling test runs on. A test that expects the read to fail has to call
  // loadFromXml itself.
  kx_umod_modification load(const std::string& xml) {
    kx_umod_modification mod;
    EXPECT_TRUE(mod.loadFromXml(&m_reader, parse(xml))) << m_readErrs.lastText();
    return mod;
  }
};

TEST_F(ModificationTest, MissingTitleIsReadAsEmptyAndWrittenBack) {
  const kx_umod_modification mod = load("<umod:mod full_name='x'/>");
  EXPECT_EQ(mod.getTitle(), "");
  const auto saved = target();
  ASSERT_TRUE(mod.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "title"), "");
}

TEST_F(ModificationTest, TitleKeepsOnlySevenBitCharacters) {
  // The two escaped bytes are the UTF-8 form of one accented letter. Both lie above 0x7f, so both
  // are dropped and "Ox" joins "id". The second escape ends at the "i" because that is not a hex
  // digit; a letter from a to f there would be swallowed by it.
  EXPECT_EQ(load("<umod:mod title='Ox\xc3\xa9id'/>").getTitle(), "Oxid");
}

TEST_F(ModificationTest, WritesChildrenBeforeAttributesInDocumentOrder) {
  // The children are deliberately shuffled and the two alt_name elements kept apart, so the order
  // checked below can only come from the writer. The element umod:other is not one the class
  // knows: reading succeeds and it is gone after saving.
  const kx_umod_modification mod = load(
      "<umod:mod title='Phospho' approved='1' record_id='' username_of_poster='u'>"
      "<umod:misc_notes>n</umod:misc_notes><umod:xref><umod:text>t</umod:text></umod:xref>"
      "<umod:alt_name>a1</umod:alt_name><umod:Ignore mono_mass='1'/>"
      "<umod:delta mono_mass='79.966331'/><umod:specificity site='S' position='Anywhere'/>"
      "<umod:alt_name>a2</umod:alt_name><umod:other/></umod:mod>");
  EXPECT_EQ(mod.getAltNames(), (Names{"a1", "a2"}));
  const auto saved = target();
  ASSERT_TRUE(mod.saveToXml(&m_writer, saved));
  EXPECT_EQ(childNames(saved),
            (Names{"umod:specificity", "umod:delta", "umod:Ignore", "umod:alt_name",
                   "umod:alt_name", "umod:xref", "umod:misc_notes"}));
  // Booleans are normalised on the way through: "1" was read, "true" is written. An attribute that
  // was given but empty, like record_id, is left out just like full_name, which was never given.
  EXPECT_EQ(attribute(saved, "approved"), "true");
  EXPECT_EQ(attribute(saved, "username_of_poster"), "u");
  EXPECT_FALSE(has(saved, "record_id"));
  EXPECT_FALSE(has(saved, "full_name"));
}

struct BoolCase {
  const char* text;
  bool value;
};

class HiddenTest : public ModificationTest, public ::testing::WithParamInterface<BoolCase> {};

// Yes, true and 1 count as true whatever their case; other text, including "2", "on" and the empty
// string, reads as false without an error. Hiding a specificity also takes it off the short list,
// hence the negated second check.
TEST_P(HiddenTest, ReadsTheThreeWordsInAnyCase) {
  const kx_umod_modification mod =
      load(std::string("<umod:mod title='M'><umod:specificity hidden='") + GetParam().text +
           "'/></umod:mod>");
  ASSERT_EQ(mod.getNumberOfSpecificities(), 1);
  EXPECT_EQ(mod.getSpecificity(0)->isHidden(), GetParam().value);
  EXPECT_EQ(mod.getSpecificity(0)->getShowInShortList(), !GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, HiddenTest,
                         ::testing::Values(BoolCase{"YES", true}, BoolCase{"True", true},
                                           BoolCase{"1", true}, BoolCase{"no", false},
                                           BoolCase{"2", false}, BoolCase{"on", false},
                                           BoolCase{"", false}));

// Empty attributes are not treated alike: an empty description is written back, while an empty
// code or pairs_with is dropped. A flag appears only when it is true, so the first loss has none
// and the second has "true".
TEST_F(ModificationTest, NeutralLossWritesEmptyDescriptionButNoEmptyCode) {
  const kx_umod_modification mod = load(
      "<umod:mod title='P'><umod:specificity site='S' spec_group='3'>"
      "<umod:NeutralLoss code='' pairs_with='' description='' mono_mass='97.976896'/>"
      "<umod:NeutralLoss flag='true' code='p'/>"
      "<umod:PepNeutralLoss required='yes' mono_mass='1'/></umod:specificity></umod:mod>");
  const kx_umod_specificity* specificity = mod.getSpecificity(0);
  ASSERT_EQ(specificity->getNumberOfNeutralLoss(), 2);
  ASSERT_EQ(specificity->getNumberOfPepNeutralLoss(), 1);
  // For a peptide neutral loss the flag travels in the attribute "required", in both directions;
  // the saved element must not carry one called "flag".
  EXPECT_TRUE(specificity->getPepNeutralLoss(0)->getFlag());

  const auto saved = target();
  ASSERT_TRUE(specificity->saveToXml(&m_writer, saved));
  EXPECT_EQ(childNames(saved),
            (Names{"umod:NeutralLoss", "umod:NeutralLoss", "umod:PepNeutralLoss"}));
  const auto first = child(saved, "umod:NeutralLoss", 0);
  EXPECT_FALSE(has(first, "code"));
  EXPECT_FALSE(has(first, "pairs_with"));
  EXPECT_FALSE(has(first, "flag"));
  EXPECT_EQ(attribute(first, "description"), "");
  EXPECT_EQ(attribute(first, "mono_mass"), "97.976896");
  const auto second = child(saved, "umod:NeutralLoss", 1);
  EXPECT_EQ(attribute(second, "flag"), "true");
  EXPECT_EQ(attribute(second, "code"), "p");
  const auto pep = child(saved, "umod:PepNeutralLoss");
  EXPECT_EQ(attribute(pep, "required"), "true");
  EXPECT_FALSE(has(pep, "flag"));
  EXPECT_EQ(attribute(saved, "spec_group"), "3");
  EXPECT_FALSE(has(saved, "hidden"));
}

// The first specificity is valid and stays; the second has a group that is not a number, so it is
// thrown away and the whole read returns false. The object is then partly filled: one specificity,
// but an empty title although the element has one, so callers can't use it as a loaded
// modification.
TEST_F(ModificationTest, FailingChildMakesTheReadFailAndIsDiscarded) {
  kx_umod_modification mod;
  EXPECT_FALSE(mod.loadFromXml(&m_reader,
                               parse("<umod:mod title='Bad'><umod:specificity site='S'/>"
                                     "<umod:specificity site='T' spec_group='one'/></umod:mod>")));
  EXPECT_EQ(m_readErrs.lastNumber(), 0x805);
  EXPECT_EQ(mod.getNumberOfSpecificities(), 1);
  EXPECT_EQ(mod.getTitle(), "");
}

struct Spec {
  const char* site;
  const char* position;
  int group;  // -1: no spec_group attribute
  bool hidden = false;
  const char* classification = "";
};

// The member kinds is a bit mask, as the rows below show: 1 selects visible specificities, 2
// hidden ones and 4 amino acid substitutions. A hidden substitution answers to 4 and not to 2.
struct NamesCase {
  std::vector<Spec> specs;
  int kinds;
  Names expected;
};

// The title is fixed to T, which is why the expected names all start with "T (". Values are pasted
// in unescaped, so a quote, ampersand or angle bracket in a Spec would break the document.
std::string modXml(const std::vector<Spec>& specs) {
  std::string xml = "<umod:mod title='T'>";
  for (const Spec& s : specs) {
    xml += std::string("<umod:specificity site='") + s.site + "' position='" + s.position + "'" +
           (s.group >= 0 ? " spec_group='" + std::to_string(s.group) + "'" : "") +
           (s.hidden ? " hidden='1'" : "") + " classification='" + s.classification + "'/>";
  }
  return xml + "</umod:mod>";
}

class ModFileNamesTest : public ModificationTest,
                         public ::testing::WithParamInterface<NamesCase> {};

TEST_P(ModFileNamesTest, ListsTheWantedGroups) {
  const kx_umod_modification mod = load(modXml(GetParam().specs));
  // The leftover entry proves that the call replaces the list instead of appending to it, even
  // when nothing matches and the result is empty.
  Names names{"stale"};
  mod.getModFileNames(names, GetParam().kinds);
  EXPECT_EQ(names, GetParam().expected);
}

const Spec kHiddenM{"M", "Anywhere", 1, true};
const Spec kHiddenS{"S", "Anywhere", 1, true};
const Spec kT1{"T", "Anywhere", 1};
const Spec kSubstitution{"A", "Anywhere", 2, true, "AA substitution"};

// Sites that share a group and a position are merged and sorted, so T and S in group 1 give "T
// (ST)" while Y in group 2 gets its own name. Different positions, or a terminal site beside a
// residue, split a group. A terminal position is put before the residue, as in "N-term Q", and
// stands alone when the site is "-" or the terminus itself. An unknown position leaves the
// parentheses empty. "T (a)" precedes "T (B)", which plain byte order would reverse.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ModFileNamesTest,
    ::testing::Values(
        NamesCase{{kHiddenM}, 1, {}}, NamesCase{{kHiddenM}, 2, {"T (M)"}},
        NamesCase{{kHiddenS, kT1}, 1, {"T (T)"}}, NamesCase{{kHiddenS, kT1}, 255, {"T (ST)"}},
        NamesCase{{kHiddenS, kT1}, 0x7fffffff, {"T (ST)"}},
        NamesCase{{{"T", "Anywhere", 1}, {"S", "Anywhere", 1}, {"Y", "Anywhere", 2}},
                  1,
                  {"T (ST)", "T (Y)"}},
        NamesCase{{kSubstitution}, 2, {}}, NamesCase{{kSubstitution}, 4, {"T (A)"}},
        NamesCase{{{"N-term", "Any N-term", 1}, {"N-term", "Protein N-term", 1}},
                  1,
                  {"T (N-term)", "T (Protein N-term)"}},
        NamesCase{{{"Q", "Any N-term", -1}, {"-", "Protein C-term", 2}},
                  1,
                  {"T (N-term Q)", "T (Protein C-term)"}},
        NamesCase{{{"C-term", "Anywhere", 1}, {"K", "Anywhere", 1}}, 1, {"T (C-term)", "T (K)"}},
        NamesCase{{{"a", "Anywhere", 1}, {"B", "Anywhere", 2}}, 1, {"T (a)", "T (B)"}},
        NamesCase{{{"K", "Somewhere", 1}}, 1, {"T ()"}}));

// Three results must stay distinct: the group number, 0 for a name whose specificity has no group,
// and -1 for no such name. The match is on the whole name and case sensitive, so "T (S)" does not
// find the merged "T (ST)".
TEST_F(ModificationTest, SpecGroupByModFileName) {
  const kx_umod_modification mod =
      load(modXml({{"S", "Anywhere", 4}, {"T", "Anywhere", 4}, {"Y", "Anywhere", -1}}));
  EXPECT_EQ(mod.getSpecGroupByModFileName("T (ST)"), 4);
  EXPECT_EQ(mod.getSpecGroupByModFileName("T (Y)"), 0);
  EXPECT_EQ(mod.getSpecGroupByModFileName("T (S)"), -1);
  EXPECT_EQ(mod.getSpecGroupByModFileName("t (ST)"), -1);
}

TEST_F(ModificationTest, SuffixSplitsPrefixAndSites) {
  kx_umod_specificity s;
  s.setSite("Q");
  s.setPosition("Protein N-term");
  kx_umod_specificity t(s);
  t.setSite("E");
  // The list holds plain pointers, so t has to outlive the call. Entries merged into the suffix
  // are removed from the list, and the returned prefix keeps its trailing space so that the sites
  // can follow directly.
  kx_umod_modification::WorkList work{&t};
  EXPECT_EQ(kx_umod_modification::makeModFileSuffix(work, s),
            (std::pair<std::string, std::string>{"Protein N-term ", "EQ"}));
  EXPECT_TRUE(work.empty());
}

TEST_F(ModificationTest, SpecificityLookupAndUpdate) {
  kx_umod_modification mod = load(modXml({{"M", "Anywhere", 1}}));
  EXPECT_NE(mod.findSpecificityBySite("M"), nullptr);
  EXPECT_EQ(mod.findSpecificityBySite("m"), nullptr);
  kx_umod_specificity replacement;
  replacement.setSite("W");
  // With one specificity only index 0 is valid; 1 is the first index past the end. Both bad
  // indexes are refused with false.
  EXPECT_FALSE(mod.updateSpecificity(1, replacement));
  EXPECT_FALSE(mod.updateSpecificity(-1, replacement));
  EXPECT_TRUE(mod.updateSpecificity(0, replacement));
  EXPECT_EQ(mod.getSpecificity(0)->getSite(), "W");
}

TEST_F(ModificationTest, CopyIsDeepAndKeepsVisibilityFlags) {
  kx_umod_modification mod = load(
      "<umod:mod title='Ox'><umod:delta mono_mass='15.994915'/>"
      "<umod:specificity site='M'/></umod:mod>");
  mod.setPrivateByDefault(true);
  mod.getSpecificity(0)->setShowInLongList(false);
  // The original is changed only after the copy is taken, so a shared delta or specificity would
  // show up in the checks that follow.
  const kx_umod_modification copy(mod);
  mod.setDelta(nullptr);
  mod.getSpecificity(0)->setSite("W");
  ASSERT_NE(copy.getDelta(), nullptr);
  EXPECT_DOUBLE_EQ(copy.getDelta()->getMonoMass(), 15.994915);
  EXPECT_EQ(copy.getSpecificity(0)->getSite(), "M");
  EXPECT_FALSE(copy.getSpecificity(0)->getShowInLongList());
  EXPECT_TRUE(copy.isPrivateByDefault());

  kx_umod_modification other(copy);
  // Self-assignment must keep the delta: an assignment that released its own members before
  // copying would lose it.
  other = other;
  EXPECT_NE(other.getDelta(), nullptr);
  other.defaultValues();
  EXPECT_EQ(other.getDelta(), nullptr);
  EXPECT_EQ(other.getNumberOfSpecificities(), 0);
  EXPECT_FALSE(other.isPrivateByDefault());
  const auto saved = target();
  // After the reset not a single attribute is written, the title included.
  ASSERT_TRUE(other.saveToXml(&m_writer, saved));
  EXPECT_TRUE(m_writer.getAttributeNames(saved).empty());
}

}  // namespace
}  // namespace tessolin::testing_umod
