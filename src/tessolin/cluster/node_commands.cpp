#include "tessolin/cluster/node_commands.h"

#include <cstring>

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
  if (socket.sendString(command, __LINE__, __FILE__) == 0) {
    socket.close(__LINE__, __FILE__);
    return false;
  }
  reply[0] = '\0';
  bool counts = socket.receiveString(reply, kx_socket::kReplyBufferSize, __LINE__, __FILE__) > 0;
  if (counts && !isAcknowledged(reply)) {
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

int sendCommandToAllNodes(const CLUSTER_CONFIG& config, int job, const char* command) {
  int taken = 0;
  char reply[kx_socket::kReplyBufferSize];
  for (int i = 1; i <= config.nodeCount && i < CLUSTER_CONFIG::kNodeSlots; ++i) {
    if (commandOneNode(config, config.nodes[i], job, command, reply)) ++taken;
  }
  return taken;
}

int sendCommandToNode(const CLUSTER_CONFIG& config, const CLUSTER_NODE& node, int job,
                      const char* command, char* reply) {
  return commandOneNode(config, node, job, command, reply) ? 1 : 0;
}

}  // namespace tessolin
