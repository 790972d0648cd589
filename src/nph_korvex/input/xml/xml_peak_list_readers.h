// The XML peak-list readers behind the peak-list dispatch's
// XmlPeakListReader interface: format 10 (mzML), 9 (mzData) and 8 (Bruker
// XML), each read by its SAX reader with the dispatch's addQueryFromPeaks as
// the hand-over of query lines. From the first XML peak list on, the XML
// library stays started and each installed schema loaded while the readers
// live. Before it nothing is opened: the upload of another format pays
// neither for loading the XML module nor for the library's start (about 15
// million instructions). Readers are destroyed before the process ends (the
// library's use record in the module is made only with the first parse).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/xml/sax_dispatcher.h"

namespace korvex {

class XmlPeakListReaders : public XmlPeakListReader {
 public:
  // cgiDirectory: the driver's, under whose "../html/xmlns/schema" the
  // schemas are installed.
  explicit XmlPeakListReaders(std::string cgiDirectory);

  bool read(PeakListDispatch& dispatch, int format, std::string_view content,
            const std::string& name) override;

 private:
  std::string m_cgiDirectory;
  std::unique_ptr<XmlParseSession> m_session;
};

}  // namespace korvex
