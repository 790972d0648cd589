/*
 * Loads modification_group elements and checks the whole tree below them: mod files, unmodified
 * entries, and local definitions with their specificities, compositions and neutral losses. One
 * large sample is read in one test and written from a copy in another, while smaller inputs cover
 * booleans, a bad number and repeated loading. Two further tests leave the reader aside: one
 * checks an empty composition against a schema built in memory, the other pins the schema type
 * names.
 */
#include "kxparser/configfiles/quantitation/kx_quant_modgroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/configfiles/umod_xml_fixture.h"
#include "xml_utils/kx_xmlschema.h"

namespace tessolin::testing_umod {
namespace {

using QuantXmlTest = UmodXmlTest;

// Unset attributes must be left out rather than written empty, so name is the only one expected,
// and no child elements appear.
TEST_F(QuantXmlTest, EmptyGroupWritesOnlyItsSetAttributes) {
  kx_quant_modgroup group;
  ASSERT_TRUE(group.loadFromXml(&m_reader, parse("<modification_group name='SILAC'/>")));
  EXPECT_EQ(group.getNumberOfModFiles(), 0);
  EXPECT_EQ(group.getNumberOfUnmodified(), 0);
  EXPECT_EQ(group.getNumberOfLocalDefinitions(), 0);
  EXPECT_FALSE(group.hasMode());

  const auto saved = target();
  ASSERT_TRUE(group.saveToXml(&m_writer, saved));
  EXPECT_EQ(m_writer.getAttributeNames(saved), std::vector<std::string>{"name"});
  EXPECT_EQ(attribute(saved, "name"), "SILAC");
  EXPECT_TRUE(childNames(saved).empty());
}

// present is what hasRequired returns and value what isRequired returns. They differ for an
// attribute that is given but false. "<absent>" is the text the fixture's attribute helper yields
// when the attribute was not written.
struct RequiredCase {
  const char* attributes;
  bool present;
  bool value;
  const char* written;
};

class QuantRequiredTest : public QuantXmlTest,
                          public ::testing::WithParamInterface<RequiredCase> {};

// Whatever spelling was read, the output is normalised to "true" or "false", so 'YES' comes back
// as "true". An unknown word such as 'maybe' does not fail the load: it counts as present and
// false, and is written as "false".
TEST_P(QuantRequiredTest, ReadsAndWritesTheBoolean) {
  const RequiredCase& c = GetParam();
  kx_quant_modgroup group;
  ASSERT_TRUE(group.loadFromXml(&m_reader,
                                parse(std::string("<modification_group ") + c.attributes + "/>")));
  EXPECT_EQ(group.hasRequired(), c.present);
  EXPECT_EQ(group.isRequired(), c.value);
  const auto saved = target();
  ASSERT_TRUE(group.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "required"), c.written);
}

INSTANTIATE_TEST_SUITE_P(Values, QuantRequiredTest,
                         ::testing::Values(RequiredCase{"required='YES'", true, true, "true"},
                                           RequiredCase{"required='True'", true, true, "true"},
                                           RequiredCase{"required='1'", true, true, "true"},
                                           RequiredCase{"required='no'", true, false, "false"},
                                           RequiredCase{"required='0'", true, false, "false"},
                                           RequiredCase{"required='maybe'", true, false, "false"},
                                           RequiredCase{"", false, false, "<absent>"}));

// The parts are deliberately out of the order in which they are written: mod_file and unmodified
// alternate, the local definition comes first, and inside it Ignore precedes specificity. The
// definition also has a second delta, and some elements lack a number, so that dropping and
// defaulting can be seen. Changing this text affects the reading, writing and reloading tests
// alike.
constexpr const char* kFullGroup =
    "<modification_group name='g' mode='exclusive' required='true'>"
    "<local_definition title='Heavy'>"
    "<Ignore><element symbol='N'/></Ignore>"
    "<delta><element symbol='C' number='-6'/><element symbol='13C' number='6'/></delta>"
    "<specificity site='K' position='Anywhere'>"
    "<PepNeutralLoss required='yes'><element symbol='H' number='2'/></PepNeutralLoss>"
    "<NeutralLoss flag='true'><element symbol='H' number='2'/><element symbol='O'/>"
    "</NeutralLoss></specificity>"
    "<delta><element symbol='X' number='9'/></delta>"
    "</local_definition>"
    "<unmodified position='Protein N-term'>K</unmodified>"
    "<mod_file>Label:13C(6) (K)</mod_file>"
    "<unmodified site='R'>R</unmodified>"
    "<mod_file>Label:13C(6) (R)</mod_file>"
    "</modification_group>";

TEST_F(QuantXmlTest, FullGroupReadsEveryPart) {
  kx_quant_modgroup group;
  ASSERT_TRUE(group.loadFromXml(&m_reader, parse(kFullGroup))) << m_readErrs.lastText();
  EXPECT_EQ(group.getName(), "g");
  EXPECT_EQ(group.getMode(), "exclusive");
  ASSERT_EQ(group.getNumberOfModFiles(), 2);
  EXPECT_EQ(group.getModFile(1), "Label:13C(6) (R)");
  // There are two files, so index 2 is one past the end; it yields an empty string instead of
  // failing.
  EXPECT_EQ(group.getModFile(2), "");

  ASSERT_EQ(group.getNumberOfUnmodified(), 2);
  const kx_quant_unmodified* first = group.getUnmodifiedByNumber(0);
  EXPECT_EQ(first->getText(), "K");
  // The first entry gives only a position and the second only a site, which shows that the two
  // attributes are tracked separately.
  EXPECT_FALSE(first->hasSite());
  EXPECT_EQ(first->getPosition(), "Protein N-term");
  EXPECT_EQ(group.getUnmodifiedByNumber(1)->getSite(), "R");

  ASSERT_EQ(group.getNumberOfLocalDefinitions(), 1);
  const kx_quant_localdef* local = group.getLocalDefinitionByNumber(0);
  EXPECT_EQ(local->getTitle(), "Heavy");
  ASSERT_TRUE(local->hasDelta());
  ASSERT_EQ(local->getDelta()->getNumberOfElements(), 2);  // the first delta only
  // Counts may be negative, as a delta can take atoms away; here six C are replaced by six 13C.
  EXPECT_EQ(local->getDelta()->getElement(0)->getNumber(), -6);
  ASSERT_EQ(local->getNumberOfIgnored(), 1);
  EXPECT_EQ(local->getIgnored(0)->getElement(0)->getSymbol(), "N");
  // A missing number still counts as one atom, but hasNumber stays false so that saving can leave
  // the attribute out.
  EXPECT_FALSE(local->getIgnored(0)->getElement(0)->hasNumber());
  EXPECT_EQ(local->getIgnored(0)->getElement(0)->getNumber(), 1);

  ASSERT_EQ(local->getNumberOfSpecificities(), 1);
  const kx_quant_specificity* site = local->getSpecificity(0);
  EXPECT_EQ(site->getSite(), "K");
  EXPECT_EQ(site->getPosition(), "Anywhere");
  ASSERT_EQ(site->getNumberOfNeutralLosses(), 1);
  EXPECT_TRUE(site->getNeutralLoss(0)->getFlag());
  EXPECT_EQ(site->getNeutralLoss(0)->getNumberOfElements(), 2);
  ASSERT_EQ(site->getNumberOfPepNeutralLosses(), 1);
  EXPECT_TRUE(site->getPepNeutralLoss(0)->isRequired());
}

TEST_F(QuantXmlTest, FullGroupWritesInClassOrder) {
  kx_quant_modgroup read;
  ASSERT_TRUE(read.loadFromXml(&m_reader, parse(kFullGroup)));
  const kx_quant_modgroup group(read);  // the copy must stand on its own
  // Overwriting the source with an empty group would empty the copy as well if the two shared any
  // child objects.
  read = kx_quant_modgroup();

  const auto saved = target();
  ASSERT_TRUE(group.saveToXml(&m_writer, saved));
  // The document keeps attributes in name order.
  EXPECT_EQ(m_writer.getAttributeNames(saved),
            (std::vector<std::string>{"mode", "name", "required"}));
  // Children are grouped by kind on writing, so the alternating input becomes two mod_file, two
  // unmodified and then the local definition. Order within a kind is kept, which the next check
  // relies on when it expects the K file first.
  EXPECT_EQ(childNames(saved), (std::vector<std::string>{"mod_file", "mod_file", "unmodified",
                                                         "unmodified", "local_definition"}));
  EXPECT_EQ(m_writer.getText(child(saved, "mod_file", 0)), "Label:13C(6) (K)");

  const auto unmodified = child(saved, "unmodified", 0);
  // This entry had no site, and none may be made up from its text K.
  EXPECT_EQ(m_writer.getAttributeNames(unmodified), std::vector<std::string>{"position"});
  EXPECT_EQ(m_writer.getText(unmodified), "K");

  const auto local = child(saved, "local_definition");
  // The input order was Ignore, delta, specificity, delta. Only one delta comes back because the
  // second was not kept on reading.
  EXPECT_EQ(childNames(local), (std::vector<std::string>{"specificity", "delta", "Ignore"}));
  EXPECT_EQ(attribute(child(child(local, "delta"), "element", 1), "symbol"), "13C");
  // The getter's default of 1 must not turn into a written attribute.
  EXPECT_FALSE(has(child(child(local, "Ignore"), "element"), "number"));

  const auto site = child(local, "specificity");
  EXPECT_EQ(m_writer.getAttributeNames(site), (std::vector<std::string>{"position", "site"}));
  // The input had these two the other way round, so the order comes from the writer and not from
  // the document.
  EXPECT_EQ(childNames(site), (std::vector<std::string>{"NeutralLoss", "PepNeutralLoss"}));
  const auto loss = child(site, "NeutralLoss");
  EXPECT_EQ(childNames(loss), (std::vector<std::string>{"element", "element"}));
  EXPECT_EQ(attribute(loss, "flag"), "true");
  // The input said 'yes', so boolean spelling is normalised at this depth too.
  EXPECT_EQ(attribute(child(site, "PepNeutralLoss"), "required"), "true");
}

// A value given as a child element is accepted in place of the attribute of the same name. It is
// always saved as an attribute here, so the child element does not come back.
TEST_F(QuantXmlTest, ChildElementStandsInForAnAttribute) {
  kx_quant_modgroup group;
  ASSERT_TRUE(group.loadFromXml(&m_reader, parse("<modification_group><mode>group</mode>"
                                                 "</modification_group>")));
  EXPECT_EQ(group.getMode(), "group");
  const auto saved = target();
  ASSERT_TRUE(group.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "mode"), "group");
  EXPECT_TRUE(childNames(saved).empty());
}

