// Turns every problem that Xerces-C reports through its callbacks into message
// 2049 "XML library failure with error: %s" on each of its sinks, in
// order: parse errors (with system id, line and column), serializer and DOM
// errors, and library panics. Warnings are ignored. errorSeen tells whether an
// error arrived since the last resetErrors (the parser resets at each parse).
#pragma once

#include <exception>
#include <list>
#include <xercesc/dom/DOMErrorHandler.hpp>
#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/util/PanicHandler.hpp>

#include "xml_utils/kx_XmlModule.h"

namespace kxparser_internal {

// Thrown by panic once the panic has been recorded: Xerces requires that a
// panic handler does not return, and the library is unusable afterwards.
class kx_XMLPanic : public std::exception {
 public:
  const char* what() const noexcept override { return "XML library panic"; }
};

class kx_XMLErrorReporter : public xercesc::ErrorHandler,
                            public xercesc::PanicHandler,
                            public xercesc::DOMErrorHandler {
 public:
  kx_XMLErrorReporter() = default;
  // A null sink is kept as an entry and skipped when messages are added.
  explicit kx_XMLErrorReporter(kx_XmlMessageSink* first) { m_lists.push_back(first); }

  void warning(const xercesc::SAXParseException& exc) override;
  void error(const xercesc::SAXParseException& exc) override;
  void fatalError(const xercesc::SAXParseException& exc) override;
  void resetErrors() override { m_errorSeen = false; }
  [[noreturn]] void panic(const xercesc::PanicHandler::PanicReasons reason) override;
  // Returns false: the library stops the operation that failed.
  bool handleError(const xercesc::DOMError& domError) override;

  bool errorSeen() const { return m_errorSeen; }
  void addList(kx_XmlMessageSink* list) { m_lists.push_back(list); }
  // Removes the first entry equal to list.
  void removeList(kx_XmlMessageSink* list);
  // Adds message 2049 with text to every list and sets errorSeen.
  void report(const char* text);

 private:
  void reportParseException(const xercesc::SAXParseException& exc);

  bool m_errorSeen = false;
  std::list<kx_XmlMessageSink*> m_lists;
};

}  // namespace kxparser_internal
