// Running the built korvex-libsearch (KORVEX_LIBSEARCH_PROGRAM, else the
// path the test program was built with) and reading its result file.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace korvex::libsearch {

// The program's exit code (-1 when it could not run or ended by a signal).
int runProgram(const std::vector<std::string>& arguments);

// The header row and the data rows of a result file, split at tabs; ">"
// lines left out.
std::vector<std::vector<std::string>> readRows(const std::filesystem::path& file);

}  // namespace korvex::libsearch
