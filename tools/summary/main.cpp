#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "summary/summary.h"

int main(int argc, char** argv) {
  using namespace korvex::summary;
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Unless given, the search's own target (read from the results file).
  std::optional<double> fdrPercent;
  int top = 10;
  std::string resultsFile;
  bool table = false;
  bool rescored = false;
  std::string configFile;
  const char* usage =
      "usage: korvex-summary [--fdr PERCENT] [--top N] RESULTS_FILE\n"
      "       korvex-summary --table RESULTS_FILE\n"
      "       korvex-summary [--fdr PERCENT] [--top N] [--config KORVEX_DAT] --rescored "
      "RESULTS_FILE\n";
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--table") {
        table = true;
      } else if (args[i] == "--rescored") {
        rescored = true;
      } else if (args[i] == "--config" && i + 1 < args.size()) {
        configFile = args[++i];
      } else if ((args[i] == "--fdr" || args[i] == "--top") && i + 1 < args.size()) {
        if (args[i] == "--fdr") {
          fdrPercent = std::stod(args[++i]);
        } else {
          top = std::stoi(args[++i]);
        }
      } else if (resultsFile.empty() && args[i].rfind("--", 0) != 0) {
        resultsFile = args[i];
      } else {
        throw std::invalid_argument(args[i]);
      }
    }
  } catch (const std::exception&) {
    resultsFile.clear();
  }
  if (resultsFile.empty() || (fdrPercent && !(*fdrPercent > 0.0 && *fdrPercent < 100.0)) ||
      (table && rescored)) {
    std::cerr << usage;
    return 1;
  }
  if (configFile.empty()) configFile = installationConfig(resultsFile);
  if (configFile.empty()) configFile = "../config/korvex.dat";
  std::string error;
  if (table) {
    if (printMatchTable(resultsFile, std::cout, error)) return 0;
    std::cerr << "korvex-summary: " << error << "\n";
    return 2;
  }
  SearchSummary summary;
  const bool summarised =
      rescored ? summariseRescored(resultsFile, configFile, fdrPercent, top, summary, error)
               : summarise(resultsFile, fdrPercent, top, summary, error);
  if (!summarised) {
    std::cerr << "korvex-summary: " << error << "\n";
    return 2;
  }
  printSummary(summary, resultsFile, std::cout);
  return 0;
}
