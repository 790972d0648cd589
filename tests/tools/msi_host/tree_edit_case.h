// The tree-edit installation of msi-host's tests: a folder holding
// korvex.dat, the fixture that edits it through the test action library,
// and the log each run must give (tests/data/installer/*.log, with the
// folder's path written <TREE>). The same cases run in-process and through
// the msi-host program.
#pragma once

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace korvex::test {

inline constexpr char kOriginalContent[] = "original\n";

struct TreeEditCase {
  const char* name;
  bool failLater;
  const char* expectedLog;  // under tests/data/installer/
  unsigned expectedResult;
  // korvex.dat, korvex.dat.bak and korvex.dat.tmp afterwards ("" when absent)
  std::vector<std::string> expectedFiles;
};

extern const TreeEditCase kTreeEditCases[2];

// A folder with korvex.dat holding kOriginalContent.
void makeTree(const TempDir& tree);

// msi-host's arguments for the case.
std::vector<std::string> treeEditArguments(const TreeEditCase& testCase, const TempDir& tree);

// Checks the log (its tree path masked) against the expected file, line by
// line, and the folder's files.
void expectTreeEditOutcome(const TreeEditCase& testCase, const TempDir& tree,
                           const std::string& log);

}  // namespace korvex::test
