// Set-up shared by the Unimod element tests: parses one element given as
// text (the "umod" prefix declared around it) and offers an empty element of
// a scratch document to save into, with small readers for what was saved.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin::testing_umod {

using kxparser_internal::kx_XMLElement;
using kxparser_internal::kx_XMLHelper;

// What a reader reports for a field whose text is not of the form it needs.
constexpr int kWrongFormat = 2053;

class UmodXmlTest : public ::testing::Test {
 protected:
  // The element of xml, parsed without validation.
  kx_XMLElement parse(const std::string& xml) {
    korvex::test::writeFile(
        m_dir / "element.xml",
        "<umod:x xmlns:umod='http://www.example.org/xmlns/schema/unimod_2'>" + xml + "</umod:x>");
    EXPECT_TRUE(m_reader.loadFile((m_dir / "element.xml").c_str(), nullptr))
        << m_readErrs.lastText();
    return m_reader.getChildElement(m_reader.getRootElement(), nullptr, 0);
  }

  // A fresh element to save into.
  kx_XMLElement target() { return m_writer.createDocument("MyName", nullptr); }

  bool has(const kx_XMLElement& element, const char* name) {
    std::string ignored;
    return m_writer.readAttribute(element, name, ignored, false);
  }
  std::string attribute(const kx_XMLElement& element, const char* name) {
    return m_writer.getAttribute(element, name, false, "<absent>");
  }
  // Names of the element's child elements, in order.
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
  kx_XMLElement child(const kx_XMLElement& element, const char* name, int index = 0) {
    return m_writer.getChildElement(element, name, index);
  }

  korvex::test::TempDir m_dir;
  kx_errs m_readErrs;
  kx_XMLHelper m_reader{&m_readErrs};
  kx_errs m_writeErrs;
  kx_XMLHelper m_writer{&m_writeErrs};
};

}  // namespace tessolin::testing_umod
