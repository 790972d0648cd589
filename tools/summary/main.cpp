#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/file_creation_mask.h"
#include "summary/summary.h"

namespace {
constexpr int kStandardOutput = 1;
}

int main(int argc, char** argv) {
  using namespace korvex::summary;
  // A results file inside an installation is read through the cache index
  // its report uses: what this writes there is no one's outside the
  // installation's group, like the report's own.
  korvex::platform::withholdNewFilesFromOthers();
  const Arguments arguments = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
  if (!arguments.wrong.empty()) {
    std::cerr << "korvex-summary: " << arguments.wrong << "\n" << kUsage;
    return 1;
  }
  const std::string& resultsFile = arguments.resultsFile;
  const std::optional<double>& fdrPercent = arguments.fdrPercent;
  const int top = arguments.top;
  std::string error;
  if (!arguments.configFile.empty() && !checkConfiguration(arguments.configFile, error)) {
    std::cerr << "korvex-summary: " << error << "\n";
    return 2;
  }
  std::string configFile = arguments.configFile;
  if (configFile.empty()) configFile = installationConfig(resultsFile);
  if (configFile.empty()) configFile = "../config/korvex.dat";
  // A summary nobody reads any more (its pipe's reader has gone) stops
  // reading a large file within a second or so.
  const StillWanted stillWanted = [] {
    return !korvex::platform::outputReaderHasGone(kStandardOutput);
  };
  if (arguments.table) {
    bool partial = false;
    const auto sayIncomplete = [&](const std::string& incompleteness) {
      partial = true;
      std::cerr << "korvex-summary: " << resultsFile << " is incomplete (" << incompleteness
                << "): the table holds only what it has" << std::endl;
    };
    if (!printMatchTable(resultsFile, std::cout, error, stillWanted, sayIncomplete, configFile)) {
      std::cerr << "korvex-summary: " << error << "\n";
      return 2;
    }
    return partial ? kIncompleteExit : 0;
  }
  SearchSummary summary;
  const bool summarised =
      arguments.rescored
          ? summariseRescored(resultsFile, configFile, fdrPercent, top, summary, error, stillWanted)
          : summarise(resultsFile, fdrPercent, top, summary, error, stillWanted, configFile);
  if (!summarised) {
    std::cerr << "korvex-summary: " << error << "\n";
    return 2;
  }
  printSummary(summary, resultsFile, std::cout);
  return summary.incomplete.empty() ? 0 : kIncompleteExit;
}
