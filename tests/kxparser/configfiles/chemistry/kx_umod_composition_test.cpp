/*
 * These tests load Unimod items that carry masses or element references, and cross-references,
 * from short XML fragments, then save them and compare the result attribute by attribute. The
 * fixture supplies the reader, the writer, a target element to save into and the error list of the
 * reader. Most cases concern numbers: how masses are rounded on saving, which values are refused
 * on loading, and how masses are added up from element references. What was missing in the input
 * must be missing in the output too.
 */
#include "kxparser/configfiles/chemistry/kx_umod_composition.h"

#include <gtest/gtest.h>

#include <map>

#include "kxparser/configfiles/chemistry/kx_umod_aminoacid.h"
#include "kxparser/configfiles/chemistry/kx_umod_element.h"
#include "kxparser/configfiles/chemistry/kx_umod_modbrick.h"
#include "kxparser/configfiles/chemistry/kx_umod_xref.h"
#include "kxparser/configfiles/umod_xml_fixture.h"

namespace tessolin::testing_umod {
namespace {

// Average masses are written with four decimals and monoisotopic ones with six, whatever the input
// had: 18.01528 becomes 18.0153 and 18 becomes 18.000000.
TEST_F(UmodXmlTest, CompositionWritesFourAndSixDecimals) {
  kx_umod_composition delta;
  ASSERT_TRUE(delta.loadFromXml(
      &m_reader, parse("<umod:delta composition='H(2) O' avge_mass='18.01528' mono_mass='18'>"
                       "<umod:element symbol='H' number='2'/><umod:element symbol='O'/>"
                       "</umod:delta>")));
  ASSERT_EQ(delta.getNumberOfElements(), 2);
  EXPECT_EQ(delta.getElement(0)->getNumber(), 2);
  // A missing number is kept as missing. It is not turned into 1, and the saved element has no
  // number attribute either.
  EXPECT_FALSE(delta.getElement(1)->hasNumber());

  const auto saved = target();
  ASSERT_TRUE(delta.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "composition"), "H(2) O");
  EXPECT_EQ(attribute(saved, "avge_mass"), "18.0153");
  EXPECT_EQ(attribute(saved, "mono_mass"), "18.000000");
  EXPECT_EQ(childNames(saved), (std::vector<std::string>{"umod:element", "umod:element"}));
  EXPECT_EQ(attribute(child(saved, "umod:element", 1), "symbol"), "O");
  EXPECT_FALSE(has(child(saved, "umod:element", 1), "number"));
}

// An absent mass differs from a mass of zero: the saved element gets no attribute at all, not one
// such as 0.0000.
TEST_F(UmodXmlTest, CompositionWithoutAttributesWritesNone) {
  kx_umod_composition empty;
  ASSERT_TRUE(empty.loadFromXml(&m_reader, parse("<umod:delta/>")));
  const auto saved = target();
  ASSERT_TRUE(empty.saveToXml(&m_writer, saved));
  EXPECT_TRUE(m_writer.getAttributeNames(saved).empty());
}

struct BadNumberCase {
  const char* xml;
  // Part of the expected message text, so that the user can see which attribute was wrong.
  const char* field;
};

class CompositionBadNumberTest : public UmodXmlTest,
                                 public ::testing::WithParamInterface<BadNumberCase> {};

// The load must return false and also leave a message, 0x805, that names the field.
TEST_P(CompositionBadNumberTest, FailsWithWrongFormat) {
  kx_umod_composition delta;
  EXPECT_FALSE(delta.loadFromXml(&m_reader, parse(GetParam().xml)));
  EXPECT_EQ(m_readErrs.lastNumber(), 0x805);
  EXPECT_NE(m_readErrs.lastText().find(GetParam().field), std::string::npos);
  // In the case with number='two' the element itself is what fails, and it must not be left behind
  // in the list.
  EXPECT_EQ(delta.getNumberOfElements(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CompositionBadNumberTest,
    ::testing::Values(BadNumberCase{"<umod:delta avge_mass='heavy'/>", "avge_mass"},
                      BadNumberCase{"<umod:delta mono_mass='?'/>", "mono_mass"},
                      BadNumberCase{"<umod:delta><umod:element symbol='C' number='two'/>"
                                    "</umod:delta>",
                                    "number"}));

// H counts -2 times and O once: mono is -2 * 1.0 + 16.0 = 14 and average is -2 * 1.5 + 16.5 =
// 13.5. The values of 1 that were loaded are replaced, not added to.
TEST_F(UmodXmlTest, MassesAreSumsOverElementReferences) {
  kx_umod_composition delta;
  ASSERT_TRUE(delta.loadFromXml(
      &m_reader, parse("<umod:delta avge_mass='1' mono_mass='1'><umod:element symbol='H' "
                       "number='-2'/><umod:element symbol='O' number='1'/>"
                       "<umod:element symbol='Xx' number='5'/></umod:delta>")));
  const std::map<std::string, std::pair<double, double>> masses{{"H", {1.0, 1.5}},
                                                                {"O", {16.0, 16.5}}};
  delta.recalculateMasses([&](const std::string& symbol, double& mono, double& avge) {
    auto it = masses.find(symbol);
    // False tells the caller that the symbol is unknown. Xx with number 5 then adds nothing to
    // either sum, and the others are still counted.
    if (it == masses.end()) return false;
    mono = it->second.first;
    avge = it->second.second;
    return true;
  });
  EXPECT_DOUBLE_EQ(delta.getMonoMass(), 14.0);
  EXPECT_DOUBLE_EQ(delta.getAvgeMass(), 13.5);
}

// Masses no chemistry reaches, in every kind of item that has one (a
// modification's or a linker's delta, an amino acid, a brick, an element),
// are refused naming the attribute, the value and the line of the file.
TEST_F(UmodXmlTest, MassesNoChemistryReachesAreRefusedWhereTheyStand) {
  // Makes a new object for each call, so a value from an earlier case cannot influence the next
  // one. Any kind other than the first three is taken as an element.
  const auto loads = [this](const std::string& kind, const kx_XMLElement& element) {
    if (kind == "delta") return kx_umod_composition().loadFromXml(&m_reader, element);
    if (kind == "aa") return kx_umod_aminoacid().loadFromXml(&m_reader, element);
    if (kind == "brick") return kx_umod_modbrick().loadFromXml(&m_reader, element);
    return kx_umod_element().loadFromXml(&m_reader, element);
  };
  // The messages name this file as the source of the parsed fragment.
  const std::string file = (m_dir / "element.xml").string();
  // NaN needs its own case because a check of the form value > limit is false for it. The value
  // -2e5 is an ordinary finite number beyond the limit, and its sign shows that the limit holds on
  // both sides.
  for (const char* value : {"NaN", "INF", "-inf", "1e308", "-2e5"}) {
    for (const std::string kind : {"delta", "aa", "brick", "elem"}) {
      for (const char* name : {"mono_mass", "avge_mass"}) {
        SCOPED_TRACE(kind + " " + name + "=" + value);
        // Without this, a case that left no message would pass on the message of the case before.
        m_readErrs.clear();
        const std::string xml =
            "<umod:" + kind + " title='X' " + name + "='" + value + "'/>";
        EXPECT_FALSE(loads(kind, parse(xml)));
        EXPECT_EQ(m_readErrs.lastNumber(), 0x805);
        // The value is quoted as the file has it, not as a converted number.
        EXPECT_EQ(m_readErrs.lastText(), std::string("Field '") + name +
                                             "' contains data in wrong format: " + value +
                                             " in " + file + " line 1");
      }
    }
  }
  m_readErrs.clear();
  // Just under 100000 in size is still accepted with either sign, so together with -2e5 this
  // places the limit between the two.
  EXPECT_TRUE(loads("delta", parse("<umod:delta mono_mass='-99999.5' avge_mass='99999.5'/>")));
}

TEST_F(UmodXmlTest, AminoAcidRoundTripsAndCopiesDeeply) {
  kx_umod_aminoacid aa;
  ASSERT_TRUE(
      aa.loadFromXml(&m_reader, parse("<umod:aa title='G' three_letter='Gly' full_name='Glycine' "
                                      "avge_mass='57.05132' mono_mass='57.021464'>"
                                      "<umod:element symbol='C' number='2'/></umod:aa>")));
  kx_umod_aminoacid copy(aa);
  // Changes the source after the copy was made. If the two shared their element list, the copy
  // would now count 2 instead of 1.
  aa.appendElement(kx_umod_elemref());
  EXPECT_EQ(copy.getNumberOfElements(), 1);

  const auto saved = target();
  ASSERT_TRUE(copy.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "three_letter"), "Gly");
  EXPECT_EQ(attribute(saved, "avge_mass"), "57.0513");
  EXPECT_EQ(attribute(saved, "mono_mass"), "57.021464");
  EXPECT_EQ(childNames(saved), std::vector<std::string>{"umod:element"});
}

// The three_letter attribute is accepted on loading but dropped, so it does not come back on
// saving. The average mass was not given and stays out as well.
TEST_F(UmodXmlTest, BrickHasNoThreeLetterCode) {
  kx_umod_modbrick brick;
  ASSERT_TRUE(brick.loadFromXml(
      &m_reader, parse("<umod:brick title='Hex' three_letter='Hxx' full_name='Hexose' "
                       "mono_mass='162.052824'/>")));
  const auto saved = target();
  ASSERT_TRUE(brick.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "title"), "Hex");
  EXPECT_FALSE(has(saved, "three_letter"));
  EXPECT_FALSE(has(saved, "avge_mass"));
}

// The text and source children were not in the input, so they must not appear as empty elements.
TEST_F(UmodXmlTest, XrefWritesOnlyChildrenThatWereRead) {
  kx_umod_xref xref;
  ASSERT_TRUE(xref.loadFromXml(
      &m_reader, parse("<umod:xref><umod:url>http://example.org/r</umod:url></umod:xref>")));
  const auto saved = target();
  ASSERT_TRUE(xref.saveToXml(&m_writer, saved));
  EXPECT_EQ(childNames(saved), std::vector<std::string>{"umod:url"});
  EXPECT_EQ(m_writer.getText(child(saved, "umod:url")), "http://example.org/r");
}

// The invalid text is reported when validateStructure tries to save the object. The result is then
// a message naming the schema type instead of a plain failure.
TEST_F(UmodXmlTest, ValidationNamesTheTypeWhenSavingFails) {
  kx_umod_composition delta;
  delta.setComposition("\xff\xfe");  // not UTF-8: the scratch document refuses it
  EXPECT_EQ(delta.validateStructure(nullptr),
            "Cannot create xml-element of the type umod:composition_t");
}

}  // namespace
}  // namespace tessolin::testing_umod
