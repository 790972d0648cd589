#include "nph_korvex/input/xml/xml_peak_list_readers.h"

#include <utility>

#include "nph_korvex/input/xml/sax_dispatcher.h"
#include "nph_korvex/input/xml/sax_dispatcher_bruker.h"
#include "nph_korvex/input/xml/sax_dispatcher_mzdata.h"
#include "nph_korvex/input/xml/sax_dispatcher_mzml.h"

namespace korvex {

XmlPeakListReaders::XmlPeakListReaders(QueryContext& context, std::string cgiDirectory)
    : m_context(context), m_cgiDirectory(std::move(cgiDirectory)) {}

bool XmlPeakListReaders::read(PeakListDispatch& dispatch, int format, const std::string& path) {
  XmlReaderContext context;
  context.query = &m_context;
  context.cgiDirectory = m_cgiDirectory;
  context.handOver = [&dispatch](const QueryLinePool& pool, int line) {
    return dispatch.addQueryFromPeaks(pool, line);
  };
  switch (format) {
    case kFormatMzMl:
      return CSAXDispatcher_mzML::parseXml(path, context);
    case kFormatMzData:
      return CSAXDispatcher_mzDataXML::parseXml(path, context);
    case kFormatBrukerXml:
      return CSAXDispatcher_BrukerXML::parseXml(path, context);
    default:
      return false;
  }
}

}  // namespace korvex
