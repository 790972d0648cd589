// NodeResultsFile: one split-by-query node's results file as the master's
// merge reads it, line by line, with what the merge knows of the node at
// the current section: the current line, whether it was already used, the
// node's query count and whether the node takes part in the section and has
// reached its end. No node file is held in memory.
#pragma once

#include <fstream>
#include <map>
#include <string>
#include <string_view>

#include "platform/regular_file.h"

namespace korvex {

struct NodeResultsFile {
  // Opens path for reading; false (nothing reported) when it cannot be.
  bool open(const std::string& path);
  // The next line into line, without its line end. At the end of the file
  // line is empty, ended is set and the answer is false.
  bool readLine();
  // The line is a MIME boundary line of the results file (the boundary
  // from its third character on).
  static bool isBoundaryLine(std::string_view line);

  korvex::platform::RegularFileInput in;
  std::string line;
  int queryCount = -1;  // from "queries=" of the header; -1 until read
  // The header's values that the merged header adds up over the nodes
  // (the fingerprint's queries used), by key.
  std::map<std::string, std::string> summedHeaderValues;
  bool takesPart = true;
  bool atSectionEnd = false;
  // line was read but not yet used by the current rule.
  bool pending = false;
  bool ended = false;
};

}  // namespace korvex
