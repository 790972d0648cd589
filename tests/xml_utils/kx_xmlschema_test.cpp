/*
 * Fills a small schema in memory and checks values and parsed elements against it. checkValue
 * takes a bare string, validateStructure looks at one element's attributes and child counts, and
 * validateAll also checks attribute values and descends into the children. All three return a
 * message that is empty when nothing is wrong, so the tests are mostly tables of input, type and
 * exact message. The fixture is set up anew for each test, so a type added by one is not seen by
 * another.
 */
#include "xml_utils/kx_xmlschema.h"

#include <gtest/gtest.h>

#include <string>

#include "kxparser/common/kx_errs.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

// Makes a simple type without limits of its own; callers add limits or enumeration values before
// handing it to the schema.
kx_xmlschematype simpleType(const char* name, const char* base) {
  kx_xmlschematype type;
  type.name = name;
  type.isSimpleType = true;
  type.baseTypeName = base;
  return type;
}

// A small quantitation-like schema: a component with a required name, an
// optional numeric mass and a sequence of one or more "kqm:site" children of
// an enumerated type; a choice of either "kqm:a" or "kqm:b"; and an extension
// of the component that adds a required attribute of its own.
class SchemaTest : public ::testing::Test {
 protected:
  SchemaTest() {
    kx_xmlschematype mass = simpleType("kqm:massType", "xs:double");
    // A limit is given as a flag and a value, so that 0 can be a real bound: -1 is rejected and 0
    // accepted.
    mass.hasMinInclusive = true;
    mass.minInclusive = 0;
    mass.hasMaxInclusive = true;
    mass.maxInclusive = 1000;
    m_schema.addType(mass);

    kx_xmlschematype site = simpleType("kqm:siteType", "xs:string");
    site.enumerationValues = {"N-term", "C-term"};
    m_schema.addType(site);

    kx_xmlschematype name = simpleType("kqm:nameType", "xs:string");
    name.hasMinLength = true;
    name.minLength = 2;
    name.hasMaxLength = true;
    name.maxLength = 4;
    m_schema.addType(name);
    m_schema.addType(simpleType("kqm:countType", "xs:integer"));

    kx_xmlschematype component;
    component.name = "kqm:componentType";
    component.isSequence = true;
    // The attribute lists run in parallel, as do the child lists below: index 0 describes "name",
    // of type kqm:nameType and required (0), and index 1 describes "mass", which is optional (1).
    component.attributeNames = {"name", "mass"};
    component.attributeTypeNames = {"kqm:nameType", "kqm:massType"};
    component.attributeOptional = {0, 1};
    component.childNames = {"kqm:site", "kqm:note"};
    component.childTypeNames = {"kqm:siteType", "xs:string"};
    component.childMinOccurs = {1, 0};
    // -1 sets no upper bound, so "kqm:site" may repeat freely, while "kqm:note" may appear at most
    // once.
    component.childMaxOccurs = {-1, 1};
    m_schema.addType(component);

    kx_xmlschematype choice;
    choice.name = "kqm:choiceType";
    choice.isChoice = true;
    m_schema.addType(choice);

    kx_xmlschematype derived;
    derived.name = "kqm:derivedType";
    derived.isSequence = true;
    derived.baseTypeName = "kqm:componentType";
    // Only the added attribute is listed; the component's attributes and children are reached
    // through baseTypeName.
    derived.attributeNames = {"extra"};
    derived.attributeTypeNames = {"kqm:countType"};
    derived.attributeOptional = {0};
    m_schema.addType(derived);
  }

  // Parses xml and runs check on its root.
  std::string check(const std::string& xml, const char* type, bool all) {
    // The helper loads from a path, so the text goes through a file that the next call overwrites.
    // The helper and its document end with this call, and just the message is returned.
    korvex::test::writeFile(m_dir / "e.xml", xml);
    kx_errs errs;
    kx_XMLHelper helper(&errs);
    EXPECT_TRUE(helper.loadFile((m_dir / "e.xml").c_str(), nullptr)) << errs.lastText();
    const kx_XMLElement root = helper.getRootElement();
    return all ? m_schema.validateAll(type, &helper, root)
               : m_schema.validateStructure(type, &helper, root);
  }

  korvex::test::TempDir m_dir;
  kx_xmlschema m_schema{kx_xmlschema::kPrefixQuantitation};
};

