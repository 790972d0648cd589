// The shares of one sequence database that the nodes of a sub-cluster
// hold, as each node's starter answers them: a search split by sequence
// counts every entry once only when the shares cover the database and
// never overlap, so a master checks them before it searches.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

struct NodeShare {
  std::string node;        // the node's name, for the message
  std::int64_t first = 0;  // entries first..last; last < first holds none
  std::int64_t last = -1;
};

// The share a starter's values reply gives ("count first last"); nothing
// when the reply holds the count only (a node that says no more).
std::optional<NodeShare> nodeShareFromReply(const std::string& node, const char* values);

// The first fault of shares over a database's entries 0..entries-1 as a
// message text naming the nodes and entries; "" when every entry is held
// by exactly one node.
std::string nodeShareFault(const std::string& database, std::int64_t entries,
                           std::vector<NodeShare> shares);

}  // namespace korvex
