// Splits a command line from the configuration into the words of a program's
// argument vector, with no shell involved: words are separated by blanks and
// tabs, and a word in double quotes may hold blanks, tabs and line breaks.
// Nothing is expanded or interpreted, so a configured text can never turn
// into more than the program and arguments it names.
#pragma once

#include <string>
#include <vector>

namespace tessolin::kx_parserutils {

// Codes returned by splitCommandLine.
inline constexpr int kSplitOk = 0;
inline constexpr int kSplitUnclosedQuote = -1;
inline constexpr int kSplitMisplacedQuote = -2;
inline constexpr int kSplitLineBreakInWord = -3;

// A quote must begin the text or follow a blank or tab, and its closing quote
// must end the text or be followed by one. A word outside quotes may not hold
// a CR or LF. On any failure words is left empty.
int splitCommandLine(const std::string& commandLine, std::vector<std::string>& words);

}  // namespace tessolin::kx_parserutils
