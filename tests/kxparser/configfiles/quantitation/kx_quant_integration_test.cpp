/*
 * Tests the integration settings and their parameter list: what a read keeps, normalizes or
 * refuses, and what a save writes. Most tests parse an element, save it into a new target and
 * compare attributes as text. An attribute has a value and a presence flag, and reading sets more
 * flags than construction does, which is why a new object writes an empty element and a read one
 * does not. The parameterized suites share one test body for methods, integers, booleans and plain
 * texts. Copying, deleting and a structure check against a small handmade schema follow.
 */
#include "kxparser/configfiles/quantitation/kx_quant_integration.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/umod_xml_fixture.h"
#include "xml_utils/kx_xmlschema.h"

namespace tessolin::testing_umod {
namespace {

using QuantSettingsTest = UmodXmlTest;

// The attributes that every read integration carries, with their defaults.
const std::vector<std::pair<std::string, std::string>> kAlways = {
    {"matched_rho", "0.7"},         {"xic_threshold", "0.1"},
    {"xic_max_width", "250"},       {"xic_smoothing", "3"},
    {"all_charge_states", "false"}, {"all_charge_states_threshold", "0.2"},
    {"simple_ratio", "false"},      {"allow_elution_shift", "false"}};

// The getter gives 250 for the width although the attribute is absent; an unset default is
// readable but not written.
TEST_F(QuantSettingsTest, NewIntegrationWritesAnEmptyElement) {
  const kx_quant_integration integration;
  const auto saved = target();
  ASSERT_TRUE(integration.saveToXml(&m_writer, saved));
  EXPECT_TRUE(m_writer.getAttributeNames(saved).empty());
  EXPECT_TRUE(childNames(saved).empty());
  EXPECT_FALSE(integration.hasMethod());
  EXPECT_FALSE(integration.hasXicMaxWidth());
  EXPECT_EQ(integration.getXicMaxWidth(), 250);
}

// Reading an element without attributes marks the eight of kAlways as present with their defaults,
// so they appear in the output although the input lacked them.
TEST_F(QuantSettingsTest, BareElementGainsTheDefaultsThatAreAlwaysPresent) {
  kx_quant_integration integration;
  ASSERT_TRUE(integration.loadFromXml(&m_reader, parse("<integration/>")));
  const auto saved = target();
  ASSERT_TRUE(integration.saveToXml(&m_writer, saved));
  // Equal counts together with the loop below mean that no attribute outside kAlways is written.
  EXPECT_EQ(m_writer.getAttributeNames(saved).size(), kAlways.size());
  for (const auto& [name, value] : kAlways) {
    EXPECT_EQ(attribute(saved, name.c_str()), value) << name;
  }
  // These two get no default on reading and stay absent until the document gives them.
  EXPECT_FALSE(has(saved, "method"));
  EXPECT_FALSE(has(saved, "elution_time_delta"));
}

// The attributes as they stand in the element, the one to look at, and its text after saving. The
// marker "<absent>" keeps a missing attribute apart from an empty one.
struct AttributeCase {
  const char* attributes;
  const char* name;
  const char* written;  // "<absent>" when not written
};

class QuantIntegrationAttributeTest : public QuantSettingsTest,
                                      public ::testing::WithParamInterface<AttributeCase> {};

// Compares the saved text and not the getter, so the case covers reading, normalizing and writing
// in one go.
TEST_P(QuantIntegrationAttributeTest, ReadsAndWritesBack) {
  const AttributeCase& c = GetParam();
  kx_quant_integration integration;
  ASSERT_TRUE(
      integration.loadFromXml(&m_reader, parse(std::string("<integration ") + c.attributes + "/>")))
      << m_readErrs.lastText();
  const auto saved = target();
  ASSERT_TRUE(integration.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, c.name), c.written);
}

// The two known names are matched with their exact case. Other texts, "Simpsons" and the empty one
// included, turn into "none", whereas a missing attribute stays missing and is not written as
// "none".
INSTANTIATE_TEST_SUITE_P(Method, QuantIntegrationAttributeTest,
                         ::testing::Values(AttributeCase{"method='simpsons'", "method", "simpsons"},
                                           AttributeCase{"method='trapezium'", "method",
                                                         "trapezium"},
                                           AttributeCase{"method='Simpsons'", "method", "none"},
                                           AttributeCase{"method='linear'", "method", "none"},
                                           AttributeCase{"method=''", "method", "none"},
                                           AttributeCase{"", "method", "<absent>"}));

// The number at the start counts: blanks before it are skipped and text after it is dropped, so
// "12px" is saved as "12". Negative numbers are accepted.
INSTANTIATE_TEST_SUITE_P(
    Integers, QuantIntegrationAttributeTest,
    ::testing::Values(AttributeCase{"xic_max_width='12'", "xic_max_width", "12"},
                      AttributeCase{"xic_max_width='12px'", "xic_max_width", "12"},
                      AttributeCase{"xic_max_width=' 7'", "xic_max_width", "7"},
                      AttributeCase{"xic_smoothing='-1'", "xic_smoothing", "-1"}));

// "TRUE", "Yes" and "1" count as true, the words regardless of case. Other texts, such as "2" or
// an empty one, are false and no error. The saved form is "true" or "false" whatever the input
// looked like.
INSTANTIATE_TEST_SUITE_P(
    Booleans, QuantIntegrationAttributeTest,
    ::testing::Values(AttributeCase{"all_charge_states='TRUE'", "all_charge_states", "true"},
                      AttributeCase{"all_charge_states='Yes'", "all_charge_states", "true"},
                      AttributeCase{"simple_ratio='1'", "simple_ratio", "true"},
                      AttributeCase{"simple_ratio='no'", "simple_ratio", "false"},
                      AttributeCase{"allow_elution_shift=''", "allow_elution_shift", "false"},
                      AttributeCase{"allow_elution_shift='2'", "allow_elution_shift", "false"}));

// Texts are never parsed; the last four attributes are written back too.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuantIntegrationAttributeTest,
    ::testing::Values(AttributeCase{"elution_time_delta='0.50'", "elution_time_delta", "0.50"},
                      AttributeCase{"matched_rho='0.700'", "matched_rho", "0.700"},
                      AttributeCase{"source='raw file'", "source", "raw file"},
                      AttributeCase{"mass_delta='0.010'", "mass_delta", "0.010"},
                      AttributeCase{"mass_delta_unit='ppm'", "mass_delta_unit", "ppm"},
                      AttributeCase{"processing_options='x'", "processing_options", "x"},
                      AttributeCase{"precursor_range='1-3'", "precursor_range", "1-3"},
                      AttributeCase{"", "mass_delta", "<absent>"}));

