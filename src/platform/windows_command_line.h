// Splits a command line written for Windows into the program and its
// arguments, by the rules Windows programs read their command lines with, so
// that the installer's command texts start the same program with the same
// arguments here, without a shell:
// - blanks and tabs outside double quotes separate arguments;
// - a double quote starts or ends a quoted part, in which blanks are kept;
//   two double quotes inside a quoted part give one double quote and end
//   the part (so a quote written as three inside quotes, as the installer's
//   quoting does, comes back as one wherever it stands);
// - 2n backslashes before a double quote give n backslashes and the quote
//   keeps its meaning; 2n+1 give n backslashes and a literal double quote;
// - backslashes anywhere else are literal.
// The program name (the first item) ends at the first blank outside quotes
// and takes no escapes: "C:\dir\" is the folder name as written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex::platform {

std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine);

}  // namespace korvex::platform
