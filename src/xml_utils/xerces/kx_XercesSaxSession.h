// The streaming parse on Xerces-C's SAX2 reader behind kx_XmlSaxSession:
// the library's use, the installed schemas loaded once and locked, a parser
// kept per way of parsing, and a memory manager that reuses the blocks of
// earlier documents. Only the installed schema (and what it includes) is
// loaded; a DTD, an external entity or a schema hint of the document is
// refused as a parse error, a document type declaration stops the parse
// before any of it is read, and entity expansion is bounded.
#pragma once

#include <memory>

#include "xml_utils/kx_XmlModule.h"

namespace kxparser_internal {

// sink receives the library's start messages and panics; it must outlive
// the session.
std::unique_ptr<kx_XmlSaxSession> makeXercesSaxSession(kx_XmlMessageSink* sink);

}  // namespace kxparser_internal
