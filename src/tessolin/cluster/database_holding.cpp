/*
 * Asks a node what it holds of a database and compares the answer with the master's version. The
 * question carries the master's entry count and fingerprint; the reply is parsed into a
 * DatabaseHolding, which holdingFault turns into a sentence for the user or an empty text.
 */
#include "tessolin/cluster/database_holding.h"

#include <cstdio>

#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/cluster/node_commands.h"

namespace tessolin {

std::optional<DatabaseHolding> databaseHoldingFromReply(const char* values) {
  long long count = 0;
  long long first = 0;
  long long last = 0;
  long long whole = -1;
  char fingerprint[64] = {};
  // Three numbers are enough. A reply that stops there leaves whole at -1, which holdingFault
  // takes as a node that didn't say what it holds. The width 63 leaves room in the buffer for the
  // terminator.
  if (std::sscanf(values, "%lld %lld %lld %lld %63s", &count, &first, &last, &whole,
                  fingerprint) < 3) {
    return std::nullopt;
  }
  DatabaseHolding holding{count, first, last, whole, fingerprint};
  // The word sent for a missing fingerprint is turned back into an empty string, the form the
  // comparisons test for.
  if (holding.fingerprint == kNoFingerprint) holding.fingerprint.clear();
  return holding;
}

std::string holdingQuestion(const std::string& database, const MastersVersion& master) {
  return std::string(commandText(ClusterCommand::NumSeqsForThisDb)) + ' ' + database + ' ' +
         std::to_string(master.entries) + ' ' +
         (master.fingerprint.empty() ? std::string(kNoFingerprint) : master.fingerprint);
}

std::optional<DatabaseHolding> askDatabaseHolding(const CLUSTER_CONFIG& config,
                                                  const CLUSTER_NODE& node, int job,
                                                  const std::string& database,
                                                  const MastersVersion& master) {
  const std::string command = holdingQuestion(database, master);
  char reply[kx_socket::kReplyBufferSize] = {};
  if (sendCommandToNode(config, node, job, command.c_str(), reply) != 1) return std::nullopt;
  // The values begin after the 32 characters of the acknowledgement and one blank.
  return databaseHoldingFromReply(reply + kReplyValuesOffset);
}

std::string groupedCount(std::int64_t count) {
  std::string digits = std::to_string(count < 0 ? -count : count);
  // Works from the right so that earlier positions stay valid: 1234567 becomes 1234,567 and then
  // 1,234,567.
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return (count < 0 ? "-" : "") + digits;
}

// The order of the checks matters: fingerprints are compared only once the entry counts agree, so
// the last message can name one count for both sides.
std::string holdingFault(const std::string& node, const std::string& database,
                         const DatabaseHolding& holding, const MastersVersion& master,
                         bool absentIsFine) {
  const std::string named = "node " + node;
  if (holding.whole < 0) {
    return named + " did not say what it holds of " + database + " (a node of an earlier release?)";
  }
  if (holding.whole == 0) return absentIsFine ? "" : named + " does not hold " + database;
  if (holding.whole != master.entries) {
    return named + " holds " + groupedCount(holding.whole) + " entries of " + database +
           ", the master " + groupedCount(master.entries);
  }
  // Equal counts alone don't prove equal sequences, so a fingerprint missing on either side is
  // reported as a fault. When both are missing, the master's is the one named.
  if (master.fingerprint.empty() || holding.fingerprint.empty()) {
    return named + " cannot be shown to hold the master's " + database + ": " +
           (master.fingerprint.empty() ? "the master's" : "its") +
           " compiled files carry no fingerprint of their entries (compiled by an earlier "
           "release)";
  }
  if (holding.fingerprint != master.fingerprint) {
    return named + " holds other sequences under the same " + groupedCount(master.entries) +
           " entries of " + database;
  }
  return {};
}

}  // namespace tessolin
