/*
 * Loads the quantitation methods from a local or remote document, looks them up by index or name,
 * and writes them back as text. Reading first builds the schema list from the schema file name,
 * parses the document against it, then notes the root's namespace and replaces the methods. Saving
 * builds a new document from the methods and checks it against the same kind of list. Both
 * directions report through the inherited error list, which is also handed to the XML helper.
 */
#include "kxparser/configfiles/quantitation/kx_quant_configfile.h"

#include <sstream>

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/chemistry/kx_umod_xmlio.h"
#include "kxparser/http/kx_remote_config.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {

namespace {

// In decimal these are 5120 and 5121, the numbers by which the header refers to them.
constexpr int kQuantLoadFailed = 0x1400;  // "Failed to load quantitation configuration file: %s"
constexpr int kQuantSaveFailed = 0x1401;  // "Failed to save quantitation configuration file: %s"

constexpr const char* kQuantDocumentName = "quantitation.xml";
constexpr const char* kQuantMethodElement = "method";
constexpr const char* kVersion2Suffix = "quantitation_2.xsd";

// Spaces in the path must be escaped because a space is what separates the entries of the list:
// "my dir/q.xsd" has to stay one entry, as "my%20dir/q.xsd".
std::string pair(const char* namespaceUri, const std::string& path) {
  return std::string(namespaceUri) + " " + kx_parserutils::escapeSpaces(path);
}

}  // namespace

kx_quant_configfile& getQuantConfigFile() {
  static kx_quant_configfile instance;
  return instance;
}

void kx_quant_configfile::setFileName(const char* fileName) {
  m_fileName = fileName != nullptr && *fileName != '\0' ? fileName : kDefaultFileName;
}

void kx_quant_configfile::setSchemaFileName(const char* schemaFileName) {
  m_schemaFileName = schemaFileName != nullptr ? schemaFileName : "";
}

std::string kx_quant_configfile::getSchemaLocation() const {
  const std::string& name = m_schemaFileName;
  if (name.empty()) return "";
  // A space marks a ready list, so a single schema path must not contain one. The list is kept as
  // given, and only a namespace that does not occur in it gets its default pair appended; a list
  // naming version 2 alone gains the version 1 pair at its end.
  if (name.find(' ') != std::string::npos) {
    std::string list = name;
    if (list.find(kNamespace1) == std::string::npos) list += " " + pair(kNamespace1, kSchemaFile1);
    if (list.find(kNamespace2) == std::string::npos) list += " " + pair(kNamespace2, kSchemaFile2);
    return list;
  }
  // A version 2 file name yields one pair only, so the list then has no schema for version 1
  // documents.
  if (name.ends_with(kVersion2Suffix)) return pair(kNamespace2, name);
  // The version 2 path is derived from the version 1 path, in folder and file name alike:
  // "quantitation_1/quantitation_1.xsd" gives "quantitation_2/quantitation_2.xsd". A name without
  // "quantitation_1" is paired unchanged with both namespaces.
  return pair(kNamespace1, name) + " " +
         pair(kNamespace2, kx_parserutils::replaceAll(name, "quantitation_1", "quantitation_2"));
}

std::string kx_quant_configfile::getDocumentSchemaFile() const {
  std::istringstream pairs(getSchemaLocation());
  std::string uri;
  std::string path;
  // Splitting at white space works because paths in the list are escaped; the match is unescaped
  // again on return. The list is rebuilt on each call, so changing the schema file name after a
  // read changes the answer. With no namespace noted, the loop does not run.
  while (!m_documentNamespace.empty() && pairs >> uri >> path) {
    if (uri == m_documentNamespace) return kx_parserutils::replaceAll(path, "%20", " ");
  }
  return "";
}

void kx_quant_configfile::read() {
  if (m_fileName.empty()) m_fileName = kDefaultFileName;
  const std::string schemaLocation = getSchemaLocation();
  kxparser_internal::kx_XMLHelper helper(&m_errs, true, false);
  const bool loaded = loadDocument(helper, schemaLocation);
  // The document's own namespace decides which schema of the list it is
  // checked against; a document refused by its schema still has its root.
  m_documentNamespace.clear();
  const kxparser_internal::kx_XMLElement root = helper.getRootElement();
  if (!root.isNull()) helper.readAttribute(root, "xmlns", m_documentNamespace, false);
  // When loading fails, loadFromDocument is not called, so the methods and version numbers of an
  // earlier read stay in place, although the namespace has already been replaced.
  if (!loaded || !loadFromDocument(helper)) {
    m_errs.addMessage(kQuantLoadFailed, m_fileName.c_str());
  }
}