// An attribute text whose integer cannot be read, and the name that the message must contain.
struct BadIntegerCase {
  const char* attributes;
  const char* name;
};

class QuantIntegrationBadIntegerTest : public QuantSettingsTest,
                                       public ::testing::WithParamInterface<BadIntegerCase> {};

// An integer that cannot be read fails the whole load, unlike an unknown method or boolean, which
// is replaced by a fallback.
TEST_P(QuantIntegrationBadIntegerTest, FailsNamingTheAttribute) {
  kx_quant_integration integration;
  EXPECT_FALSE(integration.loadFromXml(
      &m_reader,
      parse(std::string("<integration method='simpsons' ") + GetParam().attributes + "/>")));
  EXPECT_EQ(m_readErrs.lastNumber(), kWrongFormat);
  EXPECT_NE(m_readErrs.lastText().find(GetParam().name), std::string::npos);
  // The method is read before the integers, so it is already set when the load stops.
  EXPECT_EQ(integration.getMethod(), "simpsons");  // what was read before stays
}

// What fails is a text without a number at its start: "x3" is refused although it contains a
// digit, while "12px" passes in the suite above. An empty text is refused as well and does not
// fall back to the default.
INSTANTIATE_TEST_SUITE_P(Values, QuantIntegrationBadIntegerTest,
                         ::testing::Values(BadIntegerCase{"xic_max_width='wide'", "xic_max_width"},
                                           BadIntegerCase{"xic_max_width=''", "xic_max_width"},
                                           BadIntegerCase{"xic_smoothing='x3'", "xic_smoothing"}));

constexpr const char* kFull =
    "<integration method='trapezium' xic_max_width='9' allow_elution_shift='yes'>"
    "<parameter name='b' description='d'>2</parameter>"
    "<parameter name='A'></parameter>"
    "<parameter>3</parameter>"
    "</integration>";

