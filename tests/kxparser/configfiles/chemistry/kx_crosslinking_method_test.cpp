/*
 * Checks how a single crosslinking method is loaded from XML, changed, copied and written back.
 * load() parses a fragment through m_reader and returns the method, and save() writes a method
 * into a fresh document held by m_writer, which the tests then inspect element by element. Much of
 * the checking is about the difference between something absent and something present but empty,
 * which has to survive loading, copying and saving. Reader and writer keep separate error lists,
 * so a failure shows which side it came from.
 */
#include "kxparser/configfiles/chemistry/kx_crosslinking_method.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {
namespace {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

// Parses one "kxm:method" element given as text and saves methods into
// elements of a scratch document.
class CrosslinkingMethodTest : public ::testing::Test {
 protected:
  // The fragment has no namespace declaration of its own, so it is wrapped in a root that binds
  // kxm. The method is then the root's first kxm:method child. The checks here are non-fatal:
  // after a failed parse the function still goes on and returns whatever method it has, so later
  // failures in a test may stem from here.
  kx_crosslinking_method load(const std::string& methodXml) {
    korvex::test::writeFile(
        m_dir / "method.xml",
        "<kxm:x xmlns:kxm='http://www.korvex.org/xmlns/schema/crosslinking_1'>" + methodXml +
            "</kxm:x>");
    EXPECT_TRUE(m_reader.loadFile((m_dir / "method.xml").c_str(), nullptr))
        << m_readErrs.lastText();
    kx_crosslinking_method method;
    const kx_XMLElement element =
        m_reader.getChildElement(m_reader.getRootElement(), "kxm:method", 0);
    EXPECT_TRUE(method.loadFromXml(&m_reader, element)) << m_readErrs.lastText();
    return method;
  }

  // The method writes its attributes and groups straight into the element it is given and doesn't
  // create a kxm:method element. That is why the root can carry any name, and why the children of
  // the returned element are the groups themselves.
  kx_XMLElement save(const kx_crosslinking_method& method) {
    const kx_XMLElement element = m_writer.createDocument("MyName", nullptr);
    EXPECT_TRUE(method.saveToXml(&m_writer, element)) << m_writeErrs.lastText();
    return element;
  }

  // Returns the names in document order, which the order test relies on. The empty name passed to
  // getChildList() selects children of any name. The list is walked by position through m_writer
  // and has to be released there afterwards, so a return added inside the loop would skip the
  // release.
  std::vector<std::string> childNames(const kx_XMLElement& element) {
    std::vector<std::string> names;
    auto list = m_writer.getChildList(element, "");
    for (int p = m_writer.listFirst(list); !m_writer.listAtEnd(list, p);
         m_writer.listNext(list, p)) {
      names.push_back(m_writer.getElementName(m_writer.listItem(list, p)));
    }
    m_writer.releaseChildList(list);
    return names;
  }

