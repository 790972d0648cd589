#include "tessolin/cluster/node_commands.h"

#include <cstring>
#include <set>

#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/cluster/socket_messages.h"

namespace tessolin {
namespace {

using namespace socket_messages;

// The whole conversation with one node; true when it counts.
bool commandOneNode(const CLUSTER_CONFIG& config, const CLUSTER_NODE& node, int job,
                    const char* command, char* reply) {
  kx_socket socket;
  socket.setUp(job, config.ipcLogging, 0, 0, config.nodes[0].port);
  socket.setWaitLimit(config.ipcTimeout);
  if (socket.connectToNode(true, node) == 0) return false;
  // One wait limit for the whole conversation: a node that answers a byte
  // at a time, or not at all, costs IPCTimeout once, not once per line.
  const kx_socket::OperationDeadline conversation(socket);
  reply[0] = '\0';
  if (socket.sendString(command, __LINE__, __FILE__) == 0 ||
      socket.receiveString(reply, kx_socket::kReplyBufferSize, __LINE__, __FILE__) <= 0) {
    // A node that did not answer whole has nothing more to say: no
    // "GOODBYE" is waited out.
    reply[0] = '\0';
    socket.close(__LINE__, __FILE__);
    return false;
  }
  bool counts = true;
  if (!isAcknowledged(reply)) {
    errorReporter().report(kInvalidResponse, job, __LINE__, __FILE__, reply, command);
    counts = false;
  }
  char goodbyeReply[kx_socket::kReplyBufferSize] = {};
  if (socket.sendString(commandText(ClusterCommand::Goodbye), __LINE__, __FILE__) == 0 ||
      socket.receiveString(goodbyeReply, sizeof goodbyeReply, __LINE__, __FILE__) <= 0) {
    counts = false;
  } else if (!isExactAcknowledgement(goodbyeReply)) {
    errorReporter().report(kInvalidResponse, job, __LINE__, __FILE__, goodbyeReply, command);
    counts = false;
  }
  socket.close(__LINE__, __FILE__);
  return counts;
}

}  // namespace

int sendCommandToAllNodes(const CLUSTER_CONFIG& config, int job, const char* command,
                          const std::set<int>& leftOut) {
  int taken = 0;
  char reply[kx_socket::kReplyBufferSize];
  for (int i = 1; i <= config.nodeCount && i < CLUSTER_CONFIG::kNodeSlots; ++i) {
    if (leftOut.contains(i)) continue;
    if (commandOneNode(config, config.nodes[i], job, command, reply)) ++taken;
  }
  return taken;
}

int sendCommandToNode(const CLUSTER_CONFIG& config, const CLUSTER_NODE& node, int job,
                      const char* command, char* reply) {
  return commandOneNode(config, node, job, command, reply) ? 1 : 0;
}

}  // namespace tessolin