// The three parameters differ in what they carry: name, description and value; a name with an
// empty value; a value without a name. Each must come back with just these parts.
TEST_F(QuantSettingsTest, ParametersKeepOrderAndPresence) {
  kx_quant_integration integration;
  ASSERT_TRUE(integration.loadFromXml(&m_reader, parse(kFull))) << m_readErrs.lastText();
  ASSERT_EQ(integration.getNumberOfParameters(), 3);
  EXPECT_EQ(integration.getParameter(0)->getValue(), "2");
  EXPECT_FALSE(integration.getParameter(2)->hasName());

  const auto saved = target();
  ASSERT_TRUE(integration.saveToXml(&m_writer, saved));
  EXPECT_EQ(childNames(saved), (std::vector<std::string>{"parameter", "parameter", "parameter"}));
  EXPECT_EQ(attribute(child(saved, "parameter", 0), "description"), "d");
  const auto second = child(saved, "parameter", 1);
  // No description is written for a parameter that had none, not even an empty one.
  EXPECT_EQ(m_writer.getAttributeNames(second), std::vector<std::string>{"name"});
  EXPECT_EQ(m_writer.getText(second), "");
  EXPECT_EQ(m_writer.getText(child(saved, "parameter", 2)), "3");
}

TEST_F(QuantSettingsTest, DeletingParameters) {
  kx_quant_integration integration;
  ASSERT_TRUE(integration.loadFromXml(&m_reader, parse(kFull)));
  // Valid indexes run from 0 to 2 here; one below and one above are refused with false and leave
  // the list as it is.
  EXPECT_FALSE(integration.deleteParameter(-1));
  EXPECT_FALSE(integration.deleteParameter(3));
  // The stored name is "A", so the match ignores case. The second call finds nothing more and
  // answers false.
  EXPECT_TRUE(integration.deleteParameterByName("a"));
  EXPECT_FALSE(integration.deleteParameterByName("a"));
  ASSERT_EQ(integration.getNumberOfParameters(), 2);
  // Later entries move up after a deletion: the parameter with the value "3" was at index 2 and is
  // now at 1.
  EXPECT_EQ(integration.getParameter(1)->getValue(), "3");
  EXPECT_TRUE(integration.deleteParameter(0));
  // One parameter is left at this point, so the clearing has something to remove.
  integration.clearParameters();
  EXPECT_EQ(integration.getNumberOfParameters(), 0);
}

// Takes the saved form of the original as the yardstick and expects the same from a constructed
// and an assigned copy.
TEST_F(QuantSettingsTest, CopyWritesTheSameElement) {
  auto read = std::make_unique<kx_quant_integration>();
  ASSERT_TRUE(read->loadFromXml(&m_reader, parse(kFull)));
  const auto original = target();
  ASSERT_TRUE(read->saveToXml(&m_writer, original));
  // Each target() replaces the writer's document, so keep what was written.
  const std::vector<std::string> names = m_writer.getAttributeNames(original);
  std::vector<std::string> values;
  // The texts are fetched now, while the element of the first target is still there, and compared
  // after the later targets have replaced it.
  for (const std::string& name : names) values.push_back(attribute(original, name.c_str()));

  kx_quant_integration assigned;
  const kx_quant_integration copy(*read);
  assigned = *read;
  // Assigning the object to itself must keep its attributes and parameters; the checks below would
  // see any loss.
  assigned = assigned;
  read.reset();  // the copies must stand on their own

  // Both copies are checked after the original has been destroyed, so a pointer still leading into
  // it would not go unnoticed for lack of use.
  for (const kx_quant_integration* integration :
       std::vector<const kx_quant_integration*>{&copy, &assigned}) {
    const auto saved = target();
    ASSERT_TRUE(integration->saveToXml(&m_writer, saved));
    EXPECT_EQ(m_writer.getAttributeNames(saved), names);
    for (std::size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(attribute(saved, names[i].c_str()), values[i]) << names[i];
    }
    EXPECT_EQ(childNames(saved).size(), 3u);
    EXPECT_EQ(attribute(child(saved, "parameter", 0), "name"), "b");
  }
}

