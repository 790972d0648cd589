/*
 * Turns element handles into a strictly nested sequence of calls on an XmlTextWriter that writes
 * to m_file. m_elements mirrors the text writer's open elements, and a handle is the address of
 * one of its records; std::list keeps those addresses valid while other records come and go.
 * Operations that add content first call closeUpTo, which makes the given element the innermost
 * open one.
 */
#include "xml_utils/kx_SaxWriter.h"

#include "pal/pal_exception.h"

namespace kxparser_internal {

kx_SaxWriter::~kx_SaxWriter() {
  try {
    close();
  } catch (...) {
    // Destruction never throws; an unfinished document stays unfinished.
  }
}

bool kx_SaxWriter::open(const std::string& path) {
  if (isOpen()) return false;
  m_file.open(path, std::ios::binary | std::ios::trunc);
  if (!m_file) return false;
  m_file << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  m_text = std::make_unique<XmlTextWriter>(m_file);
  return static_cast<bool>(m_file);
}

bool kx_SaxWriter::close() {
  if (!isOpen()) return true;
  closeUpTo(kx_XMLElement());
  // The order matters: destroying the text writer pushes its remaining buffer into m_file, so this
  // must come before the file is closed and its state is tested. The clear afterwards lets the
  // same object open another file.
  m_text.reset();
  m_file.close();
  const bool written = !m_file.fail();
  m_file.clear();
  return written;
}

XmlTextWriter& kx_SaxWriter::text() {
  if (m_text == nullptr) {
    throw NARROW_CHAR_PAL::AssertFailure("Invalid xml state/transition", __LINE__, __FILE__);
  }
  return *m_text;
}

kx_XMLElement kx_SaxWriter::startElement(const std::string& name) {
  text().startElement(name.c_str());
  // Recorded only after the text writer has accepted the tag, so a call that throws leaves no
  // record without an open element.
  m_elements.push_back(ElementRecord{name});
  return kx_XMLElement(&m_elements.back());
}

kx_XMLElement kx_SaxWriter::createDocument(const char* rootName,
                                           const char* noNamespaceSchemaLocation) {
  // Ending everything first makes a second root throw; otherwise it would be nested inside the
  // first document's open element.
  closeUpTo(kx_XMLElement());
  const kx_XMLElement root = startElement(orEmpty(rootName));
  if (noNamespaceSchemaLocation != nullptr && *noNamespaceSchemaLocation != '\0') {
    text().attribute("xmlns:xsi", kSchemaInstanceNamespace);
    text().attribute("xsi:noNamespaceSchemaLocation", noNamespaceSchemaLocation);
  }
  return root;
}

kx_XMLElement kx_SaxWriter::createDocumentNS(const char* rootName, const char* namespaceUri,
                                             const char* prefix, const char* schemaLocation,
                                             const char* majorVersion, const char* minorVersion) {
  closeUpTo(kx_XMLElement());
  const std::string prefixText = orEmpty(prefix);
  const std::string name =
      prefixText.empty() ? orEmpty(rootName) : prefixText + ":" + orEmpty(rootName);
  const kx_XMLElement root = startElement(name);
  XmlTextWriter& out = text();
  if (!prefixText.empty()) out.attribute(("xmlns:" + prefixText).c_str(), orEmpty(namespaceUri));
  if (!orEmpty(majorVersion).empty()) out.attribute("majorVersion", majorVersion);
  if (!orEmpty(minorVersion).empty()) out.attribute("minorVersion", minorVersion);
  if (prefixText.empty()) out.attribute("xmlns", orEmpty(namespaceUri));
  if (!orEmpty(schemaLocation).empty()) {
    out.attribute("xmlns:xsi", kSchemaInstanceNamespace);
    out.attribute("xsi:schemaLocation", schemaLocation);
  }
  return root;
}

kx_XMLElement kx_SaxWriter::createChildElement(const kx_XMLElement& parent, const char* name) {
  closeUpTo(parent);
  return startElement(orEmpty(name));
}

void kx_SaxWriter::setAttribute(const kx_XMLElement& element, const char* name, const char* value,
                                bool asAttribute) {
  if (asAttribute) {
    // The attribute goes into whichever start tag is still open and element is not consulted, so
    // set attributes before adding children or text.
    text().attribute(name, orEmpty(value));
  } else {
    closeUpTo(element);
    // Opened and ended within one call, so it needs no record in m_elements.
    text().simpleElement(orEmpty(name), orEmpty(value));
  }
}

void kx_SaxWriter::setText(const kx_XMLElement& element, const char* value) {
  closeUpTo(element);
  text().text(orEmpty(value));
}

void kx_SaxWriter::closeUpTo(const kx_XMLElement& element) {
  // The handle must belong to an element that is still open: one that matches no record ends them
  // all, just as a null handle does.
  while (!m_elements.empty() && &m_elements.back() != element.node()) {
    text().endElement();
    m_elements.pop_back();
  }
}

}  // namespace kxparser_internal
