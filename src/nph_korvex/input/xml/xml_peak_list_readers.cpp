/*
 * Chooses the SAX reader for the given format number and connects its finished query lines to the
 * dispatch. An unknown format yields false.
 */
#include "nph_korvex/input/xml/xml_peak_list_readers.h"

#include <utility>

#include "nph_korvex/input/xml/sax_dispatcher_bruker.h"
#include "nph_korvex/input/xml/sax_dispatcher_mzdata.h"
#include "nph_korvex/input/xml/sax_dispatcher_mzml.h"

namespace korvex {

XmlPeakListReaders::XmlPeakListReaders(std::string cgiDirectory)
    : m_cgiDirectory(std::move(cgiDirectory)) {}

bool XmlPeakListReaders::read(PeakListDispatch& dispatch, int format, std::string_view content,
                              const std::string& name) {
  XmlReaderContext context;
  context.query = &dispatch.context();
  context.cgiDirectory = m_cgiDirectory;
  // The session belongs to this object and outlives the call, so later documents reuse it; the
  // context holds only a bare pointer.
  if (m_session == nullptr) m_session = std::make_unique<XmlParseSession>();
  context.session = m_session.get();
  // dispatch is captured by reference, so the context must not be used after this call.
  context.handOver = [&dispatch](const QueryLinePool& pool, int line) {
    return dispatch.addQueryFromPeaks(pool, line);
  };
  switch (format) {
    case kFormatMzMl:
      return CSAXDispatcher_mzML::parseXml(content, name, context);
    case kFormatMzData:
      return CSAXDispatcher_mzDataXML::parseXml(content, name, context);
    case kFormatBrukerXml:
      return CSAXDispatcher_BrukerXML::parseXml(content, name, context);
    default:
      return false;
  }
}

}  // namespace korvex
