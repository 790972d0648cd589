// Numbers of the results file that a repeat search reads back as search
// input (peak intensities, the precursor's intensity). Each is written as
// korvex.dat asks (IntensitySigFigs significant digits or decimals) when
// that text reads back as the value searched, and otherwise as the
// shortest text that does: a repeat of the search then searches the same
// spectra and scores as the search it repeats, where rounded intensities
// reorder and merge peaks.
//
// Both write into a caller's buffer, allocate nothing and are safe to call
// from several threads.
#pragma once

#include <cstddef>

namespace korvex {

// Room enough for any double in either form.
constexpr std::size_t kExactNumberTextSize = 400;

// value as "%.*g" with significantDigits, or its shortest exact text. The
// length written (a NUL follows).
std::size_t writeExactSignificant(char* out, double value, int significantDigits);

// value as "%.*f" with decimals, or its shortest exact text in fixed
// notation. The length written (a NUL follows).
std::size_t writeExactFixed(char* out, double value, int decimals);

}  // namespace korvex
