/*
 * Loads named crosslinking methods from an XML document and turns them back into one. Reading
 * settles the schema location, parses a local file or fetched text through a kx_XMLHelper, then
 * lets each method element fill its own kx_crosslinking_method. Saving builds a new tree in
 * another helper, optionally validates it, and hands out text only when every step succeeded. Both
 * directions share the method list and the object's error list, and stop at the first failure.
 */
#include "kxparser/configfiles/chemistry/kx_crosslinking_configfile.h"

#include "kxparser/common/kx_configsource.h"
#include "kxparser/common/kx_parserutils.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/http/kx_remote_config.h"
#include "xml_utils/kx_XMLHelper.h"

namespace tessolin {

namespace {

constexpr int kCrosslinkingLoadFailed =
    0x2100;  // "Failed to load crosslinking configuration file: %s"
constexpr int kCrosslinkingSaveFailed =
    0x2101;  // "Failed to save crosslinking configuration file: %s"

// Label given to the helper for a fetched document, for the serialised text and for validation; a
// local file is loaded under its own path instead.
constexpr const char* kDocumentName = "crosslinking.xml";
constexpr const char* kMethodElement = "kxm:method";

}  // namespace

std::string kx_crosslinking_configfile::defaultSchemaLocation() {
  // White space separates the two halves of a schema location, so the path goes through
  // escapeSpaces before it is joined to the namespace.
  return std::string(kNamespace) + " " + kx_parserutils::escapeSpaces(kDefaultSchemaFile);
}

// A plain path such as "schemas/x.xsd" becomes the namespace, one space and that path. The result
// starts with the namespace, so normalising it a second time returns it unchanged.
std::string kx_crosslinking_configfile::normaliseSchemaLocation(const std::string& schemaLocation) {
  if (schemaLocation.empty()) return defaultSchemaLocation();
  // Escaping a finished pair would also hit the space that separates its halves, so it is returned
  // as it is.
  if (schemaLocation.starts_with(kNamespace)) return schemaLocation;
  return std::string(kNamespace) + " " + kx_parserutils::escapeSpaces(schemaLocation);
}

void kx_crosslinking_configfile::defaultValues() {
  m_methods.clear();
  m_majorVersion = "1";
  m_minorVersion = "1";
  m_encoding = "UTF-8";
  m_validate = true;
}

void kx_crosslinking_configfile::setFileName(const char* fileName) {
  m_fileName = fileName != nullptr && *fileName != '\0' ? fileName : kDefaultFileName;
}

void kx_crosslinking_configfile::setSchemaFileName(const char* schemaFileName) {
  m_schemaLocation = schemaFileName != nullptr && *schemaFileName != '\0'
                         ? std::string(schemaFileName)
                         : defaultSchemaLocation();
}

bool kx_crosslinking_configfile::loadDocument(kxparser_internal::kx_XMLHelper& helper,
                                              const std::string& schemaLocation) {
  if (!kx_configsource::isRemotePath(m_fileName.c_str()))
    return helper.loadFile(m_fileName.c_str(), schemaLocation.c_str());
  // The fetcher gets the object's own error list, so what it reports there precedes the general
  // message that read adds.
  kx_remote_config fetcher(&m_errs, &m_settings);
  if (!fetcher.getCrosslinkingXml(m_fileName.c_str())) return false;
  const std::string& text = fetcher.text();
  return helper.loadBuffer(kDocumentName, schemaLocation.c_str(), text.data(),
                           static_cast<unsigned>(text.size()));
}

void kx_crosslinking_configfile::read() {
  // Emptied before the document is opened: if opening fails, the list stays empty, while the
  // versions and encoding keep their former values.
  m_methods.clear();
  if (m_fileName.empty()) m_fileName = kDefaultFileName;
  const std::string schemaLocation = normaliseSchemaLocation(m_schemaLocation);
  kxparser_internal::kx_XMLHelper helper(&m_errs, m_validate, false);
  // Methods are only looked for once the document has loaded, and a failure in either step adds
  // the same single message.
  if (!loadDocument(helper, schemaLocation) || !loadMethods(helper)) {
    m_errs.addMessage(kCrosslinkingLoadFailed, m_fileName.c_str());
  }
}

bool kx_crosslinking_configfile::loadMethods(kxparser_internal::kx_XMLHelper& helper) {
  const kxparser_internal::kx_XMLElement root = helper.getRootElement();
  if (root.isNull() || !helper.isOk()) return false;
  // Versions and encoding are taken over before any method is read, so they describe the new
  // document even when a method later fails.
  m_majorVersion = helper.getAttribute(root, "majorVersion", true, "");
  m_minorVersion = helper.getAttribute(root, "minorVersion", true, "");
  m_encoding = helper.getEncoding();
  kxparser_internal::kx_XMLChildList list = helper.getChildList(root, kMethodElement);
  // Catches an error from the attribute or child list calls above, in which case the loop is
  // skipped.
  bool ok = helper.isOk();
  for (int position = helper.listFirst(list); ok && !helper.listAtEnd(list, position);
       helper.listNext(list, position)) {
    const kxparser_internal::kx_XMLElement child = helper.listItem(list, position);
    if (child.isNull()) continue;
    // The method joins the list only after it has loaded completely. With three methods and an
    // error in the second, the list ends with one entry, the third is not visited and the result
    // is false.
    auto method = std::make_unique<kx_crosslinking_method>();
    ok = method->loadFromXml(&helper, child) && helper.isOk();
    if (ok) m_methods.push_back(std::move(method));
  }
  // Failures in the loop clear ok instead of returning, so that the child list is released on this
  // one path in every case.
  helper.releaseChildList(list);
  return ok;
}

bool kx_crosslinking_configfile::saveToString(std::string& out, bool validate) {
  // Cleared first and filled last from a local text, so a caller never sees a partial document.
  out.clear();
  kxparser_internal::kx_XMLHelper helper(&m_errs, true, false);
  std::string text;
  // A serialiser failure that reaches no list must not pass for a document.
  const bool ok =
      saveDocument(helper, validate) && helper.toText(kDocumentName, text).empty() && m_errs.isOk();
  if (ok) {
    out = std::move(text);
    return true;
  }
  // The target is a string, so there is no file name to put into the message.
  m_errs.addMessage(kCrosslinkingSaveFailed, "");
  return false;
}

bool kx_crosslinking_configfile::saveDocument(kxparser_internal::kx_XMLHelper& helper,
                                              bool validate) const {
  // The saved document names the schema by its bare file name; m_schemaLocation serves only the
  // validation below.
  const std::string location =
      std::string(kNamespace) + " " + kx_parserutils::escapeSpaces("crosslinking_1.xsd");
  // The writer speaks version 1.1 whatever version was read.
  const kxparser_internal::kx_XMLElement root =
      helper.createDocumentNS("crosslinking", kNamespace, "kxm", location.c_str(), "1", "1");
  if (root.isNull() || !helper.isOk()) return false;
  // These are the attributes loadMethods reads the versions from; the stored m_majorVersion and
  // m_minorVersion are not written.
  helper.setAttribute(root, "majorVersion", "1", true);
  helper.setAttribute(root, "minorVersion", "1", true);
  if (!helper.isOk()) return false;
  for (const auto& method : m_methods) {
    const kxparser_internal::kx_XMLElement element =
        helper.createChildElement(root, kMethodElement);
    if (element.isNull() || !helper.isOk()) return false;
    if (!method->saveToXml(&helper, element) || !helper.isOk()) return false;
  }
  // Validation waits until all methods are in the tree, and its outcome is taken from the helper's
  // state in the return below.
  if (validate) {
    helper.validateAgainstSchema(kDocumentName, normaliseSchemaLocation(m_schemaLocation).c_str());
  }
  return helper.isOk();
}

// With duplicate names only the earliest method can be found here. The list keeps ownership, so
// the pointer dies with the next read or defaultValues.
kx_crosslinking_method* kx_crosslinking_configfile::getMethodByName(const char* name) const {
  if (name == nullptr || *name == '\0') return nullptr;
  for (const auto& method : m_methods) {
    if (textcase::equalsIgnoreCase(method->getName(), name)) return method.get();
  }
  return nullptr;
}

// Names are not compared, so duplicates are accepted. Growing the vector moves only the owning
// pointers, so methods already handed out keep their addresses.
void kx_crosslinking_configfile::appendMethod(const kx_crosslinking_method& method) {
  m_methods.push_back(std::make_unique<kx_crosslinking_method>(method));
}

}  // namespace tessolin
