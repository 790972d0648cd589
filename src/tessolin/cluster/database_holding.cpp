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
  if (std::sscanf(values, "%lld %lld %lld %lld", &count, &first, &last, &whole) < 3) {
    return std::nullopt;
  }
  return DatabaseHolding{count, first, last, whole};
}

std::optional<DatabaseHolding> askDatabaseHolding(const CLUSTER_CONFIG& config,
                                                  const CLUSTER_NODE& node, int job,
                                                  const std::string& database,
                                                  std::int64_t masterEntries) {
  const std::string command = std::string(commandText(ClusterCommand::NumSeqsForThisDb)) + ' ' +
                              database + ' ' + std::to_string(masterEntries);
  char reply[kx_socket::kReplyBufferSize] = {};
  if (sendCommandToNode(config, node, job, command.c_str(), reply) != 1) return std::nullopt;
  return databaseHoldingFromReply(reply + kReplyValuesOffset);
}

std::string otherVersionText(const std::string& node, const std::string& database,
                             std::int64_t nodeEntries, std::int64_t masterEntries) {
  if (nodeEntries <= 0 || nodeEntries == masterEntries) return {};
  return "node " + node + " holds " + std::to_string(nodeEntries) + " entries of " + database +
         ", the master " + std::to_string(masterEntries);
}

}  // namespace tessolin
