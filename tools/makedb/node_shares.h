// korvex-makedb --node-shares, run on the cluster master: gives every ready
// node of each sub-cluster of the node list its share of each sequence
// database of korvex.dat, so that a search split by sequence counts each
// entry once. The master's entry count of a database is cut into
// consecutive shares, in node-list order, among the nodes that hold it; each
// node's starter is asked what it holds ("NUM_SEQS_FOR_THIS_DB") and told
// its share ("SET_NODE_SHARE"), which it keeps in its own control file.
// Spectral libraries are left whole: their matches are joined by spectrum.
//
// Nothing is set for a database that a node holds in another version (a
// different entry count) or that a node cannot be asked about, nor for a
// sub-cluster the master's control file shows searches running in (a
// search holds the shares it checked, chunk after chunk). A database's
// shares change all or nothing: when a node refuses its new share (searches
// running on it), the nodes set before it get their old shares back.
// Running it again changes only what differs.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace korvex::makedb {

// Entries first..last, counting from 0; last < first holds none.
struct EntryShare {
  std::int64_t first = 0;
  std::int64_t last = -1;
  bool empty() const { return last < first; }
  bool operator==(const EntryShare&) const = default;
};

// Entries 0..entries-1 cut into holders consecutive shares, as even as can
// be. A node's control file reads a share of entry 0 alone as no share at
// all (the whole database), so a database of fewer than two entries a
// holder goes to fewer holders, and the others get an empty share just
// past its end.
std::vector<EntryShare> evenShares(std::int64_t entries, int holders);

// Runs the step with the configuration file at configPath (its paths taken
// from the current directory, the installation's cgi/): what was set goes
// to out, what failed to err. An exit code of makedb.h.
int runNodeShares(const std::string& configPath, std::ostream& out, std::ostream& err);

}  // namespace korvex::makedb