// The bad number sits three levels down, in an element of a delta of a local definition, and its
// failure must pass up through each of them to the group's own load.
TEST_F(QuantXmlTest, NumberNotDecimalMakesTheGroupUnreadable) {
  kx_quant_modgroup group;
  EXPECT_FALSE(group.loadFromXml(
      &m_reader, parse("<modification_group><mod_file>A</mod_file><local_definition>"
                       "<delta><element symbol='C' number='six'/></delta>"
                       "</local_definition></modification_group>")));
  EXPECT_EQ(m_readErrs.lastNumber(), kWrongFormat);
  // The message has to name the offending attribute, or the error number alone would not tell the
  // user where to look.
  EXPECT_NE(m_readErrs.lastText().find("number"), std::string::npos);
  EXPECT_EQ(group.getNumberOfModFiles(), 1);  // what was read before stays
  // The definition that failed part way is not added, so the group never holds a half-read one.
  EXPECT_EQ(group.getNumberOfLocalDefinitions(), 0);
}

// Loading starts by clearing, so nothing from the first document may remain, neither list entries
// nor the flags that say an attribute was given.
TEST_F(QuantXmlTest, ReadingAgainReplacesEverything) {
  kx_quant_modgroup group;
  ASSERT_TRUE(group.loadFromXml(&m_reader, parse(kFullGroup)));
  ASSERT_TRUE(group.loadFromXml(&m_reader, parse("<modification_group/>")));
  EXPECT_EQ(group.getNumberOfModFiles(), 0);
  EXPECT_EQ(group.getNumberOfUnmodified(), 0);
  EXPECT_EQ(group.getNumberOfLocalDefinitions(), 0);
  EXPECT_FALSE(group.hasName());
  EXPECT_FALSE(group.hasRequired());
}

