/*
 * Parses the command line, then prints the usage to standard output for help or to standard error
 * after a mistake, or else returns runRescoring's result as exit status.
 */
#include <iostream>
#include <string>
#include <vector>

#include "percolator/arguments.h"
#include "percolator/rescoring_program.h"

int main(int argc, char** argv) {
  using namespace korvex::percolator;
  const ParsedArguments parsed = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::cout << kUsage;
    return kExitOk;
  }
  if (!parsed.error.empty()) {
    std::cerr << "korvex-percolator: " << parsed.error << "\n" << kUsage;
    return kExitUsage;
  }
  return runRescoring(parsed.arguments, std::cerr);
}
