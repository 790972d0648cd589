// The XML module's one exported symbol (see xml_utils/kx_XmlModule.h).
#include <new>

#include "xml_utils/kx_XmlModule.h"
#include "xml_utils/xerces/kx_XercesDocument.h"
#include "xml_utils/xerces/kx_XercesSaxSession.h"

namespace kxparser_internal {
namespace {

std::unique_ptr<kx_XmlDocument> makeDocument(kx_XmlMessageSink* sink, bool validate,
                                             bool createSchemaInfo) {
  // Lack of memory becomes a null pointer, which the caller has to check for; other exceptions
  // pass through.
  try {
    return std::make_unique<kx_XercesDocument>(sink, validate, createSchemaInfo);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::unique_ptr<kx_XmlSaxSession> makeSaxSession(kx_XmlMessageSink* sink) {
  try {
    return makeXercesSaxSession(sink);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Has static storage, so the pointer handed out stays valid while the module is loaded and is not
// the caller's to free.
constexpr kx_XmlModuleEntry kEntry{kXmlModuleInterface, &makeDocument, &makeSaxSession};

}  // namespace
}  // namespace kxparser_internal

// C linkage keeps the name unmangled for a lookup by name. Only an exactly equal interface number
// gets the entry; older and newer ones get null.
extern "C" __attribute__((visibility("default"))) const kxparser_internal::kx_XmlModuleEntry*
korvex_xml_module(int interfaceVersion) {
  return interfaceVersion == kxparser_internal::kXmlModuleInterface ? &kxparser_internal::kEntry
                                                                    : nullptr;
}
