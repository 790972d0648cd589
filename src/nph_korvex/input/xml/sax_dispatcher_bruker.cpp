/*
 * Collects mass and intensity pairs and turns them into query lines once the list ends. A state
 * number follows the nesting: startElement moves inwards, endElement moves back out, and text is
 * read when a value element closes. The precursor has to be taken before the parse starts, because
 * handOverPeaks chooses between one query and one per peak by testing whether m_precursorMz is 0.
 */
#include "nph_korvex/input/xml/sax_dispatcher_bruker.h"

#include <cstdio>

#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/query_context.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

constexpr int kTraceBruker = 0x60040;

// The values start at 1 to agree with startDocument, which sets the plain number 1; the 0 set by
// endDocument falls to the default cases and is ignored.
enum BrukerState : int {
  kBrukerInBefore = 1,
  kBrukerInPkList,
  kBrukerInPk,
  kBrukerInMass,
  kBrukerInAbsi
};

}  // namespace

CSAXDispatcher_BrukerXML::CSAXDispatcher_BrukerXML(XmlReaderContext& context)
    : CSAXDispatcherAdaptor(context), m_queries(4096) {
  m_peaks.reserve(10);
}

bool CSAXDispatcher_BrukerXML::takePrecursor() {
  const CSearchParameters& search = *m_context.query->search;
  m_precursorMz = 0.0;
  // Leaving the precursor at 0 is what selects one query per peak later. A zero precursor is
  // refused only for kSearchMis; other kinds go on with it.
  if (search.searchKind == kSearchPmf) return true;
  m_precursorMz = search.precursorMz;
  if (search.searchKind == kSearchMis && m_precursorMz == 0.0) {
    report(243, __LINE__, kFormatName);
    return false;
  }
  return true;
}

bool CSAXDispatcher_BrukerXML::parseXml(std::string_view document, const std::string& name,
                                        XmlReaderContext& context) {
  CSAXDispatcher_BrukerXML reader(context);
  if (!reader.takePrecursor() && reader.failed()) return false;
  tessolin::kx_log& log = tessolin::errorReporter().logger();
  log.logFormatted(kTraceBruker, __FILE__, __LINE__, "parseXml", "parse");
  const bool ok = runXmlParse(reader, document, name, XmlParseSettings{}, context.session);
  log.logFormatted(kTraceBruker, __FILE__, __LINE__, "parseXml", "done");
  return ok && !reader.failed();
}

void CSAXDispatcher_BrukerXML::wrongElement(const std::string& name) {
  report(437, __LINE__, name, line(), column());
}

void CSAXDispatcher_BrukerXML::startElement(const char16_t* localname, const Attributes&) {
  if (m_stop) return;
  const std::string name = narrow(localname);
  switch (m_state) {
    case kBrukerInBefore:
      m_state = kBrukerInPkList;
      if (name != "pklist") wrongElement(name);
      break;
    case kBrukerInPkList:
      if (name == "pk") {
        // The open peak sits at index m_peakCount. After 2 finished peaks the vector grows to 3
        // and index 2 is filled; the count becomes 3 only when pk ends.
        if (m_peaks.size() <= static_cast<std::size_t>(m_peakCount)) {
          m_peaks.resize(static_cast<std::size_t>(m_peakCount) + 1);
        }
        m_peaks[static_cast<std::size_t>(m_peakCount)] = PeakRecord{};
        m_state = kBrukerInPk;
      }
      break;
    case kBrukerInPk:
      // Other children are passed over without a change of state.
      if (name == "mass" || name == "absi") {
        m_state = name == "mass" ? kBrukerInMass : kBrukerInAbsi;
        startText();
      }
      break;
    // Value elements hold text only, so a child inside one is reported.
    case kBrukerInMass:
    case kBrukerInAbsi:
      wrongElement(name);
      break;
    default:
      break;
  }
}

void CSAXDispatcher_BrukerXML::readValue(const std::string& text, bool mass) {
  // An element without text leaves the value 0; any text must read.
  if (text.empty()) return;
  // Reading as float keeps about seven significant digits, so 1234.56789 becomes roughly
  // 1234.5679. Text after the number is ignored.
  float value = 0.0F;
  const bool read = std::sscanf(text.c_str(), "%f", &value) == 1;
  PeakRecord& peak = m_peaks[static_cast<std::size_t>(m_peakCount)];
  if (mass) {
    // A written mass of 0 is reported like unreadable text, while an intensity of 0 is accepted.
    if (read && value != 0.0F) {
      peak.mz = value;
    } else {
      wrongElement("mass");
    }
  } else if (read) {
    peak.intensity = value;
  } else {
    wrongElement("absi");
  }
}

void CSAXDispatcher_BrukerXML::endElement(const char16_t* localname) {
  if (m_stop) return;
  const std::string name = narrow(localname);
  switch (m_state) {
    case kBrukerInPkList:
      if (name == "pklist") {
        handOverPeaks();
        m_state = kBrukerInBefore;
      }
      break;
    case kBrukerInPk:
      if (name == "pk") {
        ++m_peakCount;
        m_state = kBrukerInPkList;
      }
      break;
    case kBrukerInMass:
    case kBrukerInAbsi: {
      // The kind must be taken from the state before the state goes back to pk.
      const bool mass = m_state == kBrukerInMass;
      const std::string text = takeText();
      m_state = kBrukerInPk;
      if (name != (mass ? "mass" : "absi")) {
        wrongElement(name);
      } else {
        readValue(text, mass);
      }
      break;
    }
    default:
      break;
  }
}

void CSAXDispatcher_BrukerXML::handOverPeaks() {
  m_peaks.resize(static_cast<std::size_t>(m_peakCount));
  if (m_precursorMz != 0.0) {
    if (writeQuery(m_precursorMz, searchCharges(), 0.0, m_peaks, nullptr, m_queries, true)) {
      handOver(m_queries);
    }
    return;
  }
  // Exactly kMaxPmfQueries peaks still pass. The test comes before the loop, so a list that is too
  // long hands over nothing.
  if (m_peakCount > kMaxPmfQueries) {
    report(390, __LINE__, kMaxPmfQueries);
    m_stop = true;
    return;
  }
  bool refused = false;
  for (const PeakRecord& peak : m_peaks) {
    // The pool is rewound for each peak and so holds one line at a time, which must be handed over
    // before the next is written.
    if (!writeQuery(peak.mz, searchCharges(), peak.intensity, {}, nullptr, m_queries, true)) {
      return;
    }
    // A refusal stops the reading; the remaining peaks are still handed over.
    if (m_context.handOver && !m_context.handOver(m_queries, line())) refused = true;
  }
  if (refused) stopReading();
}

}  // namespace korvex
