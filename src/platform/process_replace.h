// Replaces the running program by another in the same process (same pid,
// same open descriptors that are not close-on-exec): how a starter hands a
// connection it was given over to the program that serves it.
#pragma once

#include <string>
#include <vector>

namespace korvex::platform {

// Runs program (a path; no search of PATH) with arguments (argv[0]
// included) and this process's environment less the variables named in
// removed. With discardOutput, what the program writes to its standard
// output goes nowhere (its standard error stays). Returns only when the
// exec failed: the errno value.
int replaceProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& removed, bool discardOutput = false);

}  // namespace korvex::platform
