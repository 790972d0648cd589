/*
 * Builds and checks the ranges of database entries that nodes hold, and words the faults found.
 * Ranges are zero-based with both ends included, and entriesText() shifts them to counting from 1
 * for messages. nodeShareFault() walks the sorted shares for an overlap or a gap, while
 * shareRefusalText() words the later case of a node that refuses its checked share.
 */
#include "nph_korvex/process/node_shares.h"

#include <algorithm>
#include <cstdio>

#include "tessolin/cluster/cluster_commands.h"

namespace korvex {

std::string entriesText(std::int64_t first, std::int64_t last, const std::string& database) {
  return "entries " + std::to_string(first + 1) + " to " + std::to_string(last + 1) +
         " of database " + database;
}

std::optional<NodeShare> nodeShareFromReply(const std::string& node, const char* values) {
  const std::optional<tessolin::DatabaseHolding> holding =
      tessolin::databaseHoldingFromReply(values);
  if (!holding) return std::nullopt;
  return NodeShare{node, holding->first, holding->last, holding->whole};
}

std::string checkedShareLine(const std::string& database, const NodeShare& share,
                             std::int64_t masterEntries) {
  // Carries the zero-based numbers, not the shifted ones of the messages. A share whose entries is
  // -1 takes the master's count.
  return std::string(tessolin::commandText(tessolin::ClusterCommand::NodeShare)) + ' ' +
         database + ' ' + std::to_string(share.first) + ' ' + std::to_string(share.last) + ' ' +
         std::to_string(share.entries >= 0 ? share.entries : masterEntries);
}

std::string shareRefusalText(const std::string& node, const std::string& database,
                             const NodeShare& checked, const std::string& refusalValues) {
  const std::string checkedText =
      checked.last < checked.first ? "no entries"
                                   : entriesText(checked.first, checked.last, database);
  std::string now = "it did not take the share (a node of an earlier version?)";
  long long first = 0;
  long long last = 0;
  long long entries = 0;
  if (std::sscanf(refusalValues.c_str(), "%lld %lld %lld", &first, &last, &entries) == 3) {
    // The count is tested first, since a range means nothing without a database. "0 49 100"
    // becomes entries 1 to 50 of 100.
    if (entries <= 0) {
      now = "it no longer holds database " + database;
    } else if (last < first) {
      now = "it now holds no entries of " + std::to_string(entries);
    } else {
      now = "it now holds " + entriesText(first, last, database) + " of " +
            std::to_string(entries);
    }
  }
  return "The share of node " + node + " changed after the master checked it: the master " +
         "checked " + checkedText + ", " + now + "; the search was stopped rather than search " +
         "entries twice or not at all";
}

std::string otherVersionFault(const std::string& node, const std::string& database,
                              const tessolin::DatabaseHolding& holding,
                              const tessolin::MastersVersion& master, bool absentIsFine) {
  std::string text = tessolin::holdingFault(node, database, holding, master, absentIsFine);
  // The next line overwrites the first character, which an empty text does not have.
  if (text.empty()) return text;
  text[0] = 'N';
  return text + "; " + tessolin::kCompileTheSameFasta;
}

std::string nodeShareFault(const std::string& database, std::int64_t entries,
                           std::vector<NodeShare> shares) {
  // An empty share such as 5..4 would otherwise look like a gap before entry 5. The vector is a
  // copy, so the caller's stays as it was.
  std::erase_if(shares, [](const NodeShare& share) { return share.last < share.first; });
  std::stable_sort(shares.begin(), shares.end(),
            [](const NodeShare& a, const NodeShare& b) { return a.first < b.first; });
  // The first entry not yet covered, which is right only while shares come in order of their first
  // entry.
  std::int64_t next = 0;
  const NodeShare* previous = nullptr;
  for (const NodeShare& share : shares) {
    if (share.first < next && previous != nullptr) {
      // After 0..99, next is 100: a share 80..149 gives entries 81 to 100, and 80..89 gives 81 to
      // 90.
      return "Nodes " + previous->node + " and " + share.node + " both hold " +
             entriesText(share.first, std::min(next, share.last + 1) - 1, database);
    }
    if (share.first > next) {
      return std::string(kNoNodeHolds) +
             entriesText(next, std::min(share.first, entries) - 1, database);
    }
    next = std::max(next, share.last + 1);
    previous = &share;
  }
  // Catches a gap at the end, or the whole database when no share is left: next 150 of 200 gives
  // entries 151 to 200.
  if (next < entries) return std::string(kNoNodeHolds) + entriesText(next, entries - 1, database);
  return {};
}

}  // namespace korvex
