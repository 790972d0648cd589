// Turns the upload's temporary file into checked query lines.
//
// The stored peak list is moved aside (".unsort"), the temporary file is
// opened anew and empty, and the reader chosen by the search's peak-list
// format number, or by the file's content, writes one query line per
// spectrum or mass back into it. Every reader hands its lines over through
// addQueryFromPeaks, which checks each line with the query parser, keeps
// the masses that survive and records where the line starts.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/input/query_line_pool.h"
#include "nph_korvex/input/query_parser.h"

namespace korvex {

class CUploadForm;
class PeakListDispatch;
struct QueryContext;

// Peak-list format numbers (the search's FORMAT).
enum PeakListFormat : int {
  kFormatGeneric = 0,
  kFormatDta = 1,
  kFormatAsc = 2,
  kFormatPkl = 3,
  kFormatPks = 4,
  kFormatPkm = 5,
  kFormatSciex = 6,
  kFormatBrukerReport = 7,
  kFormatBrukerXml = 8,
  kFormatMzData = 9,
  kFormatMzMl = 10,
};

// The most queries of a peptide mass fingerprint search.
inline constexpr int kMaxPmfQueries = 1000;

// One query line written to the temporary file.
struct QueryIndexEntry {
  std::vector<double> masses;  // relative masses, one per kept charge
  std::int64_t position = 0;   // where the line starts in the temporary file
  std::uint64_t inputOffset = 0;
  std::int32_t massCount = 0;
  std::int32_t peakCount = 0;
  // sourceNumber when 0 or more, else the entry's own index
  std::int32_t number = 0;
  // The parsing threads' item number; -1 from the sequential readers.
  std::int32_t sourceNumber = -1;
};

// Reads the XML peak lists; the XML subsystem supplies it.
class XmlPeakListReader {
 public:
  virtual ~XmlPeakListReader() = default;
  // Reads the file of format (8, 9 or 10), handing its lines to
  // dispatch.addQueryFromPeaks. False after a stopping message.
  virtual bool read(PeakListDispatch& dispatch, int format, const std::string& path) = 0;
};

class PeakListDispatch {
 public:
  PeakListDispatch(CUploadForm& form, QueryContext& context, XmlPeakListReader* xml = nullptr);

  // Chooses and runs the reader over the temporary file. False after a
  // stopping message.
  bool parsePeakList();
  // The format the content showed, or the search's.
  int chooseFormat(std::string_view content) const;

  // Checks and writes each of the pool's lines. False after message 111
  // (too many queries) or when a line could not be written.
  bool addQueryFromPeaks(const QueryLinePool& pool, int lineNumber);
  // Appends line and its index entry to the temporary file.
  bool writeQueryLine(std::string_view line, std::vector<double> masses, int massCount,
                      int peakCount, int sourceNumber);

  std::vector<QueryIndexEntry> queryIndex;

 private:
  bool readPmfGeneric(std::string_view content);

  CUploadForm& m_form;
  QueryContext& m_context;
  XmlPeakListReader* m_xml;
  std::vector<QueryPrecursor> m_precursors;
  QueryLineBuffers m_buffers;
};

}  // namespace korvex
