/*
 * Exercises the parameter base classes through two small subclasses that supply type names and the
 * item element's name. XML text is written to a file and loaded through the fixture's reader,
 * lists are saved through a separate helper, and the resulting text or names are compared. The
 * last test builds a schema in memory and validates parameters against it, which involves saving
 * them to XML first.
 */
#include "xml_utils/kx_xml_parameter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xml_utils/kx_XMLHelper.h"
#include "xml_utils/kx_xml_parameters.h"
#include "xml_utils/kx_xmlschema.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

class TestParameter : public kx_xml_parameter {
 public:
  std::string getSchemaTypeName() const override { return "kqm:parameterType"; }
  std::string getNameTypeName() const override { return "kqm:parameterNameType"; }
  std::string getDescriptionTypeName() const override { return "xs:string"; }
  std::string getValueTypeName() const override { return "xs:anySimpleType"; }
  // The real work is left to the base class's _saveToXml. Setting failSave makes saving fail on
  // demand, so that validateAll's message for this case can be tested.
  bool saveToXml(kx_XMLHelper* helper, const kx_XMLElement& element) const override {
    return failSave ? false : _saveToXml(helper, element);
  }
  bool failSave = false;
};

class TestParameters : public kx_xml_parameter_list<TestParameter> {
 public:
  std::string getSchemaTypeName() const override { return "kqm:parametersType"; }
  std::string getItemTypeName() const override { return "kqm:parameterType"; }
  // This name selects the children to load, so <other/> is skipped in the loading test, and it is
  // also the name the items are saved under.
  std::string getItemElementName() const override { return "parameter"; }
};

class ParameterTest : public ::testing::Test {
 protected:
  // Goes through a file because loadFile takes a path. The document stays in m_reader, a member of
  // the fixture, so the returned element can be used for the rest of the test.
  kx_XMLElement load(const std::string& xml) {
    korvex::test::writeFile(m_dir / "p.xml", xml);
    EXPECT_TRUE(m_reader.loadFile((m_dir / "p.xml").c_str(), nullptr)) << m_errs.lastText();
    return m_reader.getRootElement();
  }

  // Writes with its own helper and error object, so the document in m_reader is not disturbed. The
  // XML declaration is cut off by starting at "<list"; if that is missing, substr throws.
  std::string saved(const TestParameters& list) {
    kx_errs errs;
    kx_XMLHelper writer(&errs);
    EXPECT_TRUE(list.saveToXml(&writer, writer.createDocument("list", nullptr)));
    std::string out;
    writer.toText("list", out);
    return out.substr(out.find("<list"));
  }

  // The names are joined without a separator, so "beta" and "ALPHA" give "betaALPHA".
  std::string names(const TestParameters& list) {
    std::string out;
    for (int i = 0; i < list.getNumberOfParameters(); ++i) out += list.getParameter(i)->getName();
    return out;
  }

  korvex::test::TempDir m_dir;
  kx_errs m_errs;
  kx_XMLHelper m_reader{&m_errs};
};

TEST_F(ParameterTest, LoadsAndSavesAListKeepingWhichAttributesWerePresent) {
  // The three parameters cover a full set of attributes, none at all, and a name that is present
  // but empty.
  const kx_XMLElement root = load(
      "<list><parameter name='a' description='first'>1</parameter><other/>"
      "<parameter>2</parameter><parameter name=''>3</parameter></list>");
  TestParameters list;
  ASSERT_TRUE(list.loadFromXml(&m_reader, root));
  ASSERT_EQ(list.getNumberOfParameters(), 3);
  EXPECT_TRUE(list.getParameter(0)->hasDescription());
  EXPECT_EQ(list.getParameter(0)->getDescription(), "first");
  EXPECT_FALSE(list.getParameter(1)->hasName());
  EXPECT_FALSE(list.getParameter(1)->hasDescription());
  EXPECT_EQ(list.getParameter(1)->getValue(), "2");
  EXPECT_TRUE(list.getParameter(2)->hasName());

  // An absent attribute stays absent, while the empty name is written as name="". The description
  // comes out before the name although the input has them the other way round.
  EXPECT_EQ(saved(list),
            "<list>\r\n\r\n"
            "  <parameter description=\"first\" name=\"a\">1</parameter>\r\n\r\n"
            "  <parameter>2</parameter>\r\n\r\n"
            "  <parameter name=\"\">3</parameter>\r\n\r\n"
            "</list>\r\n");
}

