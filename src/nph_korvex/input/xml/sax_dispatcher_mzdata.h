// Reads an mzData peak list as SAX events, validated against the installed
// no-namespace mzData schema. The description becomes header entries with
// fixed names ("_mzData.description.admin.sampleName" and so on); each
// spectrum with a precursor becomes one query line, handed over at the
// spectrum's end; in a peptide mass fingerprint search the single spectrum
// without precursor becomes one mass query per peak, handed over at the end
// of the document. Arrays are Base64 floats of 32 or 64 bits in either
// byte order, never compressed.
#pragma once

#include <string>
#include <vector>

#include "nph_korvex/input/xml/sax_dispatcher.h"

namespace korvex {

class CSAXDispatcher_mzDataXML : public CSAXDispatcherAdaptor {
 public:
  // Under the CGI directory.
  static constexpr const char* kSchemaPath = "/../html/xmlns/schema/mzdata/mzdata.xsd";

  explicit CSAXDispatcher_mzDataXML(XmlReaderContext& context);

  static bool parseXml(std::string_view document, const std::string& name,
                       XmlReaderContext& context);

  void startDocument() override;
  void endDocument() override { m_state = 0; }
  void startElement(const char16_t* localname, const Attributes& attrs) override;
  void endElement(const char16_t* localname) override;

 private:
  struct Term {
    std::string accession;
    std::string name;
    std::string value;
  };

  void parameterEntry(int state, const std::string& element, const Attributes& attrs);
  void precursorTerm(const Attributes& attrs);
  void arrayAttributes(const Attributes& attrs);
  void decodeBinaryArray(const std::string& text);
  void startSpectrum(const Attributes& attrs);
  void endSpectrum();
  void endDocumentElement();
  void missingPrecursor();
  void wrongElement(const std::string& name);

  int m_analyzerCount = 0;
  QueryLinePool m_pmfQueries;
  QueryLinePool m_queries;
  bool m_pmfBuilt = false;
  bool m_msmsSeen = false;
  bool m_hasPrecursor = false;
  std::string m_spectrumIdText;
  int m_spectrumNumber = 0;
  std::vector<Term> m_terms;
  int m_mzCount = 0;
  double m_mzSum = 0.0;
  std::vector<int> m_charges;
  bool m_littleEndian = true;
  bool m_32bit = true;
  std::vector<double> m_doubles;
  std::vector<PeakRecord> m_peaks;
  int m_arrayLength = 0;
};

}  // namespace korvex