  // The order of these members matters: each helper is given a pointer to its error list, so the
  // list is declared before it. It is then constructed first and destroyed last.
  korvex::test::TempDir m_dir;
  kx_errs m_readErrs;
  kx_XMLHelper m_reader{&m_readErrs};
  kx_errs m_writeErrs;
  kx_XMLHelper m_writer{&m_writeErrs};
};

// Values stay as text exactly as written: the parameter " 4" keeps its leading blank and TRUE is
// not turned into a flag. Parameter names, on the other hand, are matched without regard to case.
TEST_F(CrosslinkingMethodTest, LoadsEveryGroupAndKeepsValuesAsText) {
  const kx_crosslinking_method method = load(
      "<kxm:method name='DSS' strategy='NONE'>"
      "<kxm:linkers><kxm:linker ModFileName='Xlink:DSS (K)'><kxm:monolink>156</kxm:monolink>"
      "<kxm:does_not_pair_with ModFileName='Xlink:BS3 (K)'/><kxm:does_not_pair_with/>"
      "</kxm:linker></kxm:linkers>"
      "<kxm:accessions><kxm:accession DatabaseName='SP'>P1</kxm:accession>"
      "<kxm:accession>P2</kxm:accession></kxm:accessions>"
      "<kxm:scope><kxm:parameter name='IntraLink'>TRUE</kxm:parameter></kxm:scope>"
      "<kxm:filters><kxm:parameter name='MinLen' description='d'> 4</kxm:parameter>"
      "</kxm:filters><kxm:settings/></kxm:method>");
  EXPECT_EQ(method.getName(), "DSS");
  EXPECT_EQ(method.getStrategy(), "NONE");
  // The input has no description attribute, which is reported as absent and not as an empty
  // string.
  EXPECT_FALSE(method.hasDescription());

  ASSERT_NE(method.getLinkers(), nullptr);
  ASSERT_EQ(method.getLinkers()->getNumberOfLinkers(), 1);
  const kx_crosslinking_linker* linker = method.getLinkers()->getLinker(0);
  EXPECT_EQ(linker->getModFileName(), "Xlink:DSS (K)");
  ASSERT_EQ(linker->getNumberOfMonolinks(), 1);
  EXPECT_EQ(linker->getMonolink(0)->getText(), "156");
  ASSERT_EQ(linker->getNumberOfDoesNotPairWith(), 2);
  EXPECT_EQ(linker->getDoesNotPairWith(0)->getModFileName(), "Xlink:BS3 (K)");
  // An entry without its attribute still counts as an entry, which is why the list above has 2
  // items.
  EXPECT_FALSE(linker->getDoesNotPairWith(1)->hasModFileName());

  ASSERT_NE(method.getAccessions(), nullptr);
  ASSERT_EQ(method.getAccessions()->getNumberOfAccessions(), 2);
  EXPECT_EQ(method.getAccessions()->getAccession(0)->getDatabaseName(), "SP");
  EXPECT_EQ(method.getAccessions()->getAccession(0)->getAccession(), "P1");
  EXPECT_FALSE(method.getAccessions()->getAccession(1)->hasDatabaseName());

  ASSERT_NE(method.getScope(), nullptr);
  EXPECT_EQ(method.getScope()->getParameterByName("intralink")->getValue(), "TRUE");
  ASSERT_NE(method.getFilters(), nullptr);
  ASSERT_NE(method.getFilters()->getParameterByName("minlen"), nullptr);
  EXPECT_EQ(method.getFilters()->getParameterByName("MINLEN")->getValue(), " 4");
  EXPECT_EQ(method.getFilters()->getItem(0)->getDescription(), "d");
  // An empty settings element gives a group with 0 parameters, whereas a group missing from the
  // input gives a null pointer. Callers have to check the pointer before they count.
  ASSERT_NE(method.getSettings(), nullptr);
  EXPECT_EQ(method.getSettings()->getNumberOfParameters(), 0);
}

// The first group has 1 linker and the second has 2. Merging them would give 3 and taking the last
// would give 2, so a count of 1 with the name A identifies the first.
TEST_F(CrosslinkingMethodTest, OnlyTheFirstOfRepeatedGroupsIsReadAndWritten) {
  const kx_crosslinking_method method = load(
      "<kxm:method><kxm:linkers><kxm:linker ModFileName='A'/></kxm:linkers>"
      "<kxm:linkers><kxm:linker ModFileName='B'/><kxm:linker/></kxm:linkers></kxm:method>");
  ASSERT_EQ(method.getLinkers()->getNumberOfLinkers(), 1);
  EXPECT_EQ(method.getLinkers()->getLinker(0)->getModFileName(), "A");
  EXPECT_EQ(childNames(save(method)), std::vector<std::string>{"kxm:linkers"});
}

// The input lists the groups in a different order, starting with settings and ending with linkers,
// so the expected sequence can't come from merely repeating what was read.
TEST_F(CrosslinkingMethodTest, GroupsAreWrittenInFixedOrder) {
  const kx_crosslinking_method method = load(
      "<kxm:method><kxm:settings/><kxm:scope/><kxm:accessions/><kxm:filters/>"
      "<kxm:linkers/></kxm:method>");
  const kx_XMLElement saved = save(method);
  EXPECT_EQ(childNames(saved),
            (std::vector<std::string>{"kxm:linkers", "kxm:accessions", "kxm:scope", "kxm:filters",
                                      "kxm:settings"}));
  // An empty group still writes its element, with nothing in it.
  EXPECT_TRUE(childNames(m_writer.getChildElement(saved, "kxm:scope", 0)).empty());
}

// The strategy field holds what getAttribute() is expected to return, which is the fallback
// "<absent>" when the attribute was not written.
struct AttributeCase {
  const char* methodXml;
  bool strategyWritten;
  const char* strategy;
};

class CrosslinkingMethodAttributeTest : public CrosslinkingMethodTest,
                                        public ::testing::WithParamInterface<AttributeCase> {};

// None of the inputs has child elements, so every group pointer has to be null and the saved
// element has to stay without children.
TEST_P(CrosslinkingMethodAttributeTest, OnlyPresentAttributesAreWritten) {
  const kx_crosslinking_method method = load(GetParam().methodXml);
  EXPECT_EQ(method.getLinkers(), nullptr);
  EXPECT_EQ(method.getAccessions(), nullptr);
  EXPECT_EQ(method.getScope(), nullptr);
  EXPECT_EQ(method.getFilters(), nullptr);
  EXPECT_EQ(method.getSettings(), nullptr);
  const kx_XMLElement saved = save(method);
  EXPECT_TRUE(childNames(saved).empty());
  EXPECT_EQ(m_writer.hasAttribute(saved, "strategy"), GetParam().strategyWritten);
  // The last argument is returned when the attribute is missing. A marker that no case uses as a
  // value keeps a missing strategy apart from strategy='', which an empty fallback would blur.
  EXPECT_EQ(m_writer.getAttribute(saved, "strategy", false, "<absent>"), GetParam().strategy);
  EXPECT_FALSE(m_writer.hasAttribute(saved, "description"));
}

INSTANTIATE_TEST_SUITE_P(
    Strategy, CrosslinkingMethodAttributeTest,
    ::testing::Values(AttributeCase{"<kxm:method name='m'/>", false, "<absent>"},
                      AttributeCase{"<kxm:method name='m' strategy=''/>", true, ""},
                      AttributeCase{"<kxm:method strategy='Brute-Force'/>", true, "Brute-Force"}));

// The first parameter has no name attribute and the second has an empty one. Looking up "" skips
// the first and returns "8", so a missing name is not treated as an empty name. A null name
// matches neither of them.
TEST_F(CrosslinkingMethodTest, UnnamedParameterIsKeptButNeverFoundByName) {
  const kx_crosslinking_method method = load(
      "<kxm:method><kxm:filters><kxm:parameter>7</kxm:parameter>"
      "<kxm:parameter name=''>8</kxm:parameter></kxm:filters></kxm:method>");
  const kx_crosslinking_filters* filters = method.getFilters();
  ASSERT_EQ(filters->getNumberOfParameters(), 2);
  EXPECT_EQ(filters->getParameterByName("")->getValue(), "8");
  EXPECT_EQ(filters->getParameterByName(nullptr), nullptr);

  kx_crosslinking_method unnamedOnly;
  kx_crosslinking_filters group;
  // Adds a copy of the unnamed parameter, and the group takes ownership of that copy; the original
  // stays with the loaded method.
  group.addParameter(std::make_unique<kx_crosslinking_parameter>(*filters->getItem(0)));
  EXPECT_EQ(group.getParameterByName(""), nullptr);
  unnamedOnly.setFilters(&group);
  const kx_XMLElement saved = save(unnamedOnly);
  const kx_XMLElement parameter =
      m_writer.getChildElement(m_writer.getChildElement(saved, "kxm:filters", 0), nullptr, 0);
  // Copying and saving must not turn the missing name into name="", or the parameter would be
  // found under the empty name after the next load.
  EXPECT_FALSE(m_writer.hasAttribute(parameter, "name"));
  EXPECT_EQ(m_writer.getText(parameter), "7");
}

// The cases run against one shared list, so their order matters. With 2 parameters, -1 and 2 are
// refused. Index 0 is then deleted, which leaves 1 parameter, and index 1, valid a moment before,
// is now refused as well.
TEST_F(CrosslinkingMethodTest, DeleteParameterRejectsIndexesOutsideTheList) {
  kx_crosslinking_method method = load(
      "<kxm:method><kxm:scope><kxm:parameter name='IntraLink'>1</kxm:parameter>"
      "<kxm:parameter name='InterLink'>0</kxm:parameter></kxm:scope></kxm:method>");
  kx_crosslinking_scope* scope = method.getScope();
  struct Case {
    int index;
    bool deleted;
  };
  for (const Case c : {Case{-1, false}, Case{2, false}, Case{0, true}, Case{1, false}}) {
    // Taken afresh in each round because an earlier case may have shortened the list; a refused
    // index has to leave the count as it was.
    const int before = scope->getNumberOfParameters();
    EXPECT_EQ(scope->deleteParameter(c.index), c.deleted) << c.index;
    EXPECT_EQ(scope->getNumberOfParameters(), before - (c.deleted ? 1 : 0)) << c.index;
  }
  // Deleting index 0 moved InterLink down from 1 to 0. IntraLink is gone by now, so deleting it by
  // name reports false.
  EXPECT_EQ(scope->getItem(0)->getName(), "InterLink");
  EXPECT_FALSE(scope->deleteParameterByName("intralink"));
  EXPECT_TRUE(scope->deleteParameterByName("INTERLINK"));
  EXPECT_EQ(scope->getNumberOfParameters(), 0);
}

// The copy is made first and the original is changed afterwards, so any shared part would show in
// the copy. Presence is copied too: description='' stays present and strategy stays absent.
TEST_F(CrosslinkingMethodTest, CopyIsDeepAndKeepsPresence) {
  kx_crosslinking_method original = load(
      "<kxm:method name='DSS' description=''><kxm:linkers><kxm:linker ModFileName='L'>"
      "<kxm:monolink>1</kxm:monolink></kxm:linker></kxm:linkers>"
      "<kxm:accessions><kxm:accession DatabaseName='D'>A</kxm:accession></kxm:accessions>"
      "<kxm:settings><kxm:parameter name='MaxProteins'>3</kxm:parameter></kxm:settings>"
      "</kxm:method>");
  const kx_crosslinking_method copy(original);
  // Has to come before clearGroups(), since afterwards the original has no settings group to go
  // through.
  original.getSettings()->getParameterByName("MaxProteins")->setValue("9");
  original.clearGroups();
  original.setName("other");

  EXPECT_EQ(copy.getName(), "DSS");
  EXPECT_TRUE(copy.hasDescription());
  EXPECT_FALSE(copy.hasStrategy());
  ASSERT_NE(copy.getSettings(), nullptr);
  EXPECT_EQ(copy.getSettings()->getParameterByName("MaxProteins")->getValue(), "3");
  EXPECT_EQ(copy.getLinkers()->getLinker(0)->getMonolink(0)->getText(), "1");
  EXPECT_EQ(copy.getAccessions()->getAccession(0)->getDatabaseName(), "D");
  EXPECT_EQ(copy.getScope(), nullptr);
}

// Both checks hand back the error as text, and the text names the schema type kxm:methodType, not
// the name of the method. They take a null argument here.
TEST_F(CrosslinkingMethodTest, ValidatingAnUnwritableMethodNamesItsType) {
  kx_crosslinking_method method;
  method.setName("\xff\xfe");  // not UTF-8: the writer refuses it
  EXPECT_EQ(method.validateStructure(nullptr),
            "Cannot create xml-element of the type kxm:methodType");
  EXPECT_EQ(method.validateAll(nullptr), "Cannot create xml-element of the type kxm:methodType");
}

}  // namespace
}  // namespace tessolin
