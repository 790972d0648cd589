// Unimod objects built from a quantitation method's definitions, and the
// isotope substitutions of a component.
#include <gtest/gtest.h>

#include <string>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/quantitation/kx_quant_component.h"
#include "kxparser/configfiles/quantitation/kx_quant_localdef.h"
#include "kxparser/configfiles/quantitation/kx_quant_unmodified.h"
#include "kxparser/configfiles/umod_xml_fixture.h"

namespace tessolin::testing_umod {
namespace {

// Each test starts with a configuration of four elements, H, C, 13C and O, against which the
// symbols in compositions are resolved. A symbol outside these four, such as 15N or 2H, is
// therefore a missing one.
class UmodFromQuantTest : public UmodXmlTest {
 protected:
  // Average masses lie 0.5 above the monoisotopic ones, so a sum that mixed up the two kinds would
  // show.
  void SetUp() override {
    // Round masses so that sums are exact to read.
    for (const char* xml : {"<umod:elem title='H' avge_mass='1.5' mono_mass='1'/>",
                            "<umod:elem title='C' avge_mass='12.5' mono_mass='12'/>",
                            "<umod:elem title='13C' avge_mass='13.5' mono_mass='13'/>",
                            "<umod:elem title='O' avge_mass='16.5' mono_mass='16'/>"}) {
      kx_umod_element element;
      ASSERT_TRUE(element.loadFromXml(&m_reader, parse(xml)));
      m_unimod.appendElement(element);
    }
  }

  // The load is checked with EXPECT because a GoogleTest ASSERT returns without a value and cannot
  // stand in a function that returns one.
  kx_quant_localdef localDefinition(const std::string& xml) {
    kx_quant_localdef definition;
    EXPECT_TRUE(definition.loadFromXml(&m_reader, parse(xml)));
    return definition;
  }
  // The argument is the XML of the isotope elements; an empty string gives a component without
  // substitutions.
  kx_quant_component component(const std::string& isotopes) {
    kx_quant_component result;
    EXPECT_TRUE(result.loadFromXml(&m_reader,
                                   parse("<component name='heavy'>" + isotopes + "</component>")));
    return result;
  }

