/*
 * Checks how a command travels to cluster nodes, with loopback peers playing the nodes. A peer
 * answers two exchanges in a fixed order, first the command and then GOODBYE, and a node counts
 * only when both replies are right. The sending runs inside a sandbox, and once it has ended the
 * test counts the numbered messages it logged.
 */
#include "tessolin/cluster/node_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/socket_peers.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

using test::LoopbackPeer;
using test::readLine;

// A node-side service that answers the command with reply and "GOODBYE"
// with goodbyeReply.
void answer(LoopbackPeer& peer, std::string reply, std::string goodbyeReply = kAcknowledgement) {
  // The strings are captured by value because the body runs on the peer's own thread, possibly
  // after answer has returned.
  peer.serve([reply, goodbyeReply](kx_socket& service) {
    EXPECT_EQ(readLine(service), "KILLJOB 42");
    service.sendString(reply.c_str(), __LINE__, __FILE__);
    EXPECT_EQ(readLine(service), "GOODBYE");
    service.sendString(goodbyeReply.c_str(), __LINE__, __FILE__);
  });
}

class NodeCommandsTest : public ::testing::Test {
 protected:
  void run(const std::function<void()>& body) {
    const auto outcome = m_sandbox.run(body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  }
  korvex::test::EngineSandbox m_sandbox;
};

TEST_F(NodeCommandsTest, NodesThatCannotBeReachedDoNotCount) {
  run([] {
    auto config = std::make_unique<CLUSTER_CONFIG>();
    std::vector<std::unique_ptr<LoopbackPeer>> peers;
    for (int i = 0; i < 3; ++i) peers.push_back(std::make_unique<LoopbackPeer>());
    answer(*peers[0], kAcknowledgement);
    // node() still hands out this peer's port after the listener is closed, so the connection
    // attempt finds no listener there.
    peers[1]->closeListener();
    answer(*peers[2], std::string(kAcknowledgement) + " 17");
    config->nodeCount = 3;
    // Peers 0 to 2 go into slots 1 to 3; slot 0 stays as it was.
    for (int i = 0; i < 3; ++i) config->nodes[i + 1] = peers[static_cast<std::size_t>(i)]->node();
    EXPECT_EQ(sendCommandToAllNodes(*config, 42, "KILLJOB 42"), 2);
  });
  EXPECT_EQ(m_sandbox.timesLogged(195), 1);
}

TEST_F(NodeCommandsTest, AValueReplyCountsAndStaysInTheBuffer) {
  run([] {
    auto config = std::make_unique<CLUSTER_CONFIG>();
    LoopbackPeer peer;
    answer(peer, std::string(kAcknowledgement) + " 5120");
    char reply[kx_socket::kReplyBufferSize];
    EXPECT_EQ(sendCommandToNode(*config, peer.node(), 42, "KILLJOB 42", reply), 1);
    EXPECT_STREQ(reply + kReplyValuesOffset, "5120");
  });
}

TEST_F(NodeCommandsTest, WrongRepliesAreReported) {
  const struct {
    std::string reply;
    std::string goodbyeReply;
  } kCases[] = {
      {"Error", kAcknowledgement},
      {kAcknowledgement, std::string(kAcknowledgement) + " 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply + "/" + c.goodbyeReply);
    // A sandbox per case keeps the count of message 215 at 1; a shared one would reach 2. In the
    // second case the command itself is acknowledged and only the GOODBYE reply carries a value,
    // yet the result is still 0.
    korvex::test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      auto config = std::make_unique<CLUSTER_CONFIG>();
      LoopbackPeer peer;
      answer(peer, c.reply, c.goodbyeReply);
      char reply[kx_socket::kReplyBufferSize];
      EXPECT_EQ(sendCommandToNode(*config, peer.node(), 42, "KILLJOB 42", reply), 0);
    });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(sandbox.timesLogged(215), 1);
  }
}

}  // namespace
}  // namespace tessolin
