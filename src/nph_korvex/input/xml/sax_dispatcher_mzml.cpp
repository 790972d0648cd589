/*
 * Turns an mzML document into header entries and search queries while its SAX events arrive.
 * startElement() and endElement() walk a state machine driven by the tables below; sections ahead
 * of the run become header entries, and terms inside a spectrum fill members that endSpectrum()
 * reads. A level 2 spectrum is handed over at its own end, while the per-peak queries of a level 1
 * spectrum in a peptide mass fingerprint search wait for endMzml(). Parameter groups must be read
 * before the spectra that refer to them, and once m_stop is set further element events do nothing.
 */
#include "nph_korvex/input/xml/sax_dispatcher_mzml.h"

#include <array>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/xml/binary_text.h"
#include "nph_korvex/params/search_parameters.h"
#include "tessolin/messages/error_reporter.h"
#include "xml_utils/kx_XMLText.h"

namespace korvex {

using kxparser_internal::xmltext::appendUtf8;

namespace {

// The reader's states: being inside the element of the same index in
// kStateNames. Leaf elements (cvParam, userParam, cv, sample, softwareRef,
// referenceableParamGroupRef, softwareParam, sourceFileRef) are never
// entered; their indexes keep the table complete.
enum MzmlState : int {
  // Numbering starts at 1 because 0 means "no state": parentState() returns it for states without
  // an end, and endDocument() leaves the reader in it.
  kMzmlInBefore = 1,
  kMzmlInIndexedMzml,
  kMzmlInMzml,
  kMzmlInCvParam,
  kMzmlInUserParam,
  kMzmlInCvList,
  kMzmlInCv,
  kMzmlInFileDescription,
  kMzmlInFileContent,
  kMzmlInSourceFileList,
  kMzmlInSourceFile,
  kMzmlInContact,
  kMzmlInParamGroupList,
  kMzmlInParamGroup,
  kMzmlInSampleList,
  kMzmlInSample,
  kMzmlInInstrumentList,
  kMzmlInInstrument,
  kMzmlInSoftwareRef,
  kMzmlInParamGroupRef,
  kMzmlInComponentList,
  kMzmlInSource,
  kMzmlInAnalyzer,
  kMzmlInDetector,
  kMzmlInSoftwareList,
  kMzmlInSoftware,
  kMzmlInSoftwareParam,
  kMzmlInDataProcessingList,
  kMzmlInDataProcessing,
  kMzmlInProcessingMethod,
  kMzmlInAcquisitionList,
  kMzmlInAcquisition,
  kMzmlInSourceFileRefList,
  kMzmlInSourceFileRef,
  kMzmlInTargetList,
  kMzmlInTarget,
  kMzmlInRun,
  kMzmlInSpectrumList,
  kMzmlInSpectrum,
  kMzmlInScanList,
  kMzmlInScan,
  kMzmlInPrecursorList,
  kMzmlInPrecursor,
  kMzmlInSelectedIonList,
  kMzmlInSelectedIon,
  kMzmlInArrayList,
  kMzmlInArray,
  kMzmlInBinary,
  kMzmlStateCount
};

// The order must follow the enum exactly, since endElement() indexes this table with the state.
// Too many names fail to compile, but too few only leave blank entries at the end, so a new state
// needs its name inserted at the same place.
constexpr std::array<std::string_view, kMzmlStateCount> kStateNames = {
    "",
    "",
    "indexedmzML",
    "mzML",
    "cvParam",
    "userParam",
    "cvList",
    "cv",
    "fileDescription",
    "fileContent",
    "sourceFileList",
    "sourceFile",
    "contact",
    "referenceableParamGroupList",
    "referenceableParamGroup",
    "sampleList",
    "sample",
    "instrumentConfigurationList",
    "instrumentConfiguration",
    "softwareRef",
    "referenceableParamGroupRef",
    "componentList",
    "source",
    "analyzer",
    "detector",
    "softwareList",
    "software",
    "softwareParam",
    "dataProcessingList",
    "dataProcessing",
    "processingMethod",
    "acquisitionSettingsList",
    "acquisitionSettings",
    "sourceFileRefList",
    "sourceFileRef",
    "targetList",
    "target",
    "run",
    "spectrumList",
    "spectrum",
    "scanList",
    "scan",
    "precursorList",
    "precursor",
    "selectedIonList",
    "selectedIon",
    "binaryDataArrayList",
    "binaryDataArray",
    "binary"};

// The state an element's end returns to (0: the state has no end).
int parentState(int state) {
  switch (state) {
    case kMzmlInIndexedMzml:
    // The end of mzML leads back to the starting state even inside indexedmzML, so the wrapper's
    // own end tag then matches nothing and is ignored.
    case kMzmlInMzml:
      return kMzmlInBefore;
    case kMzmlInCvList:
    case kMzmlInFileDescription:
    case kMzmlInParamGroupList:
    case kMzmlInSampleList:
    case kMzmlInInstrumentList:
    case kMzmlInSoftwareList:
    case kMzmlInDataProcessingList:
    case kMzmlInAcquisitionList:
    case kMzmlInRun:
      return kMzmlInMzml;
    case kMzmlInFileContent:
    case kMzmlInSourceFileList:
    case kMzmlInContact:
      return kMzmlInFileDescription;
    case kMzmlInSourceFile:
      return kMzmlInSourceFileList;
    case kMzmlInParamGroup:
      return kMzmlInParamGroupList;
    case kMzmlInInstrument:
      return kMzmlInInstrumentList;
    case kMzmlInComponentList:
      return kMzmlInInstrument;
    case kMzmlInSource:
    case kMzmlInAnalyzer:
    case kMzmlInDetector:
      return kMzmlInComponentList;
    case kMzmlInSoftware:
      return kMzmlInSoftwareList;
    case kMzmlInDataProcessing:
      return kMzmlInDataProcessingList;
    case kMzmlInProcessingMethod:
      return kMzmlInDataProcessing;
    case kMzmlInAcquisition:
      return kMzmlInAcquisitionList;
    case kMzmlInSourceFileRefList:
    case kMzmlInTargetList:
      return kMzmlInAcquisition;
    case kMzmlInTarget:
      return kMzmlInTargetList;
    case kMzmlInSpectrumList:
      return kMzmlInRun;
    case kMzmlInSpectrum:
      return kMzmlInSpectrumList;
    case kMzmlInScanList:
    case kMzmlInPrecursorList:
    case kMzmlInArrayList:
      return kMzmlInSpectrum;
    case kMzmlInScan:
      return kMzmlInScanList;
    case kMzmlInPrecursor:
      return kMzmlInPrecursorList;
    case kMzmlInSelectedIon:
      // A selectedIon returns straight to its precursor, past the list. The list's end tag then
      // fails the name check in endElement() and changes nothing, and the precursor's end tag
      // matches as usual.
      return kMzmlInPrecursor;
    case kMzmlInArray:
      return kMzmlInArrayList;
    case kMzmlInBinary:
      return kMzmlInArray;
    default:
      return 0;
  }
}

// A child element that moves the reader to a new state, and whether it is
// recorded as a header entry.
struct MzmlMove {
  int from;
  std::string_view child;
  int to;
  // False for the run and everything below it, so spectra add no header entries.
  bool record;
};

// Pairs of state and child name are unique, so the order of the rows does not matter.
// referenceableParamGroup and spectrum are missing here because startElement() enters them in its
// switch, where their attributes are read as well.
constexpr MzmlMove kMzmlMoves[] = {
    {kMzmlInMzml, "cvList", kMzmlInCvList, true},
    {kMzmlInMzml, "fileDescription", kMzmlInFileDescription, true},
    {kMzmlInMzml, "referenceableParamGroupList", kMzmlInParamGroupList, true},
    {kMzmlInMzml, "sampleList", kMzmlInSampleList, true},
    {kMzmlInMzml, "instrumentConfigurationList", kMzmlInInstrumentList, true},
    {kMzmlInMzml, "softwareList", kMzmlInSoftwareList, true},
    {kMzmlInMzml, "dataProcessingList", kMzmlInDataProcessingList, true},
    {kMzmlInMzml, "acquisitionSettingsList", kMzmlInAcquisitionList, true},
    {kMzmlInMzml, "run", kMzmlInRun, false},
    {kMzmlInFileDescription, "fileContent", kMzmlInFileContent, true},
    {kMzmlInFileDescription, "sourceFileList", kMzmlInSourceFileList, true},
    {kMzmlInFileDescription, "contact", kMzmlInContact, true},
    {kMzmlInSourceFileList, "sourceFile", kMzmlInSourceFile, true},
    {kMzmlInInstrumentList, "instrumentConfiguration", kMzmlInInstrument, true},
    {kMzmlInInstrument, "componentList", kMzmlInComponentList, true},
    {kMzmlInComponentList, "source", kMzmlInSource, true},
    {kMzmlInComponentList, "analyzer", kMzmlInAnalyzer, true},
    {kMzmlInComponentList, "detector", kMzmlInDetector, true},
    {kMzmlInSoftwareList, "software", kMzmlInSoftware, true},
    {kMzmlInDataProcessingList, "dataProcessing", kMzmlInDataProcessing, true},
    {kMzmlInDataProcessing, "processingMethod", kMzmlInProcessingMethod, true},
    {kMzmlInAcquisitionList, "acquisitionSettings", kMzmlInAcquisition, true},
    {kMzmlInAcquisition, "sourceFileRefList", kMzmlInSourceFileRefList, true},
    {kMzmlInAcquisition, "targetList", kMzmlInTargetList, true},
    {kMzmlInTargetList, "target", kMzmlInTarget, true},
    {kMzmlInRun, "spectrumList", kMzmlInSpectrumList, false},
    {kMzmlInSpectrum, "scanList", kMzmlInScanList, false},
    {kMzmlInSpectrum, "precursorList", kMzmlInPrecursorList, false},
    {kMzmlInSpectrum, "binaryDataArrayList", kMzmlInArrayList, false},
    {kMzmlInScanList, "scan", kMzmlInScan, false},
    {kMzmlInPrecursorList, "precursor", kMzmlInPrecursor, false},
    {kMzmlInPrecursor, "selectedIonList", kMzmlInSelectedIonList, false},
    {kMzmlInSelectedIonList, "selectedIon", kMzmlInSelectedIon, false},
    {kMzmlInArrayList, "binaryDataArray", kMzmlInArray, false},
    {kMzmlInArray, "binary", kMzmlInBinary, false},
};

// Leaf children recorded as header entries without a change of state.
struct Leaf {
  int in;
  std::string_view child;
};

// The cvParam of a parameter group is left out on purpose: startElement() has to store it in
// m_groups as well as record it.
constexpr Leaf kRecordedLeaves[] = {
    {kMzmlInCvList, "cv"},
    {kMzmlInParamGroup, "userParam"},
    {kMzmlInSampleList, "sample"},
    {kMzmlInInstrument, "cvParam"},
    {kMzmlInInstrument, "userParam"},
    {kMzmlInInstrument, "softwareRef"},
    {kMzmlInInstrument, "referenceableParamGroupRef"},
    {kMzmlInSoftware, "softwareParam"},
    {kMzmlInAcquisition, "cvParam"},
    {kMzmlInAcquisition, "userParam"},
    {kMzmlInAcquisition, "referenceableParamGroupRef"},
    {kMzmlInSourceFileRefList, "sourceFileRef"},
};

// States whose cvParam, userParam and referenceableParamGroupRef children
// are recorded.
bool recordsParams(int state) {
  // Combined with isParam(), these eight states stand for 24 pairs that would otherwise be rows of
  // kRecordedLeaves.
  switch (state) {
    case kMzmlInFileContent:
    case kMzmlInSourceFile:
    case kMzmlInContact:
    case kMzmlInSource:
    case kMzmlInAnalyzer:
    case kMzmlInDetector:
    case kMzmlInProcessingMethod:
    case kMzmlInTarget:
      return true;
    default:
      return false;
  }
}

bool isParam(std::string_view name) {
  return name == "cvParam" || name == "userParam" || name == "referenceableParamGroupRef";
}

constexpr std::string_view kMsLevel = "MS:1000511";
constexpr std::string_view kNegativeScan = "MS:1000129";
// "spectrum title": the title the spectrum came with, which its native id
// stands for only where the file holds none.
constexpr std::string_view kSpectrumTitle = "MS:1000796";

// Binary array terms: the kind and data-type accessions in order.
constexpr std::string_view kKindAccessions[] = {"MS:1000514", "MS:1000515", "MS:1000516"};
// The position is the meaning in decodeBinary(): 0 and 2 are four bytes wide, 3 and 4 eight bytes,
// 0 and 3 hold integers, and 1 is refused with a message. Reordering the entries would change how
// arrays are decoded.
constexpr std::string_view kTypeAccessions[] = {"MS:1000519", "MS:1000520", "MS:1000521",
                                                "MS:1000522", "MS:1000523"};
constexpr std::string_view kZlib = "MS:1000574";

constexpr int kTraceMzml = 0x60041;

// One past the last index of kTypeAccessions, so it can never equal a type that was found.
constexpr int kNoDataType = 5;
// One past the last index of kKindAccessions; an array that keeps this kind is skipped by
// decodeBinary().
constexpr int kOtherArray = 3;

}  // namespace

CSAXDispatcher_mzML::CSAXDispatcher_mzML(XmlReaderContext& context)
    : CSAXDispatcherAdaptor(context), m_pmfQueries(4096), m_queries() {}

// Runs one parse with a reader of its own, so counters, groups and flags start fresh for each
// document. finishHeaderedParse() is called even when the parse failed, and success needs both a
// good parse and a reader that has not failed.
bool CSAXDispatcher_mzML::parseXml(std::string_view document, const std::string& name,
                                   XmlReaderContext& context) {
  CSAXDispatcher_mzML reader(context);
  XmlParseSettings settings;
  settings.schemaPath = context.cgiDirectory + kSchemaPath;
  settings.schemaNamespace = kNamespace;
  tessolin::kx_log& log = tessolin::errorReporter().logger();
  log.logFormatted(kTraceMzml, __FILE__, __LINE__, "parseXml", "parse");
  const bool ok = runXmlParse(reader, document, name, settings, context.session);
  finishHeaderedParse(reader, context);
  log.logFormatted(kTraceMzml, __FILE__, __LINE__, "parseXml", "entries");
  return ok && !reader.failed();
}

// Every header name grows from the "_" prefix, and m_prefixLengths remembers how far to cut it
// back at each end tag.
void CSAXDispatcher_mzML::startDocument() {
  m_prefix = "_";
  m_prefixLengths.clear();
  m_state = kMzmlInBefore;
}

void CSAXDispatcher_mzML::endDocument() {
  m_state = 0;
  m_prefix = "_";
  m_prefixLengths.clear();
}

// Adds one entry for the element and one for each attribute kept. The count belongs to the prefix,
// which carries no parent numbers, so it runs on across parents: the second cv gives
// "_mzML.cvList.cv.02" and its id "_mzML.cvList.cv.02.id". The prefix must already include the
// element's own name.
void CSAXDispatcher_mzML::record(const Attributes& attrs, bool root) {
  const int count = ++m_prefixCounts[m_prefix];
  char digits[16];
  // Two digits are a minimum, not a limit: 7 gives "07" and 100 gives "100".
  std::snprintf(digits, sizeof digits, "%02d", count);
  m_entry.assign(m_prefix).append(digits);
  addHeaderEntry(m_entry, std::string());
  for (std::size_t i = 0; i < attrs.count(); ++i) {
    m_attributeName.clear();
    appendUtf8(attrs.localName(i), m_attributeName);
    // Of a root element's attributes, just one named "index" is kept.
    if (root && m_attributeName != "index") continue;
    std::string name;
    name.reserve(m_entry.size() + 1 + m_attributeName.size());
    name.append(m_entry).append(1, '.').append(m_attributeName);
    addHeaderEntry(std::move(name), narrow(attrs.value(i)));
  }
}

// Tries the move table, then the recorded leaves, then the shared parameter rule, and only then
// the switch for elements whose content is interpreted. An element that fits none of them leaves
// the state alone.
void CSAXDispatcher_mzML::startElement(const char16_t* localname, const Attributes& attrs) {
  if (m_stop) return;
  const std::string_view child = elementName(localname);
  // The prefix grows for unknown elements too, because endElement() shortens it for every end tag.
  // indexedmzML is left out on both sides, so header names are the same with and without the
  // wrapper.
  if (child != "indexedmzML") {
    m_prefixLengths.push_back(m_prefix.size());
    m_prefix.append(child).append(1, '.');
  }

  if (m_state == kMzmlInBefore || m_state == kMzmlInIndexedMzml) {
    if (child == "mzML" || (m_state == kMzmlInBefore && child == "indexedmzML")) {
      m_state = child == "mzML" ? kMzmlInMzml : kMzmlInIndexedMzml;
      record(attrs, true);
    }
    return;
  }
  for (const MzmlMove& move : kMzmlMoves) {
    if (move.from == m_state && move.child == child) {
      m_state = move.to;
      if (move.record) record(attrs, false);
      // Each scan counts as positive until a negative scan term turns up in it, directly or
      // through a group.
      if (move.to == kMzmlInScan) m_positive = true;
      // These defaults must be set before the array's terms arrive, or an array without a type or
      // compression term would inherit those of the array before it.
      if (move.to == kMzmlInArray) {
        m_dataType = kNoDataType;
        m_arrayKind = kOtherArray;
        m_zlib = false;
        // An array may declare a length of its own instead of the spectrum's.
        std::istringstream own(attribute(attrs, u"arrayLength"));
        // A missing or unreadable arrayLength fails the extraction and the spectrum's
        // defaultArrayLength is used, for example 500.
        if (!(own >> m_arrayValues)) m_arrayValues = m_declaredValues;
      }
      // Paired with takeText() in endElement(), which fetches the gathered text for
      // decodeBinary().
      if (move.to == kMzmlInBinary) startText();
      return;
    }
  }
  for (const Leaf& leaf : kRecordedLeaves) {
    if (leaf.in == m_state && leaf.child == child) {
      record(attrs, false);
      return;
    }
  }
  if (recordsParams(m_state) && isParam(child)) {
    record(attrs, false);
    return;
  }
  switch (m_state) {
    case kMzmlInParamGroupList:
      if (child == "referenceableParamGroup") {
        m_state = kMzmlInParamGroup;
        m_groupId = attribute(attrs, u"id");
        record(attrs, false);
      }
      break;
    case kMzmlInParamGroup:
      if (child == "cvParam") {
        // Terms are kept in document order under the group's id, so that groupValue() can resolve
        // later references.
        m_groups[m_groupId].emplace_back(attribute(attrs, u"accession"),
                                         attribute(attrs, u"value"));
        record(attrs, false);
      }
      break;
    case kMzmlInSpectrumList:
      if (child == "spectrum") {
        m_state = kMzmlInSpectrum;
        startSpectrum(attrs);
      }
      break;
    case kMzmlInSpectrum:
      if (child == "referenceableParamGroupRef") {
        const std::string group = attribute(attrs, u"ref");
        std::string value;
        // Both lookups are made because one group may carry the level and the title. Group and
        // direct terms are applied as they come, so a later title replaces an earlier one.
        if (groupValue(group, std::string(kMsLevel), &value)) setMsLevel(value);
        if (groupValue(group, std::string(kSpectrumTitle), &value)) setTitle(value);
      } else if (child == "cvParam") {
        const std::string accession = attribute(attrs, u"accession");
        if (accession == kMsLevel) setMsLevel(attribute(attrs, u"value"));
        if (accession == kSpectrumTitle) setTitle(attribute(attrs, u"value"));
      }
      break;
    case kMzmlInScan:
      if (child == "referenceableParamGroupRef") {
        if (groupValue(attribute(attrs, u"ref"), std::string(kNegativeScan))) m_positive = false;
      } else if (child == "cvParam") {
        const std::string accession = attribute(attrs, u"accession");
        if (accession == "MS:1000016" || accession == "MS:1000826") addRetentionTime(attrs);
        if (accession == kNegativeScan) m_positive = false;
      }
      break;
    case kMzmlInSelectedIon:
      if (child == "cvParam") precursorTerm(attrs);
      break;
    case kMzmlInArray:
      if (child == "referenceableParamGroupRef") arrayGroup(attribute(attrs, u"ref"));
      if (child == "cvParam") arrayTerm(attribute(attrs, u"accession"));
      break;
    default:
      break;
  }
}

void CSAXDispatcher_mzML::endElement(const char16_t* localname) {
  if (m_stop) return;
  const std::string_view name = elementName(localname);
  // This must precede the state check: end tags of leaves and unknown elements return there, yet
  // their start tags lengthened the prefix.
  if (name != "indexedmzML" && !m_prefixLengths.empty()) {
    m_prefix.resize(m_prefixLengths.back());
    m_prefixLengths.pop_back();
  }
  // Only the end tag of the element the reader is in changes the state. Inside a spectrum, the end
  // of a cvParam is compared with "spectrum" and ignored.
  if (m_state <= 0 || m_state >= kMzmlStateCount || name != kStateNames[m_state]) return;
  const int ending = m_state;
  const int parent = parentState(ending);
  if (parent == 0) return;
  m_state = parent;
  if (ending == kMzmlInBinary) decodeBinary(takeText());
  if (ending == kMzmlInSpectrum) endSpectrum();
  if (ending == kMzmlInMzml) endMzml();
}

// Clears what the previous spectrum collected. m_peaks in particular must be emptied, since
// decodeBinary() only ever enlarges it. The native id serves as title until setTitle() replaces
// it.
void CSAXDispatcher_mzML::startSpectrum(const Attributes& attrs) {
  m_retentionTimes.clear();
  m_usable = true;
  m_precursorSeen = false;
  m_precursorMz = 0.0;
  m_precursorIntensity = 0.0;
  m_precursorCharges.clear();
  m_peaks.clear();
  m_peakCharges.clear();
  m_titleText = attribute(attrs, u"id");
  m_scanText = attribute(attrs, u"index");
  std::istringstream declared(attribute(attrs, u"defaultArrayLength"));
  if (!(declared >> m_declaredValues)) m_declaredValues = 0;
}

void CSAXDispatcher_mzML::setTitle(const std::string& title) {
  if (!title.empty()) m_titleText = title;
}

// Reads a leading number and ignores what follows, so "2+" gives 2. Text that does not start with
// a number returns false.
bool CSAXDispatcher_mzML::readInt(const std::string& text, int& value) {
  std::istringstream in(text);
  return static_cast<bool>(in >> value);
}

bool CSAXDispatcher_mzML::readDouble(const std::string& text, double& value) {
  std::istringstream in(text);
  return static_cast<bool>(in >> value);
}

// A level other than 1 or 2, or an unreadable one, marks the spectrum unusable, and endSpectrum()
// drops it whole. A later valid level does not undo this.
void CSAXDispatcher_mzML::setMsLevel(const std::string& value) {
  int level = 0;
  if (readInt(value, level) && (level == 1 || level == 2)) {
    m_ms1 = level == 1;
  } else {
    m_ms1 = false;
    m_usable = false;
  }
}

// Collects the distinct times of a spectrum's scans, in seconds, as a comma-separated list. Any
// unit name but "second" is taken as minutes, so 12.5 becomes "750"; a value that is not a number
// is kept as text.
void CSAXDispatcher_mzML::addRetentionTime(const Attributes& attrs) {
  std::string time = attribute(attrs, u"value");
  if (attribute(attrs, u"unitName") != "second") {
    double minutes = 0.0;
    if (readDouble(time, minutes)) {
      std::ostringstream out;
      out << minutes * 60.0;
      time = out.str();
    }
  }
  if (m_retentionTimes.empty()) {
    m_retentionTimes = time;
    return;
  }
  // Whole items are compared, so "75" is not mistaken for part of "750". With "120,750" and a new
  // "750", the first item differs, the second matches and nothing is added.
  std::string_view items = m_retentionTimes;
  while (true) {
    const std::size_t comma = items.find(',');
    if (items.substr(0, comma) == time) return;
    if (comma == std::string_view::npos) break;
    items.remove_prefix(comma + 1);
  }
  m_retentionTimes += "," + time;
}

void CSAXDispatcher_mzML::precursorTerm(const Attributes& attrs) {
  const std::string accession = attribute(attrs, u"accession");
  const std::string value = attribute(attrs, u"value");
  if (accession == "MS:1000744") {
    // The first m/z of the spectrum is kept. Further ones are ignored, with a warning given once
    // per reader rather than for each spectrum.
    if (!m_precursorSeen) {
      m_precursorMz = 0.0;
      readDouble(value, m_precursorMz);
      m_precursorSeen = true;
    } else if (!m_multiplePrecursorWarned) {
      m_multiplePrecursorWarned = true;
      report(528, __LINE__);
    }
  } else if (accession == "MS:1000041" || accession == "MS:1000633") {
    int charge = 0;
    // Charges add up, so a precursor may list several; an unreadable one is skipped.
    if (readInt(value, charge)) m_precursorCharges.push_back(charge);
  } else if (accession == "MS:1000042") {
    readDouble(value, m_precursorIntensity);
  }
}

// Returns the first matching term of the group. An unknown group or term gives false and leaves
// the value untouched; a null pointer asks only whether the term is present.
bool CSAXDispatcher_mzML::groupValue(const std::string& group, const std::string& accession,
                                     std::string* value) const {
  const auto found = m_groups.find(group);
  if (found == m_groups.end()) return false;
  for (const auto& [term, termValue] : found->second) {
    if (term == accession) {
      if (value != nullptr) *value = termValue;
      return true;
    }
  }
  return false;
}

void CSAXDispatcher_mzML::arrayTerm(const std::string& accession) {
  for (int i = 0; i < 3; ++i) {
    if (accession == kKindAccessions[i]) m_arrayKind = i;
  }
  for (int i = 0; i < 5; ++i) {
    if (accession == kTypeAccessions[i]) m_dataType = i;
  }
  if (accession == kZlib) m_zlib = true;
}

// Does for a referenced group what arrayTerm() does for a single term. Whatever the group lacks
// keeps its current setting, so a group may supply the type and a direct term the kind.
void CSAXDispatcher_mzML::arrayGroup(const std::string& group) {
  for (int i = 0; i < 3; ++i) {
    if (groupValue(group, std::string(kKindAccessions[i]))) {
      m_arrayKind = i;
      break;
    }
  }
  for (int i = 0; i < 5; ++i) {
    if (groupValue(group, std::string(kTypeAccessions[i]))) {
      m_dataType = i;
      break;
    }
  }
  if (groupValue(group, std::string(kZlib))) m_zlib = true;
}

void CSAXDispatcher_mzML::decodeBinary(const std::string& text) {
  // Arrays of other kinds are passed over silently, before their type is checked, so an unusual
  // type there causes no message.
  if (m_arrayKind == kOtherArray) return;
  m_doubles.clear();
  m_ints.clear();
  if (m_dataType == 1) {
    report(526, __LINE__);
    return;
  }
  if (m_dataType == kNoDataType) {
    report(527, __LINE__, text);
    return;
  }
  BinaryArrayText array;
  array.zlib = m_zlib;
  // mzML fixes the byte order as little-endian, so no attribute is consulted.
  array.littleEndian = true;
  array.width = m_dataType == 0 || m_dataType == 2 ? 4 : 8;
  array.integer = m_dataType == 0 || m_dataType == 3;
  array.declaredValues = m_arrayValues;
  switch (decodeBinaryArrayText(text, array, m_doubles, m_ints)) {
    case BinaryArrayOutcome::kDecoded:
      break;
    case BinaryArrayOutcome::kDamaged:
      report(527, __LINE__, text);
      return;
    case BinaryArrayOutcome::kTooLarge:
      report(527, __LINE__, tooLargeArrayText(array));
      return;
  }
  // Charges are taken from m_ints and the other kinds from m_doubles, so values decoded into the
  // wrong list are converted first. Charges stored as floats are cut towards zero: 2.9 becomes 2.
  if (m_arrayKind == 2 && m_ints.empty()) {
    for (double value : m_doubles) m_ints.push_back(static_cast<std::int32_t>(value));
  } else if (m_doubles.empty()) {
    for (std::int32_t value : m_ints) m_doubles.push_back(value);
  }
  const std::size_t n = std::max(m_doubles.size(), m_ints.size());
  // The arrays may come in any order and differ in length. After 100 m/z values and 98
  // intensities, the last two peaks keep the intensity of a fresh PeakRecord.
  if (m_peaks.size() < n) m_peaks.resize(n, PeakRecord{});
  if (m_arrayKind == 0) {
    for (std::size_t i = 0; i < n && i < m_doubles.size(); ++i) m_peaks[i].mz = m_doubles[i];
  } else if (m_arrayKind == 1) {
    for (std::size_t i = 0; i < n && i < m_doubles.size(); ++i) {
      m_peaks[i].intensity = m_doubles[i];
    }
  } else {
    m_peakCharges = m_ints;
    m_peakCharges.resize(n, 0);
  }
}

// Turns positive precursor charges negative for a negative scan: 2 becomes -2, while -2 stays, so
// a second call changes nothing. The fallback charges of the search are not touched.
void CSAXDispatcher_mzML::negateCharges() {
  if (m_positive) return;
  for (int& charge : m_precursorCharges) {
    if (charge > 0) charge = -charge;
  }
}

void CSAXDispatcher_mzML::endSpectrum() {
  if (!m_usable) return;
  // Done before anything else, so a spectrum left without peaks already counts as empty in the
  // test further down.
  dropNonFinite(m_peaks);
  if (m_ms1) {
    // Mass queries are built from one level 1 spectrum at most, and only while no level 2 spectrum
    // has been handed over. In any other case the pool is rewound.
    if (searchKind() != kSearchPmf || m_msmsHandedOver || m_pmfBuilt) {
      m_pmfQueries.rewind();
      return;
    }
    negateCharges();
    QueryParameters attributes;
    addAttribute(attributes, kTermTitle, m_titleText);
    addAttribute(attributes, kTermRtInSeconds, m_retentionTimes);
    const std::vector<int>& charges =
        m_precursorCharges.empty() ? searchCharges() : m_precursorCharges;
    for (const PeakRecord& peak : m_peaks) {
      // Each peak's m/z is written as a query of its own with an empty peak list. A failed write
      // returns before m_pmfBuilt is set, so this spectrum does not lead endMzml() to hand
      // anything over.
      if (!writeQuery(peak.mz, charges, peak.intensity, {}, &attributes, m_pmfQueries, false)) {
        return;
      }
      // Tested after the write, so exactly kMaxPmfQueries queries are accepted and the next one
      // triggers the message.
      if (m_pmfQueries.count() > kMaxPmfQueries) {
        report(390, __LINE__, kMaxPmfQueries);
        m_pmfQueries.rewind();
        break;
      }
    }
    m_pmfBuilt = true;
    return;
  }
  // Comes before the precursor check, so an empty level 2 spectrum is skipped without an error
  // even if it has no precursor.
  if (m_peaks.empty()) return;
  if (!m_precursorSeen) {
    // Ends the reading: later element events return at once, so endMzml() is not reached either.
    m_stop = true;
    report(538, __LINE__, line(), column());
    return;
  }
  // A level 2 spectrum with peaks and a precursor takes priority, so mass queries collected
  // earlier are discarded.
  m_pmfQueries.rewind();
  negateCharges();
  QueryParameters attributes;
  addAttribute(attributes, kTermScans, m_scanText);
  addAttribute(attributes, kTermTitle, m_titleText);
  addAttribute(attributes, kTermRtInSeconds, m_retentionTimes);
  const std::vector<int>& charges =
      m_precursorCharges.empty() ? searchCharges() : m_precursorCharges;
  if (!writeQuery(m_precursorMz, charges, m_precursorIntensity, m_peaks, &attributes, m_queries,
                  true)) {
    return;
  }
  handOver(m_queries);
  // Set only after a successful hand-over; from then on neither endSpectrum() nor endMzml()
  // produces mass queries.
  m_msmsHandedOver = true;
}

// Hands over the mass queries at the end of mzML, when it is certain that no level 2 spectrum took
// precedence. A level 1 spectrum without peaks sets m_pmfBuilt but writes no query, which is
// reported here.
void CSAXDispatcher_mzML::endMzml() {
  if (m_msmsHandedOver || !m_pmfBuilt) return;
  if (m_pmfQueries.count() == 0) {
    report(438, __LINE__);
    return;
  }
  handOver(m_pmfQueries);
}

}  // namespace korvex
