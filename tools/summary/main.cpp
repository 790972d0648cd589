#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/descriptor_io.h"
#include "platform/file_creation_mask.h"
#include "platform/unfinished_files.h"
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
  // Stopped by SIGINT or SIGTERM, it leaves no half-built index in that
  // cache, as the report leaves none.
  korvex::platform::removeUnfinishedFilesOnTermination();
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
    int verdictExit = 0;
    const auto sayIncomplete = [&](const std::string& verdict) {
      const bool inconsistent = verdict.starts_with("inconsistent");
      verdictExit = std::max(verdictExit, inconsistent ? kInconsistentExit : kIncompleteExit);
      std::cerr << "korvex-summary: " << resultsFile << " is " << verdict
                << (inconsistent ? ": the table may hold what its search never wrote"
                                 : ": the table holds only what it has")
                << std::endl;
    };
    bool fingerprint = false;
    if (!printMatchTable(resultsFile, std::cout, error, stillWanted, sayIncomplete, configFile,
                         &fingerprint)) {
      std::cerr << "korvex-summary: " << error << "\n";
      return fingerprint ? kFingerprintExit : 2;
    }
    return verdictExit;
  }
  SearchSummary summary;
  const bool summarised =
      arguments.rescored
          ? summariseRescored(resultsFile, configFile, fdrPercent, top, summary, error, stillWanted)
          : summarise(resultsFile, fdrPercent, top, summary, error, stillWanted, configFile);
  if (!summarised) {
    std::cerr << "korvex-summary: " << error << "\n";
    return summary.fingerprint ? kFingerprintExit : 2;
  }
  printSummary(summary, resultsFile, std::cout);
  if (!summary.inconsistent.empty()) return kInconsistentExit;
  return summary.incomplete.empty() ? 0 : kIncompleteExit;
}
