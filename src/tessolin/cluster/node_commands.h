// One-shot commands to the node-side services of the cluster (kill, pause,
// resume and re-prioritise a job, ask a database's size): for each node a
// connection of its own, set up from the cluster configuration, the command,
// its reply, "GOODBYE" and its reply, close, all within one IPCTimeout; a
// node whose reply did not come whole is not sent "GOODBYE". A node counts
// when it was reached and both replies began with the acknowledgement (the
// reply to "GOODBYE" being exactly it). Messages 195 (not reached) and 215
// (a wrong reply) name the failures; a node that does not count costs only
// itself.
#pragma once

#include <set>

#include "tessolin/cluster/cluster_config.h"

namespace tessolin {

// The number of nodes of config's table, in table order, that took command;
// the table's slots in leftOut are not asked (a node already lost).
int sendCommandToAllNodes(const CLUSTER_CONFIG& config, int job, const char* command,
                          const std::set<int>& leftOut = {});
// 1 when node took command. Its reply line is left in reply (a buffer of
// kx_socket::kReplyBufferSize bytes): a value reply's values from
// kReplyValuesOffset on.
int sendCommandToNode(const CLUSTER_CONFIG& config, const CLUSTER_NODE& node, int job,
                      const char* command, char* reply);

}  // namespace tessolin
