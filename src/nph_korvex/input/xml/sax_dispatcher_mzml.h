// Reads an mzML 1.1 peak list (plain or wrapped in indexedmzML) as SAX
// events. The document's header becomes header entries ("_mzML.cvList.cv.01"
// and so on, with one entry per attribute); referenceable parameter groups
// are kept for the spectra, scans and arrays that refer to them; each MS/MS
// spectrum becomes one query line handed over at its end, and in a peptide
// mass fingerprint search the single MS1 spectrum becomes one mass query per
// peak, handed over at the end of the mzML element.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/input/xml/sax_dispatcher.h"

namespace korvex {

class CSAXDispatcher_mzML : public CSAXDispatcherAdaptor {
 public:
  // The namespace of the PSI mzML standard.
  static constexpr const char* kNamespace = "http://psi.hupo.org/ms/mzml";
  // Under the CGI directory.
  static constexpr const char* kSchemaPath = "/../html/xmlns/schema/mzML/mzML1.1.0_idx.xsd";

  explicit CSAXDispatcher_mzML(XmlReaderContext& context);

  // Reads document, named name in messages. False after a stopping message.
  static bool parseXml(std::string_view document, const std::string& name,
                       XmlReaderContext& context);

  void startDocument() override;
  void endDocument() override;
  void startElement(const char16_t* localname, const Attributes& attrs) override;
  void endElement(const char16_t* localname) override;

 protected:
  // The current spectrum's peaks as decoded so far.
  const std::vector<PeakRecord>& spectrumPeaks() const { return m_peaks; }

 private:
  void record(const Attributes& attrs, bool root);
  void startSpectrum(const Attributes& attrs);
  void endSpectrum();
  void endMzml();
  void setMsLevel(const std::string& value);
  // The spectrum's own title term, when it holds text, in place of its id.
  void setTitle(const std::string& title);
  void addRetentionTime(const Attributes& attrs);
  void precursorTerm(const Attributes& attrs);
  void arrayTerm(const std::string& accession);
  void arrayGroup(const std::string& group);
  void decodeBinary(const std::string& text);
  // The value of accession in the group; false when either is unknown.
  bool groupValue(const std::string& group, const std::string& accession,
                  std::string* value = nullptr) const;
  bool readInt(const std::string& text, int& value);
  bool readDouble(const std::string& text, double& value);
  void negateCharges();

  // "_" and the names of the open elements (indexedmzML aside), each
  // followed by ".": what a header entry's name starts with.
  std::string m_prefix = "_";
  // m_prefix's length before each open element's name.
  std::vector<std::size_t> m_prefixLengths;
  std::map<std::string, int> m_prefixCounts;
  // Scratch of record(), kept for its buffers.
  std::string m_entry;
  std::string m_attributeName;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> m_groups;
  std::string m_groupId;

  bool m_usable = false;
  bool m_ms1 = false;
  std::string m_scanText;
  std::string m_titleText;
  std::string m_retentionTimes;
  bool m_positive = true;
  bool m_pmfBuilt = false;
  bool m_msmsHandedOver = false;
  bool m_precursorSeen = false;
  bool m_multiplePrecursorWarned = false;
  double m_precursorMz = 0.0;
  double m_precursorIntensity = 0.0;
  std::vector<int> m_precursorCharges;

  int m_dataType = 5;
  int m_arrayKind = 3;
  bool m_zlib = false;
  // The spectrum's defaultArrayLength: bounds what its arrays inflate to.
  std::size_t m_declaredValues = 0;
  std::size_t m_arrayValues = 0;
  std::vector<double> m_doubles;
  std::vector<std::int32_t> m_ints;
  std::vector<PeakRecord> m_peaks;
  std::vector<std::int32_t> m_peakCharges;

  QueryLinePool m_pmfQueries;
  QueryLinePool m_queries;
};

}  // namespace korvex
