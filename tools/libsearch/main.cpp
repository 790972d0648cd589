/*
 * Parses the command line and runs the search, whose result becomes the exit code; unusable
 * arguments print the reason and the usage text instead.
 */
#include <iostream>
#include <string>
#include <vector>

#include "libsearch/arguments.h"
#include "libsearch/libsearch.h"

int main(int argc, char** argv) {
  using namespace korvex::libsearch;
  // The program's own name in argv[0] is left out.
  const std::vector<std::string> args(argv + 1, argv + argc);
  LibSearchArguments arguments;
  std::string error;
  if (!parseArguments(args, arguments, error)) {
    std::cerr << "korvex-libsearch: " << error << "\n" << usageText();
    return kExitRefused;
  }
  return runLibrarySearch(arguments, std::cerr);
}
