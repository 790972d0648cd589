// The vendor text peak lists: tandem data sets in the Sequest (.DTA),
// Micromass (.PKL), Finnigan (.ASC), PerSeptive (.PKS/.PKM) and Sciex API
// III formats, and the two peptide-mass-fingerprint peak tables (a
// PerSeptive "Peak Table" and a report of "Analysis Data Report" kind).
//
// A reader walks the stored input from its position: each call of a tandem
// reader consumes one data set (the PerSeptive ones the whole input) and
// writes its query line into the caller's pool; each call of a table reader
// fills a batch of (m/z, intensity) pairs, and the next call goes on with
// the next peak. The caller owns the line counter (for messages) and the
// running query index (the INDEX term).
//
// One reader per input, on the thread that parses the upload.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/params/search_data.h"
#include "nph_korvex/input/query_line_pool.h"

namespace korvex {

class CSearchParameters;
class InputContext;
class PeakListLineCursor;

class VendorPeakListReader {
 public:
  // The mass of a proton with monoisotopic and with average masses, which
  // turns a DTA file's MH+ into an m/z.
  static constexpr double kProtonMono = 1.007276035;
  static constexpr double kProtonAverage = 1.007391;

  VendorPeakListReader(InputContext& input, const CSearchParameters& search,
                       std::string_view text);

  bool atEnd() const { return m_position >= m_text.size(); }
  std::size_t position() const { return m_position; }

  // The tandem readers: false after a stopping message. kind is 1 (DTA) or
  // 3 (PKL); formatName is what message 243 names.
  bool readDtaOrPklFile(int& lineCounter, int& queryIndex, int kind, QueryLinePool& pool);
  bool readAscFile(int& lineCounter, int& queryIndex, QueryLinePool& pool);
  bool readPksFile(int& lineCounter, int& queryIndex, const char* formatName, QueryLinePool& pool);
  bool readSciexFile(int& lineCounter, int& queryIndex, const char* formatName,
                     QueryLinePool& pool);

  // A PerSeptive peak table from the cursor's line, peaks at
  // exclusionCentre +/- 2 left out (0: none), at most kMaxQueryPeaks kept
  // (warning 31 for the first one over). The number stored; 0 with fatal
  // set after message 241, 242 or 244.
  int readPksPeakTable(PeakListLineCursor& cursor, double exclusionCentre,
                       std::vector<PeakRecord>& peaks, int& lineCounter, bool& fatal);
  // A batch of at most maxPeaks peaks of a peptide-mass-fingerprint table
  // (out emptied first). The first call reads the headings; a later call
  // goes on with the peak line after the last batch's. fatal after a
  // stopping message.
  int readPkmPeakTable(bool firstCall, double exclusionCentre, std::vector<PeakRecord>& out,
                       int maxPeaks, int& lineCounter, bool& fatal);
  int readBrukerReport(bool firstCall, std::vector<PeakRecord>& out, int maxPeaks,
                       int& lineCounter, bool& fatal);

 private:
  // Passes comment and blank lines; false at the end of the text.
  bool passPreamble(int& lineCounter);
  // The text from the position, and moving the position by a cursor over it.
  std::string_view rest() const { return m_text.substr(m_position); }
  void advance(const PeakListLineCursor& cursor);
  // The headings of a PerSeptive table up to and past its "STD.Misc" line.
  bool readPksHeadings(PeakListLineCursor& cursor, int& lineCounter);
  // Peak/skip line pairs from the cursor until the text ends or maxPeaks
  // are stored; stops after a pair, so a later call starts on a peak line.
  void readPeakPairs(PeakListLineCursor& cursor, double exclusionCentre,
                     std::vector<PeakRecord>& peaks, int maxPeaks, bool warnPastMax,
                     int& lineCounter);
  bool writeDataSet(double mz, const std::vector<int>& charges, double intensity,
                    std::string_view title, int lineCounter, int& queryIndex,
                    QueryLinePool& pool);

  InputContext& m_input;
  const CSearchParameters& m_search;
  std::string_view m_text;
  std::size_t m_position = 0;
  std::vector<PeakRecord> m_peaks;
};

}  // namespace korvex
