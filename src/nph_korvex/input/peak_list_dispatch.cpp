#include "nph_korvex/input/peak_list_dispatch.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "nph_korvex/driver/engine_options.h"
#include "nph_korvex/driver/search_messages.h"
#include "nph_korvex/driver/search_parameters.h"
#include "nph_korvex/input/generic_peak_list.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"

namespace korvex {
namespace {

// Content is looked at over this many bytes when the format is chosen.
constexpr std::size_t kSniffLength = 10u << 20;

bool holds(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

}  // namespace

PeakListDispatch::PeakListDispatch(CUploadForm& form, QueryContext& context, XmlPeakListReader* xml)
    : m_form(form), m_context(context), m_xml(xml) {}

int PeakListDispatch::chooseFormat(std::string_view content) const {
  const std::string_view head = content.substr(0, std::min(content.size(), kSniffLength));
  const bool pmf = m_context.search->searchKind == kSearchPmf;
  int format = m_context.search->peakListFormat;
  const bool xml = holds(head, "<?xml ");
  if (xml && holds(head, "<mzData ")) return kFormatMzData;
  if (xml && holds(head, "<mzML ")) return kFormatMzMl;
  if (pmf && xml && holds(head, "<pklist ")) return kFormatBrukerXml;
  if (pmf) {
    if (holds(head, "\"Peak Table\"") && holds(head, "Center X")) format = kFormatPkm;
    if (holds(head, "Analysis Data Report")) format = kFormatBrukerReport;
  }
  return format;
}

bool PeakListDispatch::parsePeakList() {
  // The master parsed the input already; its lines carry fragment peaks.
  if (m_context.input->isSplitByQueryNodeWithTransfer()) {
    m_context.search->massOnlyQueries = false;
    m_context.search->fragmentPeaksPresent = true;
    return true;
  }
  m_form.closeTempFile();
  const std::string unsorted = m_form.tempFileName + ".unsort";
  if (std::rename(m_form.tempFileName.c_str(), unsorted.c_str()) != 0) {
    reportSearchMessage(397, __LINE__, __FILE__, m_form.tempFileName);
    return false;
  }
  if (!m_form.openTempFile("w+b", false)) return false;
  std::string content;
  {
    std::ifstream in(unsorted, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = std::move(buffer).str();
  }
  // A UTF-8 byte order mark is no part of the first line.
  if (content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
  bool ok = true;
  if (content.empty()) {
    reportSearchMessage(397, __LINE__, __FILE__, m_form.tempFileName);
    ok = false;
  } else {
    const int format = chooseFormat(content);
    const bool pmf = m_context.search->searchKind == kSearchPmf;
    if (format == kFormatBrukerXml || format == kFormatMzData || format == kFormatMzMl) {
      m_context.search->peakListFormat = format;
      if (m_xml != nullptr) ok = m_xml->read(*this, format, unsorted);
    } else if (pmf && format != kFormatPkm && format != kFormatBrukerReport) {
      ok = readPmfGeneric(content);
    } else if (!pmf && format == kFormatGeneric) {
      GenericPeakListReader reader(*m_context.input, *m_context.search);
      reader.collectInstruments = m_form.collectInstruments;
      ok = reader.readTandemText(content, m_form.headerLineCount + 1,
                                 [this](QueryLinePool& pool, int lineNumber) {
                                   return addQueryFromPeaks(pool, lineNumber);
                                 });
    }
  }
  std::remove(unsorted.c_str());
  m_form.closeTempFile();
  return ok;
}

bool PeakListDispatch::readPmfGeneric(std::string_view content) {
  GenericPeakListReader reader(*m_context.input, *m_context.search);
  return reader.readPmfText(content, m_form.headerLineCount + 1, [this](QueryLinePool& pool, int) {
    if (m_form.queryCount + pool.count() > kMaxPmfQueries) {
      reportSearchMessage(390, __LINE__, __FILE__, kMaxPmfQueries);
      return false;
    }
    return addQueryFromPeaks(pool, 0);
  });
}

bool PeakListDispatch::addQueryFromPeaks(const QueryLinePool& pool, int lineNumber) {
  CQueryArray& array = m_context.holder->array;
  const int maxQueries = m_context.options->maxQueries;
  for (int i = 0; i < pool.count(); ++i) {
    if (m_form.queryCount >= maxQueries) {
      const char* kind = m_context.search->enzymeName == "NONE" ? "no enzyme" : "enzyme";
      reportSearchMessage(111, __LINE__, __FILE__, maxQueries, kind);
      return false;
    }
    const std::string& line = pool.line(i);
    int peakCount = 0;
    m_precursors.clear();
    // A refused line has been reported; it yields no precursors.
    parseQuery(&m_context, array, line, m_precursors, lineNumber, true, false, &peakCount,
               m_buffers, false, 0);
    if (m_precursors.empty()) continue;
    std::vector<double> masses;
    for (const QueryPrecursor& precursor : m_precursors) {
      std::vector<double> mr;
      std::vector<int> charges;
      chargeList::toMrList(precursor.charges, precursor.mz, mr, charges,
                           m_context.input->monoisotopic());
      removeOutOfRangeMasses(mr, charges, *m_context.input, true);
      masses.insert(masses.end(), mr.begin(), mr.end());
    }
    const int massCount = static_cast<int>(masses.size());
    if (!writeQueryLine(line, std::move(masses), massCount, peakCount, -1)) return false;
  }
  return true;
}

bool PeakListDispatch::writeQueryLine(std::string_view line, std::vector<double> masses,
                                      int massCount, int peakCount, int sourceNumber) {
  const std::int64_t position = m_form.tempFile == nullptr ? -1 : ftello(m_form.tempFile);
  if (position < 0) {
    reportSearchMessage(397, __LINE__, __FILE__, m_form.tempFileName);
    return false;
  }
  QueryIndexEntry entry;
  entry.masses = std::move(masses);
  entry.position = position;
  entry.massCount = massCount;
  entry.peakCount = peakCount;
  entry.sourceNumber = sourceNumber;
  entry.number = sourceNumber >= 0 ? sourceNumber : static_cast<std::int32_t>(queryIndex.size());
  queryIndex.push_back(std::move(entry));
  if (std::fwrite(line.data(), 1, line.size(), m_form.tempFile) != line.size() ||
      std::fputc('\n', m_form.tempFile) == EOF) {
    reportSearchMessage(397, __LINE__, __FILE__, m_form.tempFileName);
    return false;
  }
  ++m_form.queryCount;
  return true;
}

}  // namespace korvex
