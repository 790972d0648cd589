// The command line of korvex-percolator: the one the engine's after-search
// command gives a rescoring program ("$PercolatorExeFlags" expanded to the
// configured flags followed by -j, -B and -r with the three file names).
//
//   korvex-percolator [-i N] [-F FDR] [-t FDR] [-S SEED] [-v N] [-U] [-Y] [-D N]
//                     -j INPUT -r TARGET_RESULTS -B DECOY_RESULTS
//
// Any other option is refused: a flag this program would silently ignore
// could change what the user believes was computed.
#pragma once

#include <string>
#include <vector>

namespace korvex::percolator {

struct Arguments {
  std::string input;          // -j: the feature file the engine wrote
  std::string targetResults;  // -r
  std::string decoyResults;   // -B
  int iterations = 10;        // -i: training rounds per fold
  double trainFdr = 0.01;     // -F: q-value cut that picks the positive examples
  double testFdr = 0.01;      // -t: q-value cut of the figures reported
  unsigned seed = 1;          // -S: read and checked; the folds depend on no seed
  int verbosity = 2;          // -v: 0 silent, 1 the result's summary, 2 and above progress
};

// What parsing found: the arguments, or a message saying what is wrong.
struct ParsedArguments {
  Arguments arguments;
  bool help = false;
  std::string error;  // empty when the command line is usable
};

ParsedArguments parseArguments(const std::vector<std::string>& words);

extern const char* const kUsage;

}  // namespace korvex::percolator
