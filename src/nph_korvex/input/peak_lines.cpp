/*
 * Reads the peak lines of one query into PeakRecords, for the generic format and several others.
 * checkPeaks() splits each line with PeakLineFields, converts the fields with leadingNumber(), and
 * repairs, skips or rejects bad values while reporting them. The caller passes the first line
 * already read; the cursor supplies the rest. The tally of bad intensities is shared by the whole
 * process, so its report limit spans queries.
 */
#include "nph_korvex/input/peak_lines.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/input/generic_peak_list.h"
#include "nph_korvex/input/query_line_writer.h"
#include "tessolin/io/string_helpers.h"

namespace korvex {
namespace {

constexpr int kMaxBadIntensityReports = 10;

bool isPeakLineEnd(char c) { return c == '\r' || c == '\n' || c == '#' || c == '\0'; }

// A Sciex line's thousands separators: a comma anywhere but first.
bool isDropped(int kind, char c, std::size_t at) {
  // In a Sciex line "1,234.5" is read as 1234.5, while a comma at index 0 is kept.
  return kind == kPeaksSciex && c == ',' && at > 0;
}

}  // namespace

// The stored fields point into m_copy and text() rereads m_line, so the caller's line buffer must
// outlive any call of text().
PeakLineFields::PeakLineFields(std::string_view line, int kind) : m_line(line), m_kind(kind) {
  // One pass: the kept characters copied with each blank or tab as a NUL,
  // so that every field ends where the next blank was.
  std::size_t length = 0;
  bool between = true;
  for (std::size_t i = 0; i < line.size() && i < kPeakLineLength; ++i) {
    const char c = line[i];
    if (isPeakLineEnd(c)) break;
    if (isDropped(kind, c, i)) continue;
    if (c == ' ' || c == '\t') {
      m_copy[length++] = '\0';
      between = true;
      continue;
    }
    if (between) {
      // Fields beyond the capacity of m_fields are still counted, but no pointer is kept for them.
      if (m_count < m_fields.size()) m_fields[m_count] = m_copy.data() + length;
      ++m_count;
      between = false;
    }
    m_copy[length++] = c;
  }
  // Up to kPeakLineLength characters may precede this NUL, so m_copy needs room for one more than
  // that.
  m_copy[length] = '\0';
  // An ASC line starts with the peak's number.
  if (kind == kPeaksAsc && m_count > 0) m_first = 1;
}

std::string PeakLineFields::text() const {
  std::string text;
  for (std::size_t i = 0; i < m_line.size() && i < kPeakLineLength; ++i) {
    const char c = m_line[i];
    if (isPeakLineEnd(c)) break;
    if (!isDropped(m_kind, c, i)) text += c;
  }
  return text;
}

bool leadingNumber(const char* text, double& value) {
  char* end = nullptr;
  value = tessolin::parseDouble(text, &end);
  // Only a field without any leading number fails; text after the number is accepted.
  return end != text;
}

std::atomic<int>& badIntensityCount() {
  static std::atomic<int> count{0};
  return count;
}

// Returns false with fatal set when a line lacks its intensity or a generic list ends without END
// IONS, and false with fatal clear when there are too many peaks.
bool checkPeaks(bool& fatal, PeakListLineCursor& cursor, std::string_view& line,
                std::vector<PeakRecord>& peaks, int& lineNumber, int kind) {
  fatal = false;
  peaks.clear();
  const int firstLine = lineNumber;
  bool dropped = false;
  bool zeroReported = false;
  while (true) {
    const PeakLineFields fields(line, kind);
    if (fields.count() > 0) {
      double mz = 0.0;
      if (!leadingNumber(fields.field(0), mz)) mz = 0.0;
      if (fields.count() < 2) {
        // The generic format quotes the line, the others its first field.
        reportSearchMessage(430, __LINE__, __FILE__, lineNumber,
                            kind == kPeaksGeneric ? fields.text() : std::string(fields.field(0)));
        fatal = true;
        return false;
      }
      double intensity = 0.0;
      // A negative, non-finite or unreadable intensity becomes 1.0 and the peak is kept. The
      // atomic increment gives each caller its own count, so exactly one report carries the
      // closing text for the tenth error.
      if (!leadingNumber(fields.field(1), intensity) || !std::isfinite(intensity) ||
          intensity < 0.0) {
        intensity = 1.0;
        const int count = ++badIntensityCount();
        if (count <= kMaxBadIntensityReports) {
          reportSearchMessage(
              8, __LINE__, __FILE__, lineNumber, std::string(fields.field(1)),
              std::string(count == kMaxBadIntensityReports ? " Error repeated 10 or more times."
                                                           : ""));
        }
      }
      const int charge =
          kind == kPeaksGeneric && fields.count() > 2 ? parsePeakCharge(fields.field(2)) : 0;
      // An m/z that is zero or unreadable drops the peak, with one report per call.
      if (mz == 0.0) {
        if (!zeroReported) {
          reportSearchMessage(511, __LINE__, __FILE__, lineNumber, std::string(fields.field(0)));
          zeroReported = true;
        }
      } else if (peaks.size() < kMaxQueryPeaks) {
        peaks.push_back(PeakRecord{});
        PeakRecord& peak = peaks.back();
        peak.mz = mz;
        peak.intensity = intensity;
        peak.charge = static_cast<std::int16_t>(charge);
      } else if (!dropped) {
        reportSearchMessage(31, __LINE__, __FILE__, static_cast<int>(kMaxQueryPeaks), firstLine);
        dropped = true;
      }
    }
    if (!cursor.next(line)) {
      if (kind == kPeaksGeneric) {
        reportSearchMessage(112, __LINE__, __FILE__, lineNumber);
        fatal = true;
        return false;
      }
      break;
    }
    ++lineNumber;
    if (kind == kPeaksGeneric) {
      if (startsWithKeyword(line, "END IONS")) break;
    } else if (isPeakListBlankLine(line)) {
      ++lineNumber;
      break;
    }
  }
  // An oversized list is discarded whole, not cut to the first kMaxQueryPeaks.
  if (dropped) peaks.clear();
  return !dropped;
}

}  // namespace korvex