// minElements is the lower bound the schema sets on element children. An empty composition has
// zero of them, so a bound of 0 is met and a bound of 1 is not.
struct SchemaCase {
  int minElements;
  bool valid;
};

class QuantCompositionSchemaTest : public QuantXmlTest,
                                   public ::testing::WithParamInterface<SchemaCase> {};

TEST_P(QuantCompositionSchemaTest, EmptyCompositionIsCheckedAgainstItsType) {
  kx_xmlschema schema;
  kx_xmlschematype element;
  element.name = "kqm:elementRefType";
  // The attribute vectors run in parallel: entry 0 of each describes symbol and entry 1 number, so
  // they must keep equal lengths. The child vectors below work the same way.
  element.attributeNames = {"symbol", "number"};
  element.attributeTypeNames = {"xs:string", "xs:integer"};
  element.attributeOptional = {0, 1};
  schema.addType(element);
  kx_xmlschematype composition;
  // The name must equal what kx_quant_composition returns from getSchemaTypeName, as the type is
  // found by name.
  composition.name = "kqm:compositionType";
  composition.isSequence = true;
  composition.childNames = {"kqm:element"};
  composition.childTypeNames = {"kqm:elementRefType"};
  composition.childMinOccurs = {GetParam().minElements};
  composition.childMaxOccurs = {-1};
  schema.addType(composition);

  const kx_quant_composition empty;
  // Validation returns its complaint as text, and an empty string means valid; the text is
  // streamed so that a failing test shows the reason.
  EXPECT_EQ(empty.validateStructure(&schema).empty(), GetParam().valid)
      << empty.validateStructure(&schema);
  EXPECT_EQ(empty.validateAll(&schema).empty(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(MinOccurs, QuantCompositionSchemaTest,
                         ::testing::Values(SchemaCase{0, true}, SchemaCase{1, false}));

// These names tie the classes to the schema's types. They do not all follow the element name:
// element itself uses elementRefType, and capitals are kept in NeutralLossType.
TEST_F(QuantXmlTest, SchemaTypeNames) {
  EXPECT_EQ(kx_quant_modgroup().getSchemaTypeName(), "kqm:modification_groupType");
  EXPECT_EQ(kx_quant_unmodified().getSchemaTypeName(), "kqm:unmodifiedType");
  EXPECT_EQ(kx_quant_localdef().getSchemaTypeName(), "kqm:local_definitionType");
  EXPECT_EQ(kx_quant_specificity().getSchemaTypeName(), "kqm:specificityType");
  EXPECT_EQ(kx_quant_composition().getSchemaTypeName(), "kqm:compositionType");
  EXPECT_EQ(kx_quant_element().getSchemaTypeName(), "kqm:elementRefType");
  EXPECT_EQ(kx_quant_neutralloss().getSchemaTypeName(), "kqm:NeutralLossType");
  EXPECT_EQ(kx_quant_pepneutralloss().getSchemaTypeName(), "kqm:PepNeutralLossType");
}

}  // namespace
}  // namespace tessolin::testing_umod