  kx_umod_configfile m_unimod;
};

// Compositions stand in four places here: neutral losses, a peptide neutral loss, the delta and
// Ignore. The delta swaps six C for six 13C and adds three H. C occurs in the delta and the
// peptide neutral loss but not in Ignore, which the substitution test relies on.
constexpr const char* kHeavy =
    "<local_definition title='Heavy'>"
    "<specificity site='K' position='Anywhere'>"
    "<NeutralLoss flag='true'><element symbol='H' number='2'/><element symbol='O'/></NeutralLoss>"
    "<NeutralLoss><element symbol='O'/></NeutralLoss>"
    "<PepNeutralLoss required='yes'><element symbol='C'/></PepNeutralLoss>"
    "</specificity>"
    "<specificity position='Any N-term'/>"
    "<delta><element symbol='C' number='-6'/><element symbol='13C' number='6'/>"
    "<element symbol='H' number='3'/></delta>"
    "<Ignore><element symbol='O' number='2'/></Ignore>"
    "</local_definition>";

TEST_F(UmodFromQuantTest, LocalDefinitionGivesTitlesSpecificitiesDeltaAndIgnore) {
  kx_umod_modification modification;
  std::string missing = "untouched";
  ASSERT_TRUE(
      modification.setFromQuantLocalDefinition(localDefinition(kHeavy), m_unimod, &missing));
  // The symbol output is written on failure only, so the starting text must survive a success.
  EXPECT_EQ(missing, "untouched");
  EXPECT_EQ(modification.getTitle(), "Heavy");
  EXPECT_EQ(modification.getFullName(), "Heavy");

  ASSERT_EQ(modification.getNumberOfSpecificities(), 2);
  const kx_umod_specificity& onK = *modification.getSpecificity(0);
  EXPECT_EQ(onK.getSite(), "K");
  EXPECT_EQ(onK.getPosition(), "Anywhere");
  EXPECT_TRUE(onK.hasSpecGroup());
  // The definition names no group, yet the specificity gets group 0 and counts it as set.
  EXPECT_EQ(onK.getSpecGroup(), 0);
  ASSERT_EQ(onK.getNumberOfNeutralLoss(), 2);
  EXPECT_DOUBLE_EQ(onK.getNeutralLoss(0)->getMonoMass(), 2 * 1 + 16);  // number absent: one atom
  EXPECT_TRUE(onK.getNeutralLoss(0)->hasFlag());
  EXPECT_TRUE(onK.getNeutralLoss(0)->getFlag());
  // An absent flag stays unset, distinct from a flag that was read.
  EXPECT_FALSE(onK.getNeutralLoss(1)->hasFlag());
  ASSERT_EQ(onK.getNumberOfPepNeutralLoss(), 1);
  // For a peptide neutral loss the flag comes from the required attribute, with 'yes' as true.
  EXPECT_TRUE(onK.getPepNeutralLoss(0)->getFlag());
  const kx_umod_specificity& nTerm = *modification.getSpecificity(1);
  EXPECT_EQ(nTerm.getSite(), "");
  EXPECT_EQ(nTerm.getPosition(), "Any N-term");

  // Negative numbers subtract.
  ASSERT_NE(modification.getDelta(), nullptr);
  // -72 + 78 + 3 gives 9.
  EXPECT_DOUBLE_EQ(modification.getDelta()->getMonoMass(), -6 * 12 + 6 * 13 + 3 * 1);
  // -75 + 81 + 4.5 gives 10.5.
  EXPECT_DOUBLE_EQ(modification.getDelta()->getAvgeMass(), -6 * 12.5 + 6 * 13.5 + 3 * 1.5);
  // The composition text stays empty even though the masses were summed from elements.
  EXPECT_EQ(modification.getDelta()->getComposition(), "");
  ASSERT_EQ(modification.getNumberOfIgnores(), 1);
  EXPECT_DOUBLE_EQ(modification.getIgnore(0)->getMonoMass(), 32);
}

// A missing delta is a null pointer, not a delta of zero mass, so callers must test it before use.
TEST_F(UmodFromQuantTest, LocalDefinitionWithoutDeltaHasNone) {
  kx_umod_modification modification;
  ASSERT_TRUE(modification.setFromQuantLocalDefinition(
      localDefinition("<local_definition title='Bare'><specificity site='C'/></local_definition>"),
      m_unimod));
  EXPECT_EQ(modification.getDelta(), nullptr);
}

// An unresolved symbol must fail the whole call wherever the composition stands: in the delta, in
// Ignore or in a neutral loss.
TEST_F(UmodFromQuantTest, UnknownElementSymbolAnswersFailureWithTheSymbol) {
  for (const char* xml :
       {"<local_definition title='X'><delta><element symbol='15N'/></delta></local_definition>",
        "<local_definition title='X'><Ignore><element symbol='15N'/></Ignore></local_definition>",
        "<local_definition title='X'><specificity site='K'><NeutralLoss><element symbol='15N'/>"
        "</NeutralLoss></specificity></local_definition>"}) {
    // Both objects are new on each pass, so a symbol reported for one definition cannot satisfy
    // the check for the next.
    kx_umod_modification modification;
    std::string missing;
    EXPECT_FALSE(modification.setFromQuantLocalDefinition(localDefinition(xml), m_unimod, &missing))
        << xml;
    EXPECT_EQ(missing, "15N") << xml;
  }
}

// Unlike a local definition without a delta, an unmodified record yields a delta object. It has no
// elements and weighs zero.
TEST_F(UmodFromQuantTest, UnmodifiedRecordGivesZeroDeltaMarkedSet) {
  kx_quant_unmodified record;
  ASSERT_TRUE(record.loadFromXml(&m_reader, parse("<unmodified site='K'>K</unmodified>")));
  kx_umod_modification modification;
  modification.setFromQuantUnmodified(record);
  EXPECT_EQ(modification.getTitle(), "unmodified");
  EXPECT_EQ(modification.getFullName(), "unmodified");
  ASSERT_EQ(modification.getNumberOfSpecificities(), 1);
  EXPECT_EQ(modification.getSpecificity(0)->getSite(), "K");
  ASSERT_NE(modification.getDelta(), nullptr);
  EXPECT_EQ(modification.getDelta()->getNumberOfElements(), 0);
  EXPECT_EQ(modification.getDelta()->getMonoMass(), 0);

  // Marked set: written back.
  const auto saved = target();
  // Zero masses are written rather than left out, the monoisotopic one with six decimals and the
  // average one with four.
  ASSERT_TRUE(modification.getDelta()->saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "mono_mass"), "0.000000");
  EXPECT_EQ(attribute(saved, "avge_mass"), "0.0000");
}

TEST_F(UmodFromQuantTest, SubstitutionUsesTheFirstNamingTheSymbolAndKeepsSetFlags) {
  kx_umod_modification modification;
  ASSERT_TRUE(modification.setFromQuantLocalDefinition(localDefinition(kHeavy), m_unimod));
  // Both substitutions name C. If the second won, C would weigh 16 and the delta would be -96 + 78
  // + 3 = -15 instead of 3.
  const kx_quant_component heavy = component(
      "<isotope><old>C</old><new>13C</new></isotope>"
      "<isotope><old>C</old><new>O</new></isotope>");
  ASSERT_TRUE(modification.applyIsotopeSubstitutions(m_unimod, heavy));
  // Every C now weighs as 13C: -6 x 13 + 6 x 13 + 3 x 1.
  EXPECT_DOUBLE_EQ(modification.getDelta()->getMonoMass(), 3);
  // Substitution reaches the losses inside specificities as well: the single C goes from 12 to 13.
  EXPECT_DOUBLE_EQ(modification.getSpecificity(0)->getPepNeutralLoss(0)->getMonoMass(), 13);
  // O is only a replacement here, never a replaced symbol, so two O still weigh 32.
  EXPECT_DOUBLE_EQ(modification.getIgnore(0)->getMonoMass(), 32);

  // An element reference read without a number keeps it unset.
  const auto saved = target();
  // The missing number counts as one atom in the mass, but substituting must not turn it into a
  // written attribute.
  ASSERT_TRUE(modification.getSpecificity(0)->getPepNeutralLoss(0)->saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(child(saved, "umod:element"), "number"), "<absent>");
}

// H occurs in the delta and in the first neutral loss, so the substitution does apply and has to
// look up 2H, which the configuration lacks.
TEST_F(UmodFromQuantTest, SubstitutionToAMissingElementChangesNothing) {
  kx_umod_modification modification;
  ASSERT_TRUE(modification.setFromQuantLocalDefinition(localDefinition(kHeavy), m_unimod));
  const double before = modification.getDelta()->getMonoMass();
  std::string missing;
  EXPECT_FALSE(modification.applyIsotopeSubstitutions(
      m_unimod, component("<isotope><old>H</old><new>2H</new></isotope>"), &missing));
  EXPECT_EQ(missing, "2H");
  EXPECT_DOUBLE_EQ(modification.getDelta()->getMonoMass(), before);

  // Without substitutions nothing is looked up at all.
  EXPECT_TRUE(modification.applyIsotopeSubstitutions(kx_umod_configfile(), component("")));
  // The configuration passed last was empty, so the unchanged 9 also shows that the masses were
  // not summed again from it.
  EXPECT_DOUBLE_EQ(modification.getDelta()->getMonoMass(), before);
}

}  // namespace
}  // namespace tessolin::testing_umod
