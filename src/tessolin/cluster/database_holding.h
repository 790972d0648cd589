// What a node's starter says it holds of a database, asked
// "NUM_SEQS_FOR_THIS_DB name entries": the sequences it searches (its share
// of the entries, else the whole database), that share's first and last
// entry, and the database's whole entry count on the node. A node whose
// whole count is not the master's compiled another FASTA file: it holds
// another version of the database, and no search may take its entries, nor
// a share of them, for the master's. The share step, and a master before a
// search split either way, ask every node so and refuse that state naming
// the node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessolin/cluster/cluster_config.h"

namespace tessolin {

struct DatabaseHolding {
  std::int64_t count = 0;  // the sequences the node searches
  std::int64_t first = 0;  // its share: entries first..last, from 0
  std::int64_t last = -1;
  // The database's whole entry count on the node; 0 when it does not hold
  // it, -1 when its starter did not say (an earlier release).
  std::int64_t whole = -1;
};

// The holding a starter's values reply gives ("count first last whole");
// nothing when it gives fewer than count, first and last.
std::optional<DatabaseHolding> databaseHoldingFromReply(const char* values);

// Asks node what it holds of database, telling it the master's entry
// count; nothing when the node did not answer whole.
std::optional<DatabaseHolding> askDatabaseHolding(const CLUSTER_CONFIG& config,
                                                  const CLUSTER_NODE& node, int job,
                                                  const std::string& database,
                                                  std::int64_t masterEntries);

// "node N holds W entries of D, the master M" when a node that holds the
// database (nodeEntries above 0) holds another version of it than the
// master's; empty otherwise.
std::string otherVersionText(const std::string& node, const std::string& database,
                             std::int64_t nodeEntries, std::int64_t masterEntries);

// What a lab does about it, for the end of a message.
inline constexpr const char* kCompileTheSameFasta = "compile the same FASTA file on every computer";

}  // namespace tessolin
