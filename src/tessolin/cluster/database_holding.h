// What a node's starter says it holds of a database, asked
// "NUM_SEQS_FOR_THIS_DB name entries fingerprint" (the master's entry count
// and fingerprint): the sequences it searches (its share of the entries,
// else the whole database), that share's first and last entry, the
// database's whole entry count on the node and the fingerprint of its
// compiled entries. A node whose count or fingerprint is not the master's
// compiled another FASTA file: it holds another version of the database,
// and no search may take its entries, nor a share of them, for the
// master's. The share step, and a master before a search split either way,
// ask every node so and refuse that state naming the node.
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
  // The fingerprint of its compiled entries (SequenceFingerprint); empty
  // when it did not say or its files carry none.
  std::string fingerprint;
};

// What a starter says for a database it has no fingerprint of.
inline constexpr const char* kNoFingerprint = "-";

// The holding a starter's values reply gives ("count first last whole");
// nothing when it gives fewer than count, first and last.
std::optional<DatabaseHolding> databaseHoldingFromReply(const char* values);

// The master's version of a database, as it asks the nodes about it.
struct MastersVersion {
  std::int64_t entries = 0;
  std::string fingerprint;  // empty: its files carry none
};

// The question that asks a node what it holds of database.
std::string holdingQuestion(const std::string& database, const MastersVersion& master);

// Asks node what it holds of database, telling it the master's version;
// nothing when the node did not answer whole.
std::optional<DatabaseHolding> askDatabaseHolding(const CLUSTER_CONFIG& config,
                                                  const CLUSTER_NODE& node, int job,
                                                  const std::string& database,
                                                  const MastersVersion& master);

// Why node's holding of database is not the master's version, beginning
// "node N ...": it did not say, does not hold it ("does not hold D"),
// holds another entry count, or other sequences under the same count (or
// either side's files carry no fingerprint to tell). Empty when it holds
// the master's version; for a node without the database, empty too when
// absentIsFine (a spectral library only some nodes hold).
std::string holdingFault(const std::string& node, const std::string& database,
                         const DatabaseHolding& holding, const MastersVersion& master,
                         bool absentIsFine = false);

// A count as a lab reads it: 9,439.
std::string groupedCount(std::int64_t count);

// What a lab does about it, for the end of a message.
inline constexpr const char* kCompileTheSameFasta = "compile the same FASTA file on every computer";

}  // namespace tessolin