TEST_F(ParameterTest, DeletesByIndexAndByName) {
  TestParameters list;
  // The first and last names differ in case alone, which shows how deletion by name compares them.
  for (const char* name : {"Alpha", "beta", "ALPHA"}) {
    auto parameter = std::make_unique<TestParameter>();
    parameter->setName(name);
    list.addParameter(std::move(parameter));
  }
  // Valid indexes are 0 to 2 here; one past the end and a negative one must be refused without
  // changing the list.
  EXPECT_FALSE(list.deleteParameter(3));
  EXPECT_FALSE(list.deleteParameter(-1));
  // The match ignores case and removes the first hit only: "alpha" deletes "Alpha" and leaves
  // "ALPHA".
  EXPECT_TRUE(list.deleteParameterByName("alpha"));
  EXPECT_EQ(names(list), "betaALPHA");
  EXPECT_FALSE(list.deleteParameterByName("gamma"));
  EXPECT_TRUE(list.deleteParameter(0));
  EXPECT_EQ(names(list), "ALPHA");

  TestParameters copy(list);
  // Assigning a list to itself must not lose its items.
  copy = copy;
  EXPECT_EQ(names(copy), "ALPHA");
  list.clearParameters();
  // The copy has parameters of its own, so clearing the source leaves it intact.
  EXPECT_EQ(names(copy), "ALPHA");
}

TEST_F(ParameterTest, ParameterValues) {
  TestParameter p;
  p.setName("n");
  p.setDescription("d");
  p.setValue("v");
  TestParameter q;
  q.assignFrom(p);
  EXPECT_EQ(q.getName() + q.getDescription() + q.getValue(), "ndv");
  // Clearing the name leaves the description in place; clear then drops the description and the
  // value as well.
  q.clearName();
  EXPECT_FALSE(q.hasName());
  EXPECT_TRUE(q.hasDescription());
  q.clear();
  EXPECT_FALSE(q.hasDescription());
  EXPECT_EQ(q.getValue(), "");
}

TEST_F(ParameterTest, ValidationSavesIntoAScratchDocument) {
  kx_xmlschema schema(kx_xmlschema::kPrefixQuantitation);
  kx_xmlschematype type;
  type.name = "kqm:parameterType";
  type.isSequence = true;
  type.attributeNames = {"name"};
  type.attributeTypeNames = {"kqm:parameterNameType"};
  // 0 marks the attribute at the same index as required.
  type.attributeOptional = {0};
  schema.addType(type);
  kx_xmlschematype nameType;
  nameType.name = "kqm:parameterNameType";
  nameType.isSimpleType = true;
  nameType.enumerationValues = {"tolerance"};
  schema.addType(nameType);

  TestParameter p;
  EXPECT_EQ(p.validateStructure(&schema), "Required attribute 'name' is missing");
  // "speed" is not an allowed value, yet validateStructure accepts it because it looks at whether
  // the attribute is there. validateAll also checks the value and reports it.
  p.setName("speed");
  EXPECT_EQ(p.validateStructure(&schema), "");
  EXPECT_EQ(p.validateAll(&schema),
            "Attribute 'name' -> None of the allowed enumeration values matches value 'speed'");
  p.setName("tolerance");
  EXPECT_EQ(p.validateAll(&schema), "");
  p.failSave = true;
  EXPECT_EQ(p.validateAll(&schema), "Cannot create xml-element of the type kqm:parameterType");

  TestParameters list;
  list.addParameter(std::make_unique<TestParameter>());
  EXPECT_EQ(list.validateStructure(&schema), "");  // the list type is not in the schema
  // A null schema yields a message, unlike a type that the schema does not know, which yields no
  // finding.
  EXPECT_EQ(list.validateAll(nullptr), "No XML schema given to check the type kqm:parametersType");
}

}  // namespace
}  // namespace tessolin
