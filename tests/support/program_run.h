// Runs a built program with arguments (no shell interprets them) and keeps
// what it wrote to its standard output and its exit status.
#pragma once

#include <string>
#include <vector>

namespace korvex::test {

struct ProgramRun {
  int exitCode = -1;  // -1 when the program did not end normally
  std::string output;
};

ProgramRun runProgram(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace korvex::test
