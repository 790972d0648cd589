// The command line of korvex-libsearch, as the engine's LibrarySearch
// option fills it: every value is one argument of its own.
//
//   korvex-libsearch [m] [a] [P] (/Z | /ZPPM) TOL [(/M | /MPPM) TOL]
//                    /LIB BLOCKFILE /INP MGF /OUTTAB TSV [/HITS N] [/MinMF S]
//                    [/Num... | /Out... flags]
//
// The words "m", "a" and "P" and the /Num... and /Out... flags are accepted
// and change nothing: the result file always has every column.
#pragma once

#include <string>
#include <vector>

namespace korvex::libsearch {

struct LibSearchArguments {
  double precursorTolerance = 0.0;
  bool precursorInPpm = false;
  double fragmentTolerance = 0.6;
  bool fragmentInPpm = false;
  std::string blockFile;
  std::string inputFile;
  std::string outputFile;
  int hits = 10;
  double minimumScore = 0.0;
};

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 2;

// False with error set for an unknown word, a missing or unreadable value,
// or a missing precursor tolerance, library, input or output.
bool parseArguments(const std::vector<std::string>& args, LibSearchArguments& parsed,
                    std::string& error);
std::string usageText();

}  // namespace korvex::libsearch
