// korvex-percolator's work from parsed arguments to the two results files,
// with the outcome as the program's exit code.
#pragma once

#include <ostream>
#include <string>

#include "percolator/arguments.h"

namespace korvex::percolator {

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitCannotWrite = 3;

// Where the peptide-level results of a results file go: beside it, its
// name followed by ".peptides".
std::string peptideResultsPath(const std::string& resultsPath);

// Where the choice report of a run goes, whatever the verbosity: beside the
// target results, their name followed by ".log". The engine runs the
// program silent (-v 0) and keeps no output of it; the report pages and
// korvex-summary --rescored show this file's lines beside the results.
std::string choiceReportPath(const std::string& targetResultsPath);

// Progress and warnings go to log as the verbosity asks; errors always.
int runRescoring(const Arguments& arguments, std::ostream& log);

}  // namespace korvex::percolator
