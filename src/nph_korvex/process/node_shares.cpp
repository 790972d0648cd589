#include "nph_korvex/process/node_shares.h"

#include <algorithm>
#include <cstdio>

namespace korvex {

namespace {

std::string entryRange(std::int64_t first, std::int64_t last, const std::string& database) {
  return "entries " + std::to_string(first + 1) + " to " + std::to_string(last + 1) +
         " of database " + database;
}

}  // namespace

std::optional<NodeShare> nodeShareFromReply(const std::string& node, const char* values) {
  long long count = 0;
  long long first = 0;
  long long last = 0;
  if (std::sscanf(values, "%lld %lld %lld", &count, &first, &last) != 3) return std::nullopt;
  return NodeShare{node, first, last};
}

std::string nodeShareFault(const std::string& database, std::int64_t entries,
                           std::vector<NodeShare> shares) {
  std::erase_if(shares, [](const NodeShare& share) { return share.last < share.first; });
  std::stable_sort(shares.begin(), shares.end(),
            [](const NodeShare& a, const NodeShare& b) { return a.first < b.first; });
  std::int64_t next = 0;
  const NodeShare* previous = nullptr;
  for (const NodeShare& share : shares) {
    if (share.first < next && previous != nullptr) {
      return "Nodes " + previous->node + " and " + share.node + " both hold " +
             entryRange(share.first, std::min(next, share.last + 1) - 1, database);
    }
    if (share.first > next) {
      return "No node holds " + entryRange(next, std::min(share.first, entries) - 1, database);
    }
    next = std::max(next, share.last + 1);
    previous = &share;
  }
  if (next < entries) return "No node holds " + entryRange(next, entries - 1, database);
  return {};
}

}  // namespace korvex