// The first document sets a width of 9, a method, the shift flag and three parameters. After the
// second, the values are back at their defaults and the list is empty.
TEST_F(QuantSettingsTest, ReadingAgainResetsEverything) {
  kx_quant_integration integration;
  ASSERT_TRUE(integration.loadFromXml(&m_reader, parse(kFull)));
  ASSERT_TRUE(integration.loadFromXml(&m_reader, parse("<integration/>")));
  EXPECT_EQ(integration.getNumberOfParameters(), 0);
  EXPECT_FALSE(integration.hasMethod());
  EXPECT_EQ(integration.getXicMaxWidth(), 250);
  EXPECT_FALSE(integration.getAllowElutionShift());
}

TEST_F(QuantSettingsTest, SharedAccessorsSetAndClear) {
  kx_quant_integration integration;
  integration.setAllChargeStates(true);
  // Setting false is not the same as leaving it unset: the attribute becomes present and is
  // written as "false".
  integration.setAllowElutionShift(false);
  EXPECT_TRUE(integration.hasAllChargeStates());
  EXPECT_TRUE(integration.getAllChargeStates());
  EXPECT_TRUE(integration.hasAllowElutionShift());
  const auto saved = target();
  ASSERT_TRUE(integration.saveToXml(&m_writer, saved));
  EXPECT_EQ(attribute(saved, "all_charge_states"), "true");
  EXPECT_EQ(attribute(saved, "allow_elution_shift"), "false");

  // Clearing takes back both flag and value, so all_charge_states reads false again after having
  // been set to true.
  integration.clearAllChargeStates();
  integration.clearAllowElutionShift();
  EXPECT_FALSE(integration.hasAllChargeStates());
  EXPECT_FALSE(integration.getAllChargeStates());
  EXPECT_FALSE(integration.hasAllowElutionShift());
}

// Attributes of an integration element and whether the structure check should accept them.
struct IntegrationSchemaCase {
  const char* attributes;
  bool valid;
};

class QuantIntegrationSchemaTest : public QuantSettingsTest,
                                   public ::testing::WithParamInterface<IntegrationSchemaCase> {};

// Builds a schema with a single type in memory, so the check does not depend on a schema file.
TEST_P(QuantIntegrationSchemaTest, RequiredMethodIsChecked) {
  kx_xmlschema schema;
  kx_xmlschematype type;
  // Must equal the name that getSchemaTypeName() gives for an integration, since the check goes by
  // it.
  type.name = "kqm:integrationType";
  type.isSequence = true;
  // The three lists run in parallel: entry 0 of each describes the attribute method, and the 0 in
  // attributeOptional makes it required.
  type.attributeNames = {"method"};
  type.attributeTypeNames = {"xs:string"};
  type.attributeOptional = {0};
  schema.addType(type);

  kx_quant_integration integration;
  // Loading accepts an element without a method; the gap is reported by the structure check alone.
  ASSERT_TRUE(integration.loadFromXml(
      &m_reader, parse(std::string("<integration ") + GetParam().attributes + "/>")));
  // The check answers with a text, and an empty one means that nothing was found wrong.
  EXPECT_EQ(integration.validateStructure(&schema).empty(), GetParam().valid)
      << integration.validateStructure(&schema);
  // Through the parameter-list interface the whole element is checked too.
  const kx_xml_parameters& list = integration;
  EXPECT_EQ(list.validateStructure(&schema).empty(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Method, QuantIntegrationSchemaTest,
                         ::testing::Values(IntegrationSchemaCase{"method='simpsons'", true},
                                           IntegrationSchemaCase{"", false}));

// The list and its items have separate types, parametersType and parameterType. The value's type
// xs:anySimpleType admits any text, in line with values being kept unparsed.
TEST_F(QuantSettingsTest, SchemaTypeNames) {
  EXPECT_EQ(kx_quant_integration().getSchemaTypeName(), "kqm:integrationType");
  EXPECT_EQ(kx_quant_parameters().getSchemaTypeName(), "kqm:parametersType");
  EXPECT_EQ(kx_quant_parameters().getItemTypeName(), "kqm:parameterType");
  const kx_quant_parameter parameter;
  EXPECT_EQ(parameter.getSchemaTypeName(), "kqm:parameterType");
  EXPECT_EQ(parameter.getNameTypeName(), "kqm:parameterNameType");
  EXPECT_EQ(parameter.getDescriptionTypeName(), "xs:string");
  EXPECT_EQ(parameter.getValueTypeName(), "xs:anySimpleType");
}

}  // namespace
}  // namespace tessolin::testing_umod
