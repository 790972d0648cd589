// Runs a built program with arguments (no shell interprets them) and keeps
// what it wrote to its standard output and its exit status.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace korvex::test {

struct ProgramRun {
  int exitCode = -1;  // -1 when the program did not end normally
  std::string output;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments);

// Runs body in a forked child: what body writes to said comes back through
// a pipe, which neither a file-size limit nor the user the child turns into
// keeps from the test, and the code body returns is the child's exit
// status (-1 in the result when the child ended otherwise).
ProgramRun runForked(const std::function<int(std::ostream& said)>& body);

}  // namespace korvex::test
