// The XML peak-list readers behind the peak-list dispatch's
// XmlPeakListReader interface: format 10 (mzML), 9 (mzData) and 8 (Bruker
// XML), each read by its SAX reader with the dispatch's addQueryFromPeaks as
// the hand-over of query lines.
#pragma once

#include <string>

#include "nph_korvex/input/peak_list_dispatch.h"

namespace korvex {

class XmlPeakListReaders : public XmlPeakListReader {
 public:
  // context: the search's query context; cgiDirectory: the driver's, under
  // whose "../html/xmlns/schema" the schemas are installed.
  XmlPeakListReaders(QueryContext& context, std::string cgiDirectory);

  bool read(PeakListDispatch& dispatch, int format, const std::string& path) override;

 private:
  QueryContext& m_context;
  std::string m_cgiDirectory;
};

}  // namespace korvex