bool kx_quant_configfile::loadDocument(kxparser_internal::kx_XMLHelper& helper,
                                       const std::string& schemaLocation) {
  if (!kx_configsource::isRemotePath(m_fileName.c_str())) {
    return helper.loadFile(m_fileName.c_str(), schemaLocation.c_str());
  }
  kx_remote_config fetcher(&m_errs, &m_settings);
  if (!fetcher.getQuantitationXml(m_fileName.c_str())) return false;
  const std::string& text = fetcher.text();
  // A fetched document is parsed from memory under the fixed name "quantitation.xml", whereas
  // message 5120 still gives the configured file name.
  return helper.loadBuffer(kQuantDocumentName, schemaLocation.c_str(), text.data(),
                           static_cast<unsigned>(text.size()));
}

bool kx_quant_configfile::loadFromDocument(kxparser_internal::kx_XMLHelper& helper) {
  m_methods.clear();
  // These defaults remain only when there is no usable root; otherwise both are overwritten by the
  // root's attributes.
  m_majorVersion = "2";
  m_minorVersion = "4";
  const kxparser_internal::kx_XMLElement root = helper.getRootElement();
  if (root.isNull() || !helper.isOk()) return false;
  m_majorVersion = helper.getAttribute(root, "majorVersion", true, "");
  m_minorVersion = helper.getAttribute(root, "minorVersion", true, "");
  if (!helper.isOk() || helper.countChildElements(root, kQuantMethodElement) <= 0) return false;
  return umod_xml::readChildren(&helper, root, kQuantMethodElement, m_methods,
                                [](kx_quant_method& method, auto* methodHelper, const auto& child) {
                                  return method.loadFromXml(methodHelper, child);
                                });
}

std::string kx_quant_configfile::saveToString() {
  kxparser_internal::kx_XMLHelper helper(&m_errs, true, false);
  if (!buildDocument(helper)) {
    m_errs.addMessage(kQuantSaveFailed, kQuantDocumentName);
    return "";
  }
  const std::string schemaLocation = getSchemaLocation();
  helper.validateAgainstSchema(kQuantDocumentName, schemaLocation.c_str());
  std::string text;
  const std::string failure = helper.toText(kQuantDocumentName, text);
  // The result of the schema check is not taken above. Its messages reach m_errs through the
  // helper, which is why the list is tested here along with the failure text.
  if (!failure.empty() || !m_errs.isOk()) m_errs.addMessage(kQuantSaveFailed, kQuantDocumentName);
  return text;
}

bool kx_quant_configfile::buildDocument(kxparser_internal::kx_XMLHelper& helper) const {
  // The written location holds the bare file name "quantitation_2.xsd", not the configured schema
  // path, so local folders do not end up in the saved text.
  const std::string location = std::string(kNamespace2) + " " + kVersion2Suffix;
  // Always written as version 2.4, whatever version was read.
  const kxparser_internal::kx_XMLElement root =
      helper.createDocumentNS("quantitation", kNamespace2, "", location.c_str(), "2", "4");
  if (root.isNull() || !helper.isOk()) return false;
  for (const auto& method : m_methods) {
    const kxparser_internal::kx_XMLElement element =
        helper.createChildElement(root, kQuantMethodElement);
    if (element.isNull() || !helper.isOk()) return false;
    if (!method->saveToXml(&helper, element) || !helper.isOk()) return false;
  }
  return true;
}

const kx_quant_method* kx_quant_configfile::getMethodByNumber(int index) const {
  return umod_xml::itemAt(m_methods, index);
}

const kx_quant_method* kx_quant_configfile::getMethodByName(const char* name) const {
  if (name == nullptr) return nullptr;
  for (const auto& method : m_methods) {
    // The search runs in list order, so with two methods named "A" and "a" the earlier one is
    // found for either spelling, and an appended duplicate stays reachable by index only.
    if (textcase::equalsIgnoreCase(method->getName(), name)) return method.get();
  }
  return nullptr;
}

void kx_quant_configfile::appendMethod(const kx_quant_method& method) {
  // The vector holds pointers, so when it grows the methods themselves do not move, and pointers
  // handed out earlier remain valid.
  m_methods.push_back(std::make_unique<kx_quant_method>(method));
}

}  // namespace tessolin
