/*
 * Funnels the Xerces-C callbacks into report, which marks the error and hands the text to the
 * sinks. Errors and fatal errors take the same path and differ only in their text. Apart from
 * panic, which throws, the callbacks return to the library.
 */
#include "xml_utils/xerces/kx_XMLErrorReporter.h"

#include <algorithm>
#include <string>
#include <xercesc/dom/DOMError.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include "xml_utils/kx_XMLMessages.h"
#include "xml_utils/kx_XMLText.h"

namespace kxparser_internal {

void kx_XMLErrorReporter::warning(const xercesc::SAXParseException&) {}

void kx_XMLErrorReporter::error(const xercesc::SAXParseException& exc) {
  reportParseException(exc);
}

void kx_XMLErrorReporter::fatalError(const xercesc::SAXParseException& exc) {
  reportParseException(exc);
}

void kx_XMLErrorReporter::panic(const xercesc::PanicHandler::PanicReasons reason) {
  // Recorded before the throw, so the sinks already hold the reason when the exception reaches a
  // handler.
  report(xercesc::PanicHandler::getPanicReasonString(reason));
  throw kx_XMLPanic();
}

bool kx_XMLErrorReporter::handleError(const xercesc::DOMError& domError) {
  report(xmltext::toUtf8(domError.getMessage()).c_str());
  return false;
}

void kx_XMLErrorReporter::removeList(kx_XmlMessageSink* list) {
  const auto found = std::find(m_lists.begin(), m_lists.end(), list);
  // Only one entry goes, so a sink added twice still receives each message once.
  if (found != m_lists.end()) m_lists.erase(found);
}

void kx_XMLErrorReporter::report(const char* text) {
  // Set outside the loop, so errorSeen works even with no sinks or only null ones.
  m_errorSeen = true;
  for (kx_XmlMessageSink* list : m_lists) {
    if (list != nullptr) list->addMessage(kXmlLibraryFailure, text, nullptr);
  }
}

void kx_XMLErrorReporter::reportParseException(const xercesc::SAXParseException& exc) {
  const std::string text =
      xmltext::toUtf8(exc.getSystemId()) + ":" + " line " + std::to_string(exc.getLineNumber()) +
      ", col " + std::to_string(exc.getColumnNumber()) + " - " + xmltext::toUtf8(exc.getMessage());
  report(text.c_str());
}

}  // namespace kxparser_internal
