/*
 * Builds the same document twice through the kx_XmlWriter interface, once into a kx_XMLHelper and
 * once into a kx_XmlTextTree, and requires identical text from both. The helper's output is the
 * reference, so no expected text is spelled out here. The cases differ in how the root is created,
 * and three of them share buildNested for the content below it.
 */
#include "xml_utils/kx_XmlTextTree.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "xml_utils/kx_XMLHelper.h"

namespace kxparser_internal {
namespace {

// Builds one document through either writer.
using TextTreeDocument = std::function<void(kx_XmlWriter&)>;

// The name becomes part of the test's name, so it must be unique and made of characters that
// googletest accepts there, such as letters and digits.
struct TextTreeCase {
  const char* name;
  TextTreeDocument build;
};

void buildNested(kx_XmlWriter& writer, const kx_XMLElement& root) {
  const kx_XMLElement item = writer.createChildElement(root, "item");
  // "zeta" is set before "alpha", so a writer that keeps the order of calls and one that sorts
  // attributes would print different text.
  writer.setAttribute(item, "zeta", "last", true);
  writer.setAttribute(item, "alpha", "a&b<c>d\"e'f\tg\nh\ri", true);
  // Setting a name a second time must leave both writers with the same single result.
  writer.setAttribute(item, "alpha", "replaced & kept", true);
  // With false the value becomes a child element, so its special characters are escaped as element
  // text rather than as an attribute value.
  writer.setAttribute(item, "note", "a < b & c > d", false);
  // One child is given an empty text and the next none at all; both must look the same in either
  // output.
  writer.setText(writer.createChildElement(item, "empty"), "");
  writer.createChildElement(item, "bare");
  const kx_XMLElement mixed = writer.createChildElement(root, "mixed");
  writer.setText(mixed, "before ");
  // A second text call on an element that already has text: the tree must treat the earlier text
  // as the helper does.
  writer.setTextInt(mixed, 42);
  writer.createChildElement(root, "last");
}

class XmlTextTreeTest : public ::testing::TestWithParam<TextTreeCase> {};

// The tree prints what the library's serialiser prints for the same calls.
TEST_P(XmlTextTreeTest, PrintsTheLibrarysText) {
  tessolin::kx_errs errs;
  kx_XMLHelper helper(&errs);
  GetParam().build(helper);
  std::string expected;
  // These checks are fatal because text from a failed helper would be no reference to compare
  // with.
  ASSERT_EQ(helper.toText("doc", expected), "");
  ASSERT_TRUE(helper.isOk()) << errs.lastText();

  kx_XmlTextTree tree;
  GetParam().build(tree);
  EXPECT_EQ(tree.toText(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, XmlTextTreeTest,
    ::testing::Values(
        TextTreeCase{"PrefixedNamespace",
                     [](kx_XmlWriter& writer) {
                       buildNested(writer, writer.createDocumentNS("doc", "urn:x", "p",
                                                                   "urn:x doc.xsd", "1", "2"));
                     }},
        TextTreeCase{"DefaultNamespace",
                     [](kx_XmlWriter& writer) {
                       buildNested(writer, writer.createDocumentNS("doc", "urn:x", "",
                                                                   "urn:x doc.xsd", "1", "2"));
                     }},
        TextTreeCase{"NoNamespace",
                     [](kx_XmlWriter& writer) {
                       buildNested(writer, writer.createDocument("doc", "doc.xsd"));
                     }},
        TextTreeCase{"RootAlone",
                     [](kx_XmlWriter& writer) { writer.createDocument("doc", nullptr); }},
        TextTreeCase{"RootWithTextOnly",
                     [](kx_XmlWriter& writer) {
                       writer.setText(writer.createDocument("doc", ""), "just text");
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxparser_internal
