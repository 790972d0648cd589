// ClusterResultsMerge: the master's join of its split-by-query nodes'
// results files into the search's results file (COutfile::
// mergeClusterResults). Every node numbers its queries from 1; the merge
// gives each query back its number in the whole search through the node
// query lookup, copies the fixed sections from node 0 with the master's own
// values in place of a few header and parameter lines, interleaves the
// per-query lines and query sections of all nodes in the search's query
// order, drops the mixture section, rebuilds the proteins section with the
// master's descriptions and writes the index anew.
//
// The nodes' files are read in step, line by line; only the proteins, the
// trailing lines of one section and the node warnings are collected.
// Format of the merged file: docs/formats/results-file.md.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/output/node_results_file.h"

namespace tessolin {
class CJobManager;
}

namespace korvex {

class COutfile;

class ClusterResultsMerge {
 public:
  ClusterResultsMerge(COutfile& outfile, std::vector<NodeResultsFile>& nodes,
                      const std::vector<int>& nodeQuerySlots, tessolin::CJobManager& jobManager);

  // Writes every section up to (not including) the index.
  void run();
  // The sum of the nodes' query counts; 0 when no header was merged.
  int queryCount() const { return m_queryCount; }
  // Whether the merge reached node 0's index section.
  bool reachedIndex() const { return m_section == kIndexSection && !m_ended; }

 private:
  static constexpr int kIndexSection = 26;
  static constexpr int kUnknownSection = 9999;

  void write(const std::string& line);
  void writeBoundary();
  NodeResultsFile* firstTakingPart();
  // Reads the next line of every node taking part (or, with all, of every
  // node that has not ended) and finds the section they are at.
  void moveToNextSection(bool writeBoundaryLine);
  void takeSection(int id);
  // Stops the merge short of the index.
  void endMerge();
  // One round of reading in step; false when no node read a line.
  bool readRound();

  void copyFromNodeZero(int id);
  std::vector<std::string> rewriteParameterLine(const std::string& line);
  std::vector<std::string> rewriteHeaderLine(const std::string& line);
  std::string fastaFileLine(const std::string& line);
  std::string referenceFastaLine(const std::string& line);
  std::vector<std::string> errorTolerantSequenceLines();
  // Notes each node's query count, its shortfall sentences and the header
  // values the merged header adds up over the nodes, from the lines of the
  // current round.
  void noteNodeHeaderValues();
  void noteNodeShortfall(const std::string& sentence);
  // The merged line of a header key added up over the nodes; nothing for
  // any other line.
  std::optional<std::string> summedHeaderLine(const std::string& line);
  // Each node's fingerprint queries used, in the search's numbers, in
  // query order.
  std::string queriesUsedLine(const std::string& key);
  void writeMasterHeaderLines();
  void writeMasterWarnings();
  // The search's shortfall lines: the master's, then those of every
  // node's header that none of the master's already tells (a master's
  // sentence about a node quotes the node's); a node's rescoring not
  // completed also sets the master's shortfall bits, for its job entry.
  void writeShortfalls();

  void mergeQueryLines(int id);
  // One turn of node: its lines of one query (all its lines with
  // wholeSection), trailing lines collected.
  void takeQueryTurn(int node, const std::string& separator, bool wholeSection,
                     std::set<std::string>& trailing);

  void skipMixture();
  void mergeProteins();
  void addProteinLine(const std::string& line, int databaseCount);
  void mergeQuerySections();
  // Copies node's next query section; false when the node has left its
  // query sections.
  bool copyQuerySection(int node);

  COutfile& m_out;
  std::vector<NodeResultsFile>& m_nodes;
  const std::vector<int>& m_slots;
  tessolin::CJobManager& m_jobs;
  int m_section = -1;
  int m_queryCount = 0;
  bool m_ended = false;
  std::vector<std::string> m_nodeWarnings;
  std::vector<std::string> m_nodeShortfalls;
};

}  // namespace korvex
