/*
 * Turns vendor text peak lists into query lines or batches of peaks, keeping its place in the
 * stored text as one offset, m_position. A tandem reader passes the preamble, lays a cursor over
 * the rest, takes the precursor from a header line or from the search parameters, gathers peaks in
 * m_peaks, moves the offset by the cursor and hands the set to writeDataSet. The batch readers
 * fill the caller's vector instead and resume from the offset, so the call that reads the headings
 * must come first. A false result or a set fatal flag stops the reading, while a data set merely
 * left out still gives true.
 */
#include "nph_korvex/input/vendor_peak_lists.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/generic_peak_list.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/peak_lines.h"
#include "nph_korvex/input/upload_form.h"

namespace korvex {
namespace {

constexpr int kHighestCharge = 8;

// A line shorter than the prefix compares unequal, since substr stops at the line's end.
bool startsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

// The line up to its CR or LF.
std::string_view lineAt(std::string_view text) {
  // With no line end left, find_first_of gives npos and the minimum takes the whole text.
  return text.substr(0, std::min(text.size(), text.find_first_of("\r\n")));
}

}  // namespace

// The text is held as a view and the other two as references, so all three must outlive the
// reader.
VendorPeakListReader::VendorPeakListReader(InputContext& input, const CSearchParameters& search,
                                           std::string_view text)
    : m_input(input), m_search(search), m_text(text) {}

// The cursor must have been made over rest() at the current position, because its own position
// counts from there. Apply it once per cursor, or the same lines are passed twice. The clamp keeps
// rest() within the text.
void VendorPeakListReader::advance(const PeakListLineCursor& cursor) {
  m_position = std::min(m_text.size(), m_position + cursor.position());
}

bool VendorPeakListReader::passPreamble(int& lineCounter) {
  PeakListLineCursor cursor(rest());
  std::string_view line;
  while (true) {
    // Noted before the line is taken, so that the first data line is left unread for the caller's
    // own cursor and is not counted here.
    const std::size_t before = cursor.position();
    if (!cursor.next(line)) {
      m_position = m_text.size();
      return false;
    }
    if (!isPeakListCommentLine(line) && !isPeakListBlankLine(line)) {
      m_position += before;
      return true;
    }
    ++lineCounter;
  }
}

// The peaks come from m_peaks, which the caller must have filled for this set. An empty charge
// list falls back on the search's charges, and only a refused query line gives false.
bool VendorPeakListReader::writeDataSet(double mz, const std::vector<int>& charges,
                                        double intensity, std::string_view title,
                                        int lineCounter, int& queryIndex, QueryLinePool& pool) {
  QueryParameters parameters;
  if (!title.empty()) parameters.add(kTermTitle, title, -1);
  QueryTermInputs terms;
  terms.peptideTolerance = m_input.peptideTolerance();
  terms.peptideToleranceUnit = m_input.peptideToleranceUnit();
  terms.peaks = m_peaks;
  terms.parameters = title.empty() ? nullptr : &parameters;
  terms.queryIndex = &queryIndex;
  terms.lineNumber = lineCounter;
  const ChargeList& used = charges.empty() ? m_search.charges : charges;
  return CUploadForm::writeQueryString(m_input, mz, used, intensity, terms, pool, true) !=
         QueryWriteResult::kRefused;
}

bool VendorPeakListReader::readDtaOrPklFile(int& lineCounter, int& queryIndex, int kind,
                                            QueryLinePool& pool) {
  pool.rewind();
  // Nothing but comments and blank lines is no error: the position is now at the end and no query
  // is written.
  if (!passPreamble(lineCounter)) return true;
  const bool dta = kind == kPeaksDta;
  PeakListLineCursor cursor(rest());
  std::string_view line;
  cursor.next(line);
  if (line.size() > kMaxPeakListLineLength) {
    reportSearchMessage(60, __LINE__, __FILE__, static_cast<int>(kMaxPeakListLineLength));
    return false;
  }
  // sscanf needs a terminated string, which a view into the text is not.
  const std::string copy(line);
  double values[3] = {0.0, 0.0, 0.0};
  const int read = std::sscanf(copy.c_str(), "%lf %lf %lf", &values[0], &values[1], &values[2]);
  // A DTA header holds MH+ and charge, a PKL header m/z, intensity and charge. The negated
  // comparison also turns away a NaN mass.
  if (read != (dta ? 2 : 3) || !(values[0] > 0.0)) {
    if (dta) {
      reportSearchMessage(20, __LINE__, __FILE__, lineCounter);
    } else {
      reportSearchMessage(92, __LINE__, __FILE__, lineCounter);
    }
    return false;
  }
  const double z = dta ? values[1] : values[2];
  std::vector<int> charges;
  double mz = values[0];
  const double intensity = dta ? 0.0 : values[1];
  bool dropped = false;
  // Only whole charges from 1 to 8 are used as given. 9 or 8.5 goes to message 93 and 2.5 to
  // message 94, and both drop the set; a 0 keeps a PKL set but drops a DTA one.
  if (z >= 1.0 && z <= kHighestCharge && z == std::floor(z)) {
    charges.push_back(static_cast<int>(z));
    if (dta) {
      const double proton = m_input.monoisotopic() ? kProtonMono : kProtonAverage;
      // MH+ carries one proton, so it is taken off, the neutral mass is shared over z and a proton
      // is added back. Monoisotopic MH+ 1001.007276035 at charge 2 gives 1000 / 2 + 1.007276035 =
      // 501.007276035.
      mz = (values[0] - proton) / z + proton;
    }
  } else if (z > kHighestCharge) {
    reportSearchMessage(93, __LINE__, __FILE__, lineCounter);
    dropped = true;
  } else if (!dta && (z == -1.0 || z == 0.0)) {
    // The search's charges stand in for an unknown one.
    if (z == -1.0) reportSearchMessage(94, __LINE__, __FILE__, lineCounter);
  } else {
    // No m/z follows from an MH+ or m/z without a usable charge: the data
    // set is read and left out rather than searched at m/z 0.
    reportSearchMessage(94, __LINE__, __FILE__, lineCounter);
    dropped = true;
  }
  ++lineCounter;
  bool usable = true;
  bool fatal = false;
  m_peaks.clear();
  // The peaks are read even for a dropped set, so that the position moves past them and the next
  // call starts on the next set.
  if (cursor.next(line)) {
    usable = checkPeaks(fatal, cursor, line, m_peaks, lineCounter, kind);
  }
  advance(cursor);
  if (fatal) return false;
  if (dropped || !usable) return true;
  return writeDataSet(mz, charges, intensity, {}, lineCounter, queryIndex, pool);
}

bool VendorPeakListReader::readAscFile(int& lineCounter, int& queryIndex, QueryLinePool& pool) {
  pool.rewind();
  if (!passPreamble(lineCounter)) return true;
  std::string title;
  if (startsWith(rest(), "LIST: ")) {
    m_position += 6;
    const std::string_view text = lineAt(rest());
    // Trailing blanks are cut. For a title of blanks alone npos + 1 wraps to 0, which leaves the
    // title empty, and writeDataSet then adds no title term.
    title = text.substr(0, text.find_last_not_of(" \t") + 1);
  }
  const std::size_t mode = m_text.find("Mode:", m_position);
  if (mode == std::string_view::npos) {
    m_position = m_text.size();
    return true;
  }
  m_position = mode;
  const std::string modeLine(lineAt(rest()));
  double mz = 0.0;
  // The three starred words are read but not counted, so success is 1: "Mode: a b 500.25" gives
  // m/z 500.25.
  if (std::sscanf(modeLine.c_str(), "%*s %*s %*s %lf", &mz) != 1 || !(mz > 0.0)) {
    reportSearchMessage(20, __LINE__, __FILE__, lineCounter);
    return false;
  }
  // The cursor starts on the "Mode:" line itself, so that line is taken first and the search for
  // the column heading begins below it.
  PeakListLineCursor cursor(rest());
  std::string_view line;
  cursor.next(line);
  ++lineCounter;
  bool header = false;
  while (!header && cursor.next(line)) {
    ++lineCounter;
    header = startsWith(line, "  No.");
  }
  m_peaks.clear();
  bool usable = true;
  bool fatal = false;
  if (header && cursor.next(line)) {
    usable = checkPeaks(fatal, cursor, line, m_peaks, lineCounter, kPeaksAsc);
  }
  advance(cursor);
  if (fatal) return false;
  if (!usable) return true;
  return writeDataSet(mz, {}, 0.0, title, lineCounter, queryIndex, pool);
}

// The order is fixed: the quoted table name on the first line, "Center X" after any number of
// lines, and "STD.Misc" directly below that. The cursor is left on the first peak line.
bool VendorPeakListReader::readPksHeadings(PeakListLineCursor& cursor, int& lineCounter) {
  std::string_view line;
  if (!cursor.next(line) || !startsWith(line, "\"Peak Table\"")) {
    reportSearchMessage(241, __LINE__, __FILE__, lineCounter);
    return false;
  }
  ++lineCounter;
  bool centre = false;
  while (!centre) {
    if (!cursor.next(line)) {
      reportSearchMessage(242, __LINE__, __FILE__, lineCounter);
      return false;
    }
    ++lineCounter;
    centre = startsWith(line, "Center X");
  }
  if (!cursor.next(line) || !startsWith(line, "STD.Misc")) {
    reportSearchMessage(244, __LINE__, __FILE__, lineCounter);
    return false;
  }
  ++lineCounter;
  return true;
}

// With warnPastMax set, maxPeaks is ignored and the text is read to its end, peaks over
// kMaxQueryPeaks being passed by. Otherwise reading stops at maxPeaks, and a negative maxPeaks
// counts as 0.
void VendorPeakListReader::readPeakPairs(PeakListLineCursor& cursor, double exclusionCentre,
                                         std::vector<PeakRecord>& peaks, int maxPeaks,
                                         bool warnPastMax, int& lineCounter) {
  const int firstLine = lineCounter;
  const std::size_t capacity =
      warnPastMax ? kMaxQueryPeaks : static_cast<std::size_t>(std::max(maxPeaks, 0));
  bool warned = false;
  std::string_view line;
  // The size is tested before a line is taken, so a full batch does not swallow the next batch's
  // first peak.
  while ((warnPastMax || peaks.size() < capacity) && cursor.next(line)) {
    ++lineCounter;
    const PeakLineFields fields(line, kPeaksDta);
    double mz = 0.0;
    if (fields.count() > 0 && !leadingNumber(fields.field(0), mz)) mz = 0.0;
    // A missing intensity stays -1, while one that is present but unreadable becomes 0; the peak
    // is kept in both cases. An unreadable m/z becomes 0 and drops the peak.
    double intensity = -1.0;
    if (fields.count() > 1 && !leadingNumber(fields.field(1), intensity)) intensity = 0.0;
    // Both ends of the window are left out: a centre of 500 excludes 498 to 502.
    const bool excluded = exclusionCentre != 0.0 && exclusionCentre - 2.0 <= mz &&
                          mz <= exclusionCentre + 2.0;
    if (fields.count() > 0 && mz != 0.0 && !excluded) {
      if (peaks.size() < capacity) {
        peaks.push_back(PeakRecord{});
        peaks.back().mz = mz;
        peaks.back().intensity = intensity;
      } else if (!warned) {
        reportSearchMessage(31, __LINE__, __FILE__, static_cast<int>(kMaxQueryPeaks), firstLine);
        warned = true;
      }
    }
    // Each peak line is followed by a line that is passed unread.
    if (cursor.next(line)) ++lineCounter;
  }
}

int VendorPeakListReader::readPksPeakTable(PeakListLineCursor& cursor, double exclusionCentre,
                                           std::vector<PeakRecord>& peaks, int& lineCounter,
                                           bool& fatal) {
  peaks.clear();
  fatal = !readPksHeadings(cursor, lineCounter);
  if (fatal) return 0;
  readPeakPairs(cursor, exclusionCentre, peaks, 0, true, lineCounter);
  return static_cast<int>(peaks.size());
}

bool VendorPeakListReader::readPksFile(int& lineCounter, int& queryIndex, const char* formatName,
                                       QueryLinePool& pool) {
  pool.rewind();
  if (!passPreamble(lineCounter)) return true;
  PeakListLineCursor cursor(rest());
  bool fatal = false;
  // The search's precursor is the exclusion centre too, so peaks within 2 of it are not stored.
  // Its absence is reported only after the table is read, so a heading error is reported first.
  const int count = readPksPeakTable(cursor, m_search.precursorMz, m_peaks, lineCounter, fatal);
  advance(cursor);
  if (fatal) return false;
  if (m_search.precursorMz == 0.0) {
    reportSearchMessage(243, __LINE__, __FILE__, formatName);
    return false;
  }
  if (count == 0) {
    reportSearchMessage(20, __LINE__, __FILE__, lineCounter);
    return false;
  }
  return writeDataSet(m_search.precursorMz, {}, 0.0, {}, lineCounter, queryIndex, pool);
}

bool VendorPeakListReader::readSciexFile(int& lineCounter, int& queryIndex,
                                         const char* formatName, QueryLinePool& pool) {
  pool.rewind();
  if (!passPreamble(lineCounter)) return true;
  PeakListLineCursor cursor(rest());
  std::string_view line;
  cursor.next(line);
  bool fatal = false;
  // There is no header line here: the first line after the preamble is already handed over as a
  // peak line, and the precursor comes from the search parameters.
  const bool usable = checkPeaks(fatal, cursor, line, m_peaks, lineCounter, kPeaksSciex);
  advance(cursor);
  if (fatal) return false;
  if (m_search.precursorMz == 0.0) {
    reportSearchMessage(243, __LINE__, __FILE__, formatName);
    return false;
  }
  // A set of more than kMaxQueryPeaks peaks is left out (warning 31), as in
  // every other format, and reading goes on with the next.
  if (!usable) return true;
  return writeDataSet(m_search.precursorMz, {}, 0.0, {}, lineCounter, queryIndex, pool);
}

// Unless fatal is set, fewer than maxPeaks peaks means that the text has run out, since excluded
// and unreadable lines do not end a batch.
int VendorPeakListReader::readPkmPeakTable(bool firstCall, double exclusionCentre,
                                           std::vector<PeakRecord>& out, int maxPeaks,
                                           int& lineCounter, bool& fatal) {
  out.clear();
  PeakListLineCursor cursor(rest());
  fatal = firstCall && !readPksHeadings(cursor, lineCounter);
  if (!fatal) readPeakPairs(cursor, exclusionCentre, out, maxPeaks, false, lineCounter);
  advance(cursor);
  return static_cast<int>(out.size());
}

int VendorPeakListReader::readBrukerReport(bool firstCall, std::vector<PeakRecord>& out,
                                           int maxPeaks, int& lineCounter, bool& fatal) {
  out.clear();
  fatal = false;
  PeakListLineCursor cursor(rest());
  std::string_view line;
  if (firstCall) {
    // The rule line must have something after it; on this or the heading error the position stays
    // where it was.
    if (!cursor.next(line) || !startsWith(line, "/#########################") || cursor.atEnd()) {
      reportSearchMessage(278, __LINE__, __FILE__, lineCounter);
      fatal = true;
      return 0;
    }
    ++lineCounter;
    bool heading = false;
    while (!heading) {
      if (!cursor.next(line)) {
        reportSearchMessage(279, __LINE__, __FILE__, lineCounter);
        fatal = true;
        return 0;
      }
      ++lineCounter;
      const std::string_view shown = line.substr(0, std::min(line.size(), kPeakLineLength));
      heading = startsWith(shown, "Peak ") && shown.find("Mass") != std::string_view::npos;
    }
    // The line below the column headings.
    if (cursor.next(line)) ++lineCounter;
  }
  while (static_cast<int>(out.size()) < maxPeaks && cursor.next(line)) {
    ++lineCounter;
    const std::string shown(lineAt(line.substr(0, std::min(line.size(), kPeakLineLength))));
    int number = 0;
    double mass = 0.0;
    double intensity = 0.0;
    // Fields that sscanf does not reach stay 0, so the test below also drops short lines and text:
    // "3 1045.56 820" is stored as 1045.56 and 820, "3 1045.56" is not.
    std::sscanf(shown.c_str(), "%d%lf%lf", &number, &mass, &intensity);
    if (number != 0 && mass != 0.0 && intensity != 0.0) {
      out.push_back(PeakRecord{});
      out.back().mz = mass;
      out.back().intensity = intensity;
    }
  }
  advance(cursor);
  return static_cast<int>(out.size());
}

}  // namespace korvex
