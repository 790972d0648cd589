// NodeResultsSender: the split-by-sequence node's results exchange with the
// master at the end of its chunk: the protein-hit counts and records with
// the score histograms, the packed peptide ranks and occurrences of each
// list (or, for a list without matches, its per-query candidate counts),
// the spectral-library commands, then "GOT_SEARCH_RESULTS". The blocks are
// result_packing's; their order and the announced sizes are in
// docs/formats/cluster-exchange.md.
//
// Every expected line that does not come, and every answer or block that
// does not go, reports message 218 naming it and ends the exchange (false).
// Main thread only, after the search threads were joined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nph_korvex/process/cluster_node_process.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/result_packing.h"
#include "tessolin/cluster/cluster_commands.h"

namespace korvex {

// What the node found for its chunk.
struct NodeResultLists {
  CMasterResults* target = nullptr;
  CMasterResults* decoy = nullptr;  // a decoy search only
  CMasterResults* library = nullptr;
  // Pass 2 or 3: no protein hits go back.
  bool errorTolerantPass = false;
  // The search includes a spectral library and the pass is neither
  // error-tolerant nor a manual error-tolerant search.
  bool sendsLibrary = false;
  // Per database of the search: the library program's command line, empty
  // for a database without one.
  std::vector<std::string> libraryCommands;
  int accessionWidth = 1;
};

class NodeResultsSender {
 public:
  NodeResultsSender(CClusterNodeProcess& node, const MatchPartTransfer& parts)
      : m_node(node), m_parts(parts) {}

  bool sendResults(const NodeResultLists& lists);
  // One list's peptide results: with matches its packed ranks and
  // occurrences, without them the candidate count of each query.
  bool sendPeptideResults(CSeqIterateResults* list, int width, bool hasMatches,
                          int accessionWidth);

  // Whether some query of list has a rank in use.
  static bool hasMatches(const CSeqIterateResults* list);

 private:
  // Reads a line that must be command; 218 otherwise.
  bool expect(tessolin::ClusterCommand command);
  bool answer(const std::string& values);
  // A block of bytes; 218 naming command when it does not go whole.
  bool sendBlock(const void* data, std::int64_t size, tessolin::ClusterCommand command);
  bool sendHits(const CMasterResults* list, int count, int width, std::int64_t recordSize);
  bool sendHistograms(const CMasterResults* list);

  CClusterNodeProcess& m_node;
  const MatchPartTransfer& m_parts;
};

}  // namespace korvex
