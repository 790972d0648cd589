// Reads the Bruker XML peak list: a `pklist` of `pk` elements, each with a
// `mass` and an `absi` (intensity). The file holds one peak list and no
// precursor: with the form's precursor it becomes one MS/MS query, without
// one (a peptide mass fingerprint search) every peak becomes a mass query.
// The document is not validated and no peak is dropped.
#pragma once

#include <string>
#include <vector>

#include "nph_korvex/input/xml/sax_dispatcher.h"

namespace korvex {

class CSAXDispatcher_BrukerXML : public CSAXDispatcherAdaptor {
 public:
  // The format's name in message 243.
  static constexpr const char* kFormatName = "Bruker (.XML)";

  explicit CSAXDispatcher_BrukerXML(XmlReaderContext& context);

  static bool parseXml(std::string_view document, const std::string& name,
                       XmlReaderContext& context);

  void startDocument() override { m_state = 1; }
  void endDocument() override { m_state = 0; }
  void startElement(const char16_t* localname, const Attributes& attrs) override;
  void endElement(const char16_t* localname) override;

 private:
  // The precursor m/z the search form gives; false after message 243.
  bool takePrecursor();
  void readValue(const std::string& text, bool mass);
  void handOverPeaks();
  void wrongElement(const std::string& name);

  double m_precursorMz = 0.0;
  std::vector<PeakRecord> m_peaks;
  int m_peakCount = 0;
  QueryLinePool m_queries;
};

}  // namespace korvex
