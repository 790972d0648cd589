/*
 * Loads umod:elem elements from XML text, checks the masses and names the object then holds, saves
 * it to a new element and checks the attributes that come out. A mass is checked in three linked
 * ways: as a number, as kept text, and as a set state that decides whether its attribute is
 * written at all. The setters are also called directly, with text they must turn down.
 */
#include "kxparser/configfiles/chemistry/kx_umod_element.h"

#include <gtest/gtest.h>

#include "kxparser/configfiles/umod_xml_fixture.h"

namespace tessolin::testing_umod {
namespace {

struct MassCase {
  const char* attribute;  // null: no attribute
  // For an unset mass the getters still answer 0 and "0.0", so only the set state tells it from a
  // real zero.
  double value;
  const char* keptText;
  bool set;
};

class ElementMassTest : public UmodXmlTest, public ::testing::WithParamInterface<MassCase> {};

// The text written back is the mass read: plain decimals as written, an
// exponent form as its value.
TEST_P(ElementMassTest, ReadsValueAndWritesTheMassRead) {
  const MassCase& c = GetParam();
  // Null is tested before the text is joined, since a null pointer must not reach std::string; the
  // element then has no avge_mass at all.
  const std::string mass =
      c.attribute != nullptr ? std::string(" avge_mass='") + c.attribute + "'" : "";
  kx_umod_element element;
  ASSERT_TRUE(element.loadFromXml(&m_reader, parse("<umod:elem title='H'" + mass + "/>")));
  // This holds for "carbon" too: a mass that is no number leaves the field unset without failing
  // the load or reporting an error.
  EXPECT_TRUE(m_readErrs.isOk());
  EXPECT_DOUBLE_EQ(element.getAvgeMass(), c.value);
  EXPECT_EQ(element.getAvgeMassText(), c.keptText);
  EXPECT_EQ(element.hasAvgeMass(), c.set);

  const auto saved = target();
  ASSERT_TRUE(element.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "avge_mass"), c.set ? c.keptText : "<absent>");
  EXPECT_EQ(attribute(saved, "mono_mass"), "<absent>");
}

// Number and text must agree after reading: "12.011abc" keeps its leading number 12.011 in both,
// and "0.1599491463e2" becomes 15.99491463 in both.
INSTANTIATE_TEST_SUITE_P(Masses, ElementMassTest,
                         ::testing::Values(MassCase{"1.00794", 1.00794, "1.00794", true},
                                           MassCase{"-12.5", -12.5, "-12.5", true},
                                           MassCase{"12.011abc", 12.011, "12.011", true},
                                           MassCase{"1.5e3", 1500, "1500", true},
                                           MassCase{"1.5e1", 15, "15", true},
                                           MassCase{"0.1599491463e2", 15.99491463,
                                                    "15.99491463", true},
                                           MassCase{" 12.0107", 12.0107, "12.0107", true},
                                           MassCase{"carbon", 0, "0.0", false},
                                           MassCase{nullptr, 0, "0.0", false}));

TEST_F(UmodXmlTest, ElementSetterRejectsTextThatIsNoNumber) {
  kx_umod_element element;
  ASSERT_TRUE(element.setMonoMass("15.9949146", nullptr));
  EXPECT_FALSE(element.setMonoMass("oxygen", &m_writeErrs));
  EXPECT_EQ(m_writeErrs.lastNumber(), 0x805);
  EXPECT_NE(m_writeErrs.lastText().find("mono_mass"), std::string::npos);
  EXPECT_FALSE(element.setAvgeMass("x", nullptr));
  // The refused "oxygen" must leave both forms of the earlier mass as they were.
  EXPECT_DOUBLE_EQ(element.getMonoMass(), 15.9949146);
  EXPECT_EQ(element.getMonoMassText(), "15.9949146");
  EXPECT_FALSE(element.hasAvgeMass());
}

TEST_F(UmodXmlTest, ElementRoundTripsTitleAndNames) {
  kx_umod_element element;
  ASSERT_TRUE(element.loadFromXml(
      &m_reader, parse("<umod:elem title='C' full_name='Carbon' avge_mass='12.0107' "
                       "mono_mass='12'/>")));
  // Saving from the copy checks copying and writing together: a field lost in either would show
  // below.
  const kx_umod_element copy(element);
  const auto saved = target();
  ASSERT_TRUE(copy.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "title"), "C");
  EXPECT_EQ(attribute(saved, "full_name"), "Carbon");
  EXPECT_EQ(attribute(saved, "avge_mass"), "12.0107");
  EXPECT_EQ(attribute(saved, "mono_mass"), "12");
  EXPECT_EQ(copy.getSchemaTypeName(), "umod:elem_t");
}

}  // namespace
}  // namespace tessolin::testing_umod
