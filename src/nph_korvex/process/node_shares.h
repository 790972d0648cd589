// The shares of one sequence database that the nodes of a sub-cluster
// hold, as each node's starter answers them: a search split by sequence
// counts every entry once only when the shares cover the database and
// never overlap, so a master checks them before it searches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessolin/cluster/database_holding.h"

namespace korvex {

struct NodeShare {
  std::string node;        // the node's name, for the message
  std::int64_t first = 0;  // entries first..last; last < first holds none
  std::int64_t last = -1;
  // The database's whole entry count on the node; -1 when it did not say.
  std::int64_t entries = -1;
};

// The share a starter's values reply gives ("count first last entries");
// nothing when the reply holds the count only (a node that says no more).
std::optional<NodeShare> nodeShareFromReply(const std::string& node, const char* values);

// "entries F to L of database D", counting from 1.
std::string entriesText(std::int64_t first, std::int64_t last, const std::string& database);

// The line that hands a node, before its chunk, the share of database the
// master checked: "NODE_SHARE name first last entries" (entries: the
// node's whole count as it said it, else the master's).
std::string checkedShareLine(const std::string& database, const NodeShare& share,
                             std::int64_t masterEntries);

// Why a search stops when a node refuses the share the master checked:
// names the node (as node says it), the database, the checked share and
// what the node holds now (refusalValues: "first last entries" after the
// node's "Error"; any other text, a node that does not take the line).
std::string shareRefusalText(const std::string& node, const std::string& database,
                             const NodeShare& checked, const std::string& refusalValues);

// Why no search may take node's entries of database for the master's, as
// tessolin::holdingFault says it, with what a lab does about it. Empty when
// the node holds the master's version (or, absentIsFine, none of it).
std::string otherVersionFault(const std::string& node, const std::string& database,
                              const tessolin::DatabaseHolding& holding,
                              const tessolin::MastersVersion& master, bool absentIsFine);

// How the fault of shares that leave entries out begins.
inline constexpr std::string_view kNoNodeHolds = "No node holds ";

// The first fault of shares over a database's entries 0..entries-1 as a
// message text naming the nodes and entries; "" when every entry is held
// by exactly one node.
std::string nodeShareFault(const std::string& database, std::int64_t entries,
                           std::vector<NodeShare> shares);

}  // namespace korvex
