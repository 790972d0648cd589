// What the report's false discovery rate cut and protein hits need of every
// query's best match in one match set, and no more: a search of a million
// queries costs tens of megabytes here, and the matches a page shows are
// read again from the results file when it shows them.
//
// Reading it from a large results file takes a lookup per query and value;
// the report keeps it in a file beside the results file's cache index, so
// that only the first page of a search pays for it. That file is trusted no
// further than its own checks: one that does not fit is read again from the
// results file and replaced.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::pages {

struct BestMatchTable {
  static constexpr double kNoMatch = -1;
  std::vector<double> expectation;  // by query - 1; kNoMatch for none
  std::vector<double> score;
  std::vector<std::uint64_t> sequence;  // a digest of the peptide's sequence
  // The match's proteins of query q: proteinIds[firstProtein[q - 1]] up to
  // proteinIds[firstProtein[q]], numbers into accessions.
  std::vector<std::uint32_t> firstProtein{0};
  std::vector<std::uint32_t> proteinIds;
  std::vector<std::string> accessions;

  int queryCount() const { return static_cast<int>(expectation.size()); }
  bool has(int query) const {
    return query >= 1 && static_cast<std::size_t>(query) <= expectation.size() &&
           expectation[static_cast<std::size_t>(query) - 1] != kNoMatch;
  }
  // Whether query's best match takes part in the false-discovery-rate cut,
  // as the search counted it when it chose its threshold.
  bool countsForFdr(int query) const;
};

// Writes table to path (beside it first, then renamed into place); false
// when it could not be written.
bool saveBestMatches(const BestMatchTable& table, const std::string& path);
// Reads a table of queryCount queries saved by saveBestMatches; false, with
// table empty, when there is none or it does not fit.
bool loadBestMatches(const std::string& path, int queryCount, BestMatchTable& table);

}  // namespace korvex::pages
