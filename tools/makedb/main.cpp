/*
 * Parses the command line, then runs the compile with the interruption flag attached; the signal
 * handlers are installed only once the arguments have proved valid.
 */
#include <iostream>
#include <string>
#include <vector>

#include "makedb/interruption.h"
#include "makedb/makedb.h"

int main(int argc, char** argv) {
  using namespace korvex::makedb;
  const std::vector<std::string> args(argv + 1, argv + argc);
  MakeDbArguments arguments;
  std::string error;
  if (!parseArguments(args, arguments, error)) {
    std::cerr << "korvex-makedb: " << error << "\n" << usageText();
    return kExitUsage;
  }
  arguments.cancelled = &interruptionFlag();
  return runMakeDb(arguments, std::cout, std::cerr);
}
