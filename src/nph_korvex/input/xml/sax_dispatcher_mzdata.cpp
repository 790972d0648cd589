/*
 * Turns an mzData document into header entries and query lines. startElement finds the next state
 * from the current one and the child's name, by table where a move is enough and by switch where
 * attributes matter; endElement takes the gathered text and returns to the parent state. Precursor
 * values, scan terms and both decoded arrays collect in members that startSpectrum resets and
 * endSpectrum uses. A spectrum with a precursor is handed over as it ends, while the mass list of
 * one without waits in m_pmfQueries until the mzData element closes.
 */
#include "nph_korvex/input/xml/sax_dispatcher_mzdata.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/xml/binary_text.h"

namespace korvex {
namespace {

// The values index kStates, so a new state needs its row at the same position in that table.
// Numbering starts at 1 because 0 means no document is being read, and the last name is the
// table's size.
enum MzDataState : int {
  kMzDataInBefore = 1,
  kMzDataInMzData,
  kMzDataInDescription,
  kMzDataInAdmin,
  kMzDataInInstrument,
  kMzDataInDataProcessing,
  kMzDataInSampleName,
  kMzDataInSampleDescription,
  kMzDataInSourceFile,
  kMzDataInContact,
  kMzDataInInstrumentName,
  kMzDataInSource,
  kMzDataInAnalyzerList,
  kMzDataInDetector,
  kMzDataInSoftware,
  kMzDataInProcessingMethod,
  kMzDataInNameOfFile,
  kMzDataInPathToFile,
  kMzDataInFileType,
  kMzDataInContactName,
  kMzDataInInstitution,
  kMzDataInContactInfo,
  kMzDataInAnalyzer,
  kMzDataInSoftwareName,
  kMzDataInVersion,
  kMzDataInComments,
  kMzDataInSpectrumList,
  kMzDataInSpectrum,
  kMzDataInSpectrumDesc,
  kMzDataInSpectrumSettings,
  kMzDataInAcqSpecification,
  kMzDataInSpectrumInstrument,
  kMzDataInPrecursorList,
  kMzDataInPrecursor,
  kMzDataInIonSelection,
  kMzDataInMzArray,
  kMzDataInIntenArray,
  kMzDataInMzValues,
  kMzDataInIntenValues,
  kMzDataStateCount
};

// Each state's element and the state its end returns to.
struct StateInfo {
  std::string_view element;
  int parent;
};

// The first two rows stand for no document and for the place before the root; endElement turns
// both states away before it looks at the table. Element names may repeat, as "name" and "data"
// do, since the row is found by state and not by name.
constexpr StateInfo kStates[kMzDataStateCount] = {{"", 0},
                                                  {"", 0},
                                                  {"mzData", kMzDataInBefore},
                                                  {"description", kMzDataInMzData},
                                                  {"admin", kMzDataInDescription},
                                                  {"instrument", kMzDataInDescription},
                                                  {"dataProcessing", kMzDataInDescription},
                                                  {"sampleName", kMzDataInAdmin},
                                                  {"sampleDescription", kMzDataInAdmin},
                                                  {"sourceFile", kMzDataInAdmin},
                                                  {"contact", kMzDataInAdmin},
                                                  {"instrumentName", kMzDataInInstrument},
                                                  {"source", kMzDataInInstrument},
                                                  {"analyzerList", kMzDataInInstrument},
                                                  {"detector", kMzDataInInstrument},
                                                  {"software", kMzDataInDataProcessing},
                                                  {"processingMethod", kMzDataInDataProcessing},
                                                  {"nameOfFile", kMzDataInSourceFile},
                                                  {"pathToFile", kMzDataInSourceFile},
                                                  {"fileType", kMzDataInSourceFile},
                                                  {"name", kMzDataInContact},
                                                  {"institution", kMzDataInContact},
                                                  {"contactInfo", kMzDataInContact},
                                                  {"analyzer", kMzDataInAnalyzerList},
                                                  {"name", kMzDataInSoftware},
                                                  {"version", kMzDataInSoftware},
                                                  {"comments", kMzDataInSoftware},
                                                  {"spectrumList", kMzDataInMzData},
                                                  {"spectrum", kMzDataInSpectrumList},
                                                  {"spectrumDesc", kMzDataInSpectrum},
                                                  {"spectrumSettings", kMzDataInSpectrumDesc},
                                                  {"acqSpecification", kMzDataInSpectrumSettings},
                                                  {"spectrumInstrument", kMzDataInSpectrumSettings},
                                                  {"precursorList", kMzDataInSpectrumDesc},
                                                  {"precursor", kMzDataInPrecursorList},
                                                  {"ionSelection", kMzDataInPrecursor},
                                                  {"mzArrayBinary", kMzDataInSpectrum},
                                                  {"intenArrayBinary", kMzDataInSpectrum},
                                                  {"data", kMzDataInMzArray},
                                                  {"data", kMzDataInIntenArray}};

// Children that only move the reader to their state.
struct MzDataMove {
  int from;
  std::string_view child;
  int to;
};

// Elements that need more than a move, namely software, analyzer, spectrum, spectrumInstrument and
// data, have no row here. The table is searched before the switch in startElement, so a row for
// one of them would bypass the work done there.
constexpr MzDataMove kMzDataMoves[] = {
    {kMzDataInMzData, "description", kMzDataInDescription},
    {kMzDataInMzData, "spectrumList", kMzDataInSpectrumList},
    {kMzDataInDescription, "admin", kMzDataInAdmin},
    {kMzDataInDescription, "instrument", kMzDataInInstrument},
    {kMzDataInDescription, "dataProcessing", kMzDataInDataProcessing},
    {kMzDataInAdmin, "sampleName", kMzDataInSampleName},
    {kMzDataInAdmin, "sampleDescription", kMzDataInSampleDescription},
    {kMzDataInAdmin, "sourceFile", kMzDataInSourceFile},
    {kMzDataInAdmin, "contact", kMzDataInContact},
    {kMzDataInInstrument, "instrumentName", kMzDataInInstrumentName},
    {kMzDataInInstrument, "source", kMzDataInSource},
    {kMzDataInInstrument, "analyzerList", kMzDataInAnalyzerList},
    {kMzDataInInstrument, "detector", kMzDataInDetector},
    {kMzDataInDataProcessing, "processingMethod", kMzDataInProcessingMethod},
    {kMzDataInSourceFile, "nameOfFile", kMzDataInNameOfFile},
    {kMzDataInSourceFile, "pathToFile", kMzDataInPathToFile},
    {kMzDataInSourceFile, "fileType", kMzDataInFileType},
    {kMzDataInContact, "name", kMzDataInContactName},
    {kMzDataInContact, "institution", kMzDataInInstitution},
    {kMzDataInContact, "contactInfo", kMzDataInContactInfo},
    {kMzDataInSoftware, "name", kMzDataInSoftwareName},
    {kMzDataInSoftware, "version", kMzDataInVersion},
    {kMzDataInSoftware, "comments", kMzDataInComments},
    {kMzDataInSpectrum, "spectrumDesc", kMzDataInSpectrumDesc},
    {kMzDataInSpectrum, "mzArrayBinary", kMzDataInMzArray},
    {kMzDataInSpectrum, "intenArrayBinary", kMzDataInIntenArray},
    {kMzDataInSpectrumDesc, "precursorList", kMzDataInPrecursorList},
    {kMzDataInSpectrumDesc, "spectrumSettings", kMzDataInSpectrumSettings},
    {kMzDataInSpectrumSettings, "acqSpecification", kMzDataInAcqSpecification},
    {kMzDataInPrecursorList, "precursor", kMzDataInPrecursor},
    {kMzDataInPrecursor, "ionSelection", kMzDataInIonSelection},
};

// States whose text becomes a header entry of this name.
struct TextEntry {
  int state;
  std::string_view name;
};

// A row here does two things: startElement begins gathering text on a table move into the state,
// and endElement stores that text under the name.
constexpr TextEntry kTextEntries[] = {
    {kMzDataInSampleName, "_mzData.description.admin.sampleName"},
    {kMzDataInInstrumentName, "_mzData.description.instrument.instrumentName"},
    {kMzDataInNameOfFile, "_mzData.description.admin.sourceFile.nameOfFile"},
    {kMzDataInPathToFile, "_mzData.description.admin.sourceFile.pathToFile"},
    {kMzDataInFileType, "_mzData.description.admin.sourceFile.fileType"},
    {kMzDataInContactName, "_mzData.description.admin.contact.name"},
    {kMzDataInInstitution, "_mzData.description.admin.contact.institution"},
    {kMzDataInContactInfo, "_mzData.description.admin.contact.contactInfo"},
    {kMzDataInSoftwareName, "_mzData.description.dataProcessing.software.name"},
    {kMzDataInVersion, "_mzData.description.dataProcessing.software.version"},
    {kMzDataInComments, "_mzData.description.dataProcessing.software.comments"},
};

const TextEntry* textEntryOf(int state) {
  for (const TextEntry& entry : kTextEntries) {
    if (entry.state == state) return &entry;
  }
  return nullptr;
}

// The header-entry prefix of the parameters of a state, before "cvParam."
// or "userParam.".
std::string_view parameterPrefix(int state) {
  switch (state) {
    case kMzDataInSampleDescription:
      return "_mzData.description.admin.sampleDescription.";
    case kMzDataInSource:
      return "_mzData.description.instrument.source.";
    case kMzDataInDetector:
      return "_mzData.description.instrument.detector.";
    case kMzDataInProcessingMethod:
      return "_mzData.description.dataProcessing.processingMethod.";
    // The analyzer state is left out because its prefix carries a running number, which
    // parameterEntry builds.
    default:
      return "";
  }
}

// Stands in message 437 where an element name would, to show which parameter the precursor lacks.
constexpr const char* kMissingMz =
    "cvParam name=\"MassToChargeRatio\" accession=\"PSI:1000040\" value=\"...\"";

bool scanInt(const std::string& text, int& value) {
  // Leading digits are enough: "12abc" reads as 12. Empty text or "abc" fails and leaves value as
  // it was, so callers set their own fallback.
  return std::sscanf(text.c_str(), "%d", &value) == 1;
}

}  // namespace

CSAXDispatcher_mzDataXML::CSAXDispatcher_mzDataXML(XmlReaderContext& context)
    : CSAXDispatcherAdaptor(context), m_pmfQueries(4096) {}

bool CSAXDispatcher_mzDataXML::parseXml(std::string_view document, const std::string& name,
                                        XmlReaderContext& context) {
  CSAXDispatcher_mzDataXML reader(context);
  XmlParseSettings settings;
  // The two parts are joined as they stand, so kSchemaPath has to bring its own separator when the
  // directory doesn't end in one.
  settings.schemaPath = context.cgiDirectory + kSchemaPath;
  const bool ok = runXmlParse(reader, document, name, settings, context.session);
  // This runs after a failed parse too, so peaks dropped up to that point are still reported.
  finishHeaderedParse(reader, context);
  return ok && !reader.failed();
}

void CSAXDispatcher_mzDataXML::startDocument() {
  m_state = kMzDataInBefore;
  // Starting from 0 gives the document's first analyzer the number 1, since the count is raised on
  // entry.
  m_analyzerCount = 0;
}

void CSAXDispatcher_mzDataXML::wrongElement(const std::string& name) {
  // Serves for unreadable values as well as misplaced elements. It doesn't end the reading by
  // itself, so callers leave the members in a usable state in case 437 isn't a stopping message.
  report(437, __LINE__, name, line(), column());
}

void CSAXDispatcher_mzDataXML::parameterEntry(int state, const std::string& element,
                                              const Attributes& attrs) {
  std::string prefix;
  if (state == kMzDataInAnalyzer) {
    prefix = "_mzData.description.instrument.analyzerList.analyzer." +
             std::to_string(m_analyzerCount) + ".";
  } else {
    prefix = std::string(parameterPrefix(state));
  }
  // In the second analyzer, a cvParam with accession A and name B is stored under
  // "_mzData.description.instrument.analyzerList.analyzer.2.cvParam.A.B". A userParam has no
  // accession part.
  if (element == "cvParam") {
    addHeaderEntry(prefix + "cvParam." + attribute(attrs, u"accession") + "." +
                       attribute(attrs, u"name"),
                   attribute(attrs, u"value"));
  } else {
    addHeaderEntry(prefix + "userParam." + attribute(attrs, u"name"), attribute(attrs, u"value"));
  }
}

void CSAXDispatcher_mzDataXML::startElement(const char16_t* localname, const Attributes& attrs) {
  if (m_stop) return;
  const std::string name = narrow(localname);
  if (m_state == kMzDataInBefore) {
    if (name == "mzData") {
      m_state = kMzDataInMzData;
      addHeaderEntry("_mzData.accessionNumber", attribute(attrs, u"accessionNumber"));
    } else {
      wrongElement(name);
    }
    return;
  }
  // State and name must both match, so "name" leads to one state under contact and another under
  // software. The return is needed because the loop compares against m_state, which has just
  // changed.
  for (const MzDataMove& move : kMzDataMoves) {
    if (move.from == m_state && move.child == name) {
      m_state = move.to;
      if (textEntryOf(m_state) != nullptr) startText();
      return;
    }
  }
  const bool parameter = name == "cvParam" || name == "userParam";
  switch (m_state) {
    case kMzDataInSampleDescription:
    case kMzDataInSource:
    case kMzDataInDetector:
    case kMzDataInProcessingMethod:
    case kMzDataInAnalyzer:
      if (parameter) parameterEntry(m_state, name, attrs);
      break;
    case kMzDataInDataProcessing:
      if (name == "software") {
        m_state = kMzDataInSoftware;
        // This entry is added even when the attribute is absent, with an empty value, whereas
        // empty element text adds no entry.
        addHeaderEntry("_mzData.description.dataProcessing.software.completionTime",
                       attribute(attrs, u"completionTime"));
      }
      break;
    case kMzDataInAnalyzerList:
      if (name == "analyzer") {
        m_state = kMzDataInAnalyzer;
        ++m_analyzerCount;
      }
      break;
    case kMzDataInSpectrumList:
      if (name == "spectrum") {
        m_state = kMzDataInSpectrum;
        startSpectrum(attrs);
      }
      break;
    case kMzDataInSpectrumSettings:
      if (name == "spectrumInstrument") {
        const std::string level = attribute(attrs, u"msLevel");
        // For another level, such as "3" or a missing attribute, the state jumps back to the list
        // in the middle of the spectrum. Its remaining children then match nothing and its end tag
        // isn't "spectrumList", so endSpectrum never runs for it and the next spectrum element
        // starts afresh.
        m_state =
            level == "1" || level == "2" ? kMzDataInSpectrumInstrument : kMzDataInSpectrumList;
      }
      break;
    case kMzDataInAcqSpecification:
      if (name == "acquisition") {
        const std::string number = attribute(attrs, u"acqNumber");
        // Acquisition numbers are joined in one term: 12 and then 13 give "12:13". The empty
        // accession marks the term as made here and keeps it apart from a cvParam that has an
        // accession.
        for (Term& term : m_terms) {
          if (term.accession.empty() && term.name == "acqNumber") {
            term.value += ":" + number;
            return;
          }
        }
        m_terms.push_back(Term{"", "acqNumber", number});
      }
      break;
    case kMzDataInSpectrumInstrument:
      if (name == "cvParam") {
        m_terms.push_back(Term{attribute(attrs, u"accession"), attribute(attrs, u"name"),
                               attribute(attrs, u"value")});
      }
      break;
    case kMzDataInIonSelection:
      if (name == "cvParam") precursorTerm(attrs);
      break;
    case kMzDataInMzArray:
    case kMzDataInIntenArray:
      if (name == "data") arrayAttributes(attrs);
      break;
    default:
      break;
  }
}

void CSAXDispatcher_mzDataXML::precursorTerm(const Attributes& attrs) {
  const std::string accession = attribute(attrs, u"accession");
  const std::string name = attribute(attrs, u"name");
  const std::string value = attribute(attrs, u"value");
  // Any one of the two names or the accession is enough to identify the value.
  if (name == "mz" || name == "MassToChargeRatio" || accession == "PSI:1000040") {
    float mz = 0.0F;
    if (std::sscanf(value.c_str(), "%f", &mz) == 1) {
      // Values are summed over all precursors of the spectrum so that endSpectrum can take the
      // mean: 500.0 and 502.0 give a sum of 1002.0, a count of 2 and an m/z of 501.0.
      m_mzSum += mz;
      ++m_mzCount;
    } else {
      // endSpectrum writes no query while the sum isn't above 0.
      m_mzSum = 0.0;
      wrongElement("cvParam");
    }
  } else if (name == "charge" || name == "ChargeState" || accession == "PSI:1000041") {
    int charge = 0;
    if (!scanInt(value, charge)) {
      // With the list emptied, endSpectrum falls back on the charges of the search.
      m_charges.clear();
      wrongElement("cvParam");
    } else if (!m_hasPrecursor) {
      if (charge != 0) m_charges.push_back(charge);
    } else if (charge != 0 &&
               std::find(m_charges.begin(), m_charges.end(), charge) == m_charges.end()) {
      wrongElement("cvParam");
    }
  }
}

void CSAXDispatcher_mzDataXML::arrayAttributes(const Attributes& attrs) {
  // Any value but "little", in whatever case, means big-endian, and any precision but "32" means
  // 64-bit; a missing attribute falls under the same rule.
  m_littleEndian = strcasecmp(attribute(attrs, u"endian").c_str(), "little") == 0;
  m_32bit = attribute(attrs, u"precision") == "32";
  const bool underMz = m_state == kMzDataInMzArray;
  if (!scanInt(attribute(attrs, u"length"), m_arrayLength)) {
    // Without a length the array isn't decoded. Under mzArrayBinary the state stays put and the
    // text is never gathered; under intenArrayBinary the text is gathered, but endElement skips
    // decoding for a length below 1.
    m_arrayLength = 0;
    wrongElement("data");
    if (underMz) return;
  }
  m_state = underMz ? kMzDataInMzValues : kMzDataInIntenValues;
  startText();
}

void CSAXDispatcher_mzDataXML::decodeBinaryArray(const std::string& text) {
  m_doubles.clear();
  BinaryArrayText array;
  array.littleEndian = m_littleEndian;
  array.width = m_32bit ? 4 : 8;
  // The cast would turn a negative length into a huge count, so such a length becomes 0 first.
  array.declaredValues = m_arrayLength > 0 ? static_cast<std::size_t>(m_arrayLength) : 0;
  std::vector<std::int32_t> unused;
  const BinaryArrayOutcome outcome = decodeBinaryArrayText(text, array, m_doubles, unused);
  if (outcome != BinaryArrayOutcome::kDecoded) {
    report(527, __LINE__,
           outcome == BinaryArrayOutcome::kTooLarge ? tooLargeArrayText(array) : text);
    // Setting the flag here ends the reading whether or not 527 is a stopping message; endElement
    // tests it straight after this call.
    m_stop = true;
    return;
  }
  const bool mz = m_state == kMzDataInMzValues;
  // The arrays are paired by index and may come in either order, so the list grows to the longer
  // one and never shrinks here. With 3 m/z values and 2 intensities, the third peak keeps the
  // default intensity of PeakRecord.
  if (m_peaks.size() < m_doubles.size()) m_peaks.resize(m_doubles.size(), PeakRecord{});
  for (std::size_t i = 0; i < m_doubles.size(); ++i) {
    (mz ? m_peaks[i].mz : m_peaks[i].intensity) = m_doubles[i];
  }
}

void CSAXDispatcher_mzDataXML::missingPrecursor() {
  // One precursor with an m/z satisfies the whole spectrum, so later ones that lack it aren't
  // reported.
  if (!m_hasPrecursor) report(437, __LINE__, kMissingMz, line(), column());
}

void CSAXDispatcher_mzDataXML::endElement(const char16_t* localname) {
  if (m_stop) return;
  const std::string name = narrow(localname);
  // The range test keeps the table index valid. A name that differs belongs to an element
  // startElement passed over without changing the state, so its end must not change the state
  // either.
  if (m_state <= kMzDataInBefore || m_state >= kMzDataStateCount ||
      name != kStates[m_state].element)
    return;
  const int ending = m_state;
  if (const TextEntry* entry = textEntryOf(ending)) {
    // The text is taken even if it turns out empty, because this call is also what ends the
    // gathering.
    std::string text = takeText();
    if (!text.empty()) addHeaderEntry(std::string(entry->name), std::move(text));
  }
  if (ending == kMzDataInMzValues || ending == kMzDataInIntenValues) {
    const std::string text = takeText();
    // The state of the array is still the data element's while decoding.
    if (m_arrayLength >= 1 && !text.empty()) decodeBinaryArray(text);
    if (m_stop) return;
  }
  // The parent becomes current only now, since decoding needed the data state; the switch below
  // works on the saved one.
  m_state = kStates[ending].parent;
  switch (ending) {
    case kMzDataInIonSelection:
      if (m_mzCount >= 1) {
        // m_msmsSeen holds for the rest of the document, m_hasPrecursor only until the next
        // spectrum starts.
        m_msmsSeen = true;
        m_hasPrecursor = true;
      } else {
        missingPrecursor();
      }
      break;
    case kMzDataInPrecursor:
    case kMzDataInPrecursorList:
      missingPrecursor();
      break;
    case kMzDataInSpectrum:
      endSpectrum();
      break;
    case kMzDataInMzData:
      endDocumentElement();
      break;
    default:
      break;
  }
}

// Clears what belongs to one spectrum. m_pmfBuilt, m_pmfQueries and m_msmsSeen are left alone
// because they describe the document as a whole.
void CSAXDispatcher_mzDataXML::startSpectrum(const Attributes& attrs) {
  m_spectrumIdText = attribute(attrs, u"id");
  m_spectrumNumber = 0;
  // An id that doesn't begin with a number shows as spectrumId=0 in the title, while the scans
  // attribute still carries the id as written.
  if (!scanInt(m_spectrumIdText, m_spectrumNumber)) m_spectrumNumber = 0;
  m_terms.clear();
  m_charges.clear();
  m_peaks.clear();
  m_mzCount = 0;
  m_mzSum = 0.0;
  m_littleEndian = true;
  m_32bit = true;
  m_arrayLength = 0;
  m_hasPrecursor = false;
}

void CSAXDispatcher_mzDataXML::endSpectrum() {
  // Peaks may be removed only now that both arrays are in; removing one earlier would shift the
  // indexes by which m/z and intensity are paired.
  dropNonFinite(m_peaks);
  if (!m_hasPrecursor) {
    // The first spectrum without a precursor fills the pool. A further one rewinds it and adds
    // nothing, and as m_pmfBuilt stays true, no mass list is written after that.
    if (m_pmfBuilt) {
      m_pmfQueries.rewind();
    } else if (searchKind() == kSearchPmf) {
      // Each peak becomes its own line, and the pool isn't rewound between them, so the whole list
      // collects for endDocumentElement.
      for (const PeakRecord& peak : m_peaks) {
        if (!writeQuery(peak.mz, searchCharges(), peak.intensity, {}, nullptr, m_pmfQueries,
                        false)) {
          return;
        }
      }
      m_pmfBuilt = true;
    }
    return;
  }
  // Written as a negation so that a NaN sum is turned away too. The length is that of the last
  // data element read.
  if (!(m_mzSum > 0.0) || m_arrayLength <= 0) return;
  std::string title = "spectrumId=" + std::to_string(m_spectrumNumber);
  std::string retentionTimes;
  const auto addTime = [&retentionTimes](const std::string& time) {
    if (!retentionTimes.empty()) retentionTimes += ",";
    retentionTimes += time;
  };
  for (const Term& term : m_terms) {
    if (term.accession == "PSI:1000039" || term.name == "Time In Seconds") {
      addTime(term.value);
    } else if (term.accession == "PSI:1000038" || term.name == "Time In Minutes") {
      double minutes = 0.0;
      if (std::sscanf(term.value.c_str(), "%lf", &minutes) != 1) minutes = 0.0;
      char text[64];
      // Minutes are turned into seconds with two decimals, so "1.5" becomes "90.00"; times already
      // in seconds are copied as written. Several times are joined by commas.
      std::snprintf(text, sizeof text, "%.2f", minutes * 60.0);
      addTime(text);
    } else {
      // Remaining terms extend the title, giving for example "spectrumId=7 acqNumber=12:13".
      title += " " + term.name + "=" + term.value;
    }
  }
  m_terms.clear();
  // Charges given in the document take precedence over those of the search.
  const std::vector<int>& charges = m_charges.empty() ? searchCharges() : m_charges;
  // The count can't be 0 here, because m_hasPrecursor is set only once an m/z has been read.
  const double mz = m_mzSum / m_mzCount;
  // A spectrum with a precursor has set m_msmsSeen, so a mass list collected earlier won't be
  // handed over.
  m_pmfQueries.rewind();
  QueryParameters attributes;
  addAttribute(attributes, kTermTitle, title);
  addAttribute(attributes, kTermScans, m_spectrumIdText);
  addAttribute(attributes, kTermRtInSeconds, retentionTimes);
  // The pool is rewound for each spectrum, so it holds just this one query when it is handed over.
  if (!writeQuery(mz, charges, 0.0, m_peaks, &attributes, m_queries, true)) return;
  handOver(m_queries);
}

void CSAXDispatcher_mzDataXML::endDocumentElement() {
  // Spectra with a precursor have already been dealt with one by one, and without a built mass
  // list nothing is waiting.
  if (m_msmsSeen || !m_pmfBuilt) return;
  // The list can be built and still hold no lines, for instance when its spectrum had no peaks;
  // that is reported instead of handing over an empty pool.
  if (m_pmfQueries.count() == 0) {
    report(438, __LINE__);
    return;
  }
  handOver(m_pmfQueries);
}

}  // namespace korvex
