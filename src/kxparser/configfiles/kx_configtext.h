// Small text rules shared by the readers of korvex.dat's sections and of the
// other text configuration files: what counts as a blank line or an end line,
// trailing-blank removal, reading a leading decimal number the way the C
// library's atoi and atof do, but without regard to the process locale, and
// the status page a stopped search service sends in place of a file.
#pragma once

#include <string>
#include <string_view>

namespace tessolin::configtext {

// Only blanks, tabs and Ctrl-Z characters up to the end, a CR or an LF.
bool isBlankLine(std::string_view line);
// "end" in any letter case followed by a blank, CR, LF or nothing.
bool isEndLine(std::string_view line);
// Removes blanks, tabs, CRs and LFs from the end.
std::string trimTrailing(std::string_view line);
// Skips leading white space, takes an optional sign and the digits that
// follow; 0 when there are none. Values beyond int are clamped.
int leadingInt(std::string_view text);
// As leadingInt, but false when no digit follows the white space and sign.
// consumed receives the number of characters read.
bool readInt(std::string_view text, int& value, std::size_t& consumed);
// Skips leading blanks and tabs and an optional "+", then reads a decimal
// number in the "C" locale's form; 0 when there is none.
double leadingDouble(std::string_view text);

// "The Korvex service is not running. Unable to retrieve configuration file."
inline constexpr int kServiceNotRunning = 0x903;
// True when a fetched configuration file's line is the start of the status
// page that a search server sends while its service is stopped.
bool isServiceStatusPage(std::string_view line);

}  // namespace tessolin::configtext
