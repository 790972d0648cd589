// The fragment-peak lines of a data set, shared by the generic format's
// block reader and the vendor text readers (checkPeaks).
//
// A peak line is looked at over its first 59 characters, cut at CR, LF or
// "#", and split at blanks and tabs into m/z, intensity and, in the generic
// format, the peak's charge. Nothing is allocated per line; the peaks go
// into the caller's array, which holds at most kMaxQueryPeaks.
//
// Thread-safety: the generic format's parsing threads call checkPeaks at
// once, each with its own cursor and array; the count of replaced
// intensities (warning 8) is process-wide and atomic.
#pragma once

#include <array>
#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/params/search_data.h"

namespace korvex {

class PeakListLineCursor;

// What a peak line holds besides m/z and intensity, by format.
enum PeakLineKind : int {
  kPeaksGeneric = 0,  // a third field: the peak's charge
  kPeaksDta = 1,
  kPeaksAsc = 2,      // a peak number first, ignored
  kPeaksPkl = 3,
  kPeaksSciex = 6,    // thousands separators: 1,234.5
};

// A peak line is read from this many characters.
inline constexpr std::size_t kPeakLineLength = 59;

// One peak line's first kPeakLineLength characters, cut at CR, LF or "#",
// split at blanks and tabs. Sciex lines lose their thousands separators; an
// ASC line's leading peak number is not counted.
class PeakLineFields {
 public:
  PeakLineFields(std::string_view line, int kind);

  std::size_t count() const { return m_count > m_first ? m_count - m_first : 0; }
  // Field i (i < min(count(), 3)), NUL-terminated.
  const char* field(std::size_t i) const { return m_fields[i + m_first]; }
  // The characters read, before splitting (for a message).
  std::string text() const;

 private:
  std::string_view m_line;
  int m_kind;
  std::array<char, kPeakLineLength + 1> m_copy;
  std::array<const char*, 4> m_fields{};
  std::size_t m_count = 0;
  std::size_t m_first = 0;
};

// The leading decimal number of text (strtod); false when there is none.
bool leadingNumber(const char* text, double& value);

// Reads the data set's peak lines, line being the first (read as a peak
// line even when blank) and lineNumber its number; cursor stands after it.
// The generic format reads up to the line starting "END IONS" (line then
// holds it; message 112 when the text ends first); the other formats up to
// a blank line, which is passed, or the end of the text. peaks receives the
// peaks (emptied first).
// False with fatal set after a stopping message (430, 112); false without
// it when the set had more than kMaxQueryPeaks peaks (warning 31, peaks
// emptied); true otherwise.
bool checkPeaks(bool& fatal, PeakListLineCursor& cursor, std::string_view& line,
                std::vector<PeakRecord>& peaks, int& lineNumber, int kind);

// Process-wide count of peak intensities replaced by 1 (warning 8 is given
// for the first ten).
std::atomic<int>& badIntensityCount();

}  // namespace korvex