TEST_F(SchemaTest, CheckValue) {
  // The length cases sit around the limits 2 and 4: one character is too short, four still fit,
  // five are too many. Enumeration values are compared with case, so "n-term" fails. kqm:countType
  // has no limits and falls back on its base xs:integer. An unknown type and a complex type such
  // as kqm:componentType give no finding.
  struct {
    const char* value;
    const char* type;
    std::string expected;
  } cases[] = {
      {"12abc", "xs:integer", ""},
      {"abc", "xs:integer", "Value is not integer"},
      {" 1.5e3", "xs:double", ""},
      {"x1", "xs:double", "Value is not numeric"},
      {"anything", "xs:string", ""},
      {"-1", "kqm:massType", "Numerical value is less than minInclusive-limit"},
      {"0", "kqm:massType", ""},
      {"1000.5", "kqm:massType", "Numerical value is more than maxInclusive-limit"},
      {"heavy", "kqm:massType", "Value is not numeric"},
      {"N-term", "kqm:siteType", ""},
      {"n-term", "kqm:siteType", "None of the allowed enumeration values matches value 'n-term'"},
      {"a", "kqm:nameType", "String is shorter than minLength-limit"},
      {"abcd", "kqm:nameType", ""},
      {"abcde", "kqm:nameType", "String is longer than maxLength-limit"},
      {"x", "kqm:countType", "Value is not integer"},
      {"x", "kqm:unknownType", ""},
      {"x", "kqm:componentType", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(m_schema.checkValue(c.value, c.type), c.expected) << c.value << " " << c.type;
  }
}

TEST_F(SchemaTest, KnownPrefixes) {
  EXPECT_TRUE(kx_xmlschema::isKnownPrefix("umod:mod_t"));
  EXPECT_TRUE(kx_xmlschema::isKnownPrefix("kxm:x"));
  // A prefix with no name after the colon is not accepted.
  EXPECT_FALSE(kx_xmlschema::isKnownPrefix("kqm:"));
  EXPECT_FALSE(kx_xmlschema::isKnownPrefix("xs:string"));
  EXPECT_EQ(m_schema.findType("kqm:choiceType")->name, "kqm:choiceType");
  // Types are found by their full name, so the beginning of an existing one gives a null pointer.
  EXPECT_EQ(m_schema.findType("kqm:choice"), nullptr);
}

TEST_F(SchemaTest, Structure) {
  // Children match with or without the prefix, and an undeclared one such as <other/> is
  // tolerated. The empty <site/> elements pass although the enumeration has no empty value, since
  // child values are not checked here. A choice needs a child element, and text does not count.
  // For a simple type the element's own text is checked.
  struct {
    const char* xml;
    const char* type;
    std::string expected;
  } cases[] = {
      {"<c name='ab'><site>N-term</site><kqm:site>C-term</kqm:site><other/></c>",
       "kqm:componentType", ""},
      {"<c><site/></c>", "kqm:componentType", "Required attribute 'name' is missing"},
      {"<c name='ab'><note/></c>", "kqm:componentType",
       "Element 'kqm:site' is used less times than specified in minOccurs-property"},
      {"<c name='ab'><site/><note/><note/></c>", "kqm:componentType",
       "Element 'kqm:note' is used more times than specified in maxOccurs-property"},
      {"<x><a/><b/></x>", "kqm:choiceType",
       "More than one mutually exclusive children element is specified"},
      {"<x>text</x>", "kqm:choiceType",
       "At least one mutually exclusive children element should be specified"},
      {"<x><b/></x>", "kqm:choiceType", ""},
      {"<v>any text</v>", "xs:string", ""},
      {"<v>abc</v>", "xs:integer", "Value is not integer"},
      {"<v>-1</v>", "kqm:massType", "Numerical value is less than minInclusive-limit"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.xml, c.type, false), c.expected) << c.xml;
  }
}

TEST_F(SchemaTest, AllValuesWithNesting) {
  // Here values count as well, and the message names the attribute or child it came from. In the
  // third case the first site is valid and the second is not, so repeated children are checked
  // beyond the first.
  struct {
    const char* xml;
    const char* type;
    std::string expected;
  } cases[] = {
      {"<c name='ab' mass='5'><site>N-term</site></c>", "kqm:componentType", ""},
      {"<c name='ab' mass='-5'><site>N-term</site></c>", "kqm:componentType",
       "Attribute 'mass' -> Numerical value is less than minInclusive-limit"},
      {"<c name='ab'><site>N-term</site><site>middle</site></c>", "kqm:componentType",
       "Element 'kqm:site' -> None of the allowed enumeration values matches value 'middle'"},
      // The extension is checked against its own attributes and its base's.
      {"<d extra='x' name='ab'><site>N-term</site></d>", "kqm:derivedType",
       "Attribute 'extra' -> Value is not integer"},
      {"<d extra='1' name='abcdef'><site>N-term</site></d>", "kqm:derivedType",
       "Attribute 'name' -> String is longer than maxLength-limit"},
      {"<d extra='1' name='ab'><site>C-term</site></d>", "kqm:derivedType", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(c.xml, c.type, true), c.expected) << c.xml;
  }
}

TEST_F(SchemaTest, FindingsNestThroughEveryLevel) {
  kx_xmlschematype outer;
  outer.name = "kqm:outerType";
  outer.isSequence = true;
  outer.childNames = {"kqm:component"};
  outer.childTypeNames = {"kqm:componentType"};
  outer.childMinOccurs = {1};
  outer.childMaxOccurs = {1};
  // Added on top of the fixture's types to give three levels: outer, component and site.
  m_schema.addType(outer);
  // The bad value sits in the innermost element, and each level on the way out puts its own
  // "Element ... ->" in front, so the message reads as a path from the outside in.
  EXPECT_EQ(check("<o><component name='ab'><site>X</site></component></o>", "kqm:outerType", true),
            "Element 'kqm:component' -> Element 'kqm:site' -> "
            "None of the allowed enumeration values matches value 'X'");
}

}  // namespace
}  // namespace tessolin
