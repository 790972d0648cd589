// Set-up shared by the quantitation method and settings tests: parses an
// element given as text inside a quantitation root of a chosen major
// version, and describes a saved element as one line of text, so that a
// case can compare everything written (attributes in order, children,
// text) with one expectation.
#pragma once

#include <algorithm>
#include <string>

#include "kxparser/configfiles/umod_xml_fixture.h"

namespace tessolin::testing_umod {

class QuantDocumentTest : public UmodXmlTest {
 public:
  // The first element of body, under a root without namespace.
  kx_XMLElement parseIn(const std::string& body, const std::string& majorVersion = "2") {
    korvex::test::writeFile(m_dir / "quantitation.xml",
                            "<quantitation majorVersion='" + majorVersion +
                                "' minorVersion='0'>" + body + "</quantitation>");
    EXPECT_TRUE(m_reader.loadFile((m_dir / "quantitation.xml").c_str(), nullptr))
        << m_readErrs.lastText();
    return m_reader.getChildElement(m_reader.getRootElement(), nullptr, 0);
  }

  // {a=1,b=2}[child{...}[...],other]'text', each part only when not empty;
  // attributes by name (the XML library keeps them so, whatever order they
  // were written in).
  std::string describe(const kx_XMLElement& element) {
    std::string text;
    auto names = m_writer.getAttributeNames(element);
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i < names.size(); ++i) {
      text += (i == 0 ? "{" : ",") + names[i] + "=" + attribute(element, names[i].c_str());
    }
    if (!names.empty()) text += "}";
    auto list = m_writer.getChildList(element, "");
    std::string children;
    for (int p = m_writer.listFirst(list); !m_writer.listAtEnd(list, p);
         m_writer.listNext(list, p)) {
      const kx_XMLElement child = m_writer.listItem(list, p);
      children += (children.empty() ? "" : ",") + m_writer.getElementName(child) + describe(child);
    }
    m_writer.releaseChildList(list);
    if (!children.empty()) return text + "[" + children + "]";
    const std::string content = m_writer.getText(element);
    return content.empty() ? text : text + "'" + content + "'";
  }

  // Reads body's element into a new T, saves it and describes what was
  // saved; "read failed" or "save failed" when that step fails.
  template <typename T>
  std::string roundTrip(const std::string& body, const std::string& majorVersion = "2") {
    T item;
    if (!item.loadFromXml(&m_reader, parseIn(body, majorVersion))) return "read failed";
    const kx_XMLElement saved = target();
    if (!item.saveToXml(&m_writer, saved)) return "save failed";
    return describe(saved);
  }
};

}  // namespace tessolin::testing_umod
