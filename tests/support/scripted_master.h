// A scripted cluster master for node tests: on a thread of its own it
// plays a list of steps against one end of a connection (a socket pair or
// a loopback connection to a real node program) and keeps what the node
// answered. Each read is bounded by the socket's own failure on a closed
// peer; the script ends with the connection's sending half shut, so a node
// that waits for more sees the end of the stream.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/socket.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/kx_socket.h"

namespace korvex::test {

class ScriptedMaster {
 public:
  // Lines the node sent, and for a received block its bytes, in order.
  std::vector<std::string> received;

  ScriptedMaster& send(std::string line) { return add({Kind::kSend, std::move(line), 0}); }
  // Reads one line into received.
  ScriptedMaster& read() { return add({Kind::kRead, {}, 0}); }
  ScriptedMaster& reads(int count) {
    for (int i = 0; i < count; ++i) read();
    return *this;
  }
  ScriptedMaster& sendBlock(std::string bytes) {
    return add({Kind::kSendBlock, std::move(bytes), 0});
  }
  // Receives a block of length bytes into received.
  ScriptedMaster& receiveBlock(int length) { return add({Kind::kReceiveBlock, {}, length}); }
  // Sends the acknowledgement line (the answer to the node's question).
  ScriptedMaster& acknowledge() { return send(tessolin::kAcknowledgement); }

  // Plays the script on socket (which it then owns) on a thread.
  void start(int handle) {
    m_thread = std::thread([this, handle] {
      tessolin::kx_socket socket;
      socket.setUp(-1, 0, 0, 0, 0);
      socket.adoptHandle(handle);
      for (const Step& step : m_steps) {
        if (!play(socket, step)) break;
      }
      platform::shutdownSending(handle);
      // Keep reading until the node closes, so that nothing it still sends
      // fails on a closed peer.
      char buffer[tessolin::kx_socket::kReplyBufferSize];
      while (socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) > 0) {
        received.emplace_back(std::string("(late) ") + buffer);
      }
    });
  }
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  ~ScriptedMaster() { join(); }

 private:
  enum class Kind { kSend, kRead, kSendBlock, kReceiveBlock };
  struct Step {
    Kind kind;
    std::string text;
    int length;
  };

  ScriptedMaster& add(Step step) {
    m_steps.push_back(std::move(step));
    return *this;
  }

  bool play(tessolin::kx_socket& socket, const Step& step) {
    switch (step.kind) {
      case Kind::kSend:
        return socket.sendString(step.text.c_str(), __LINE__, __FILE__) != 0;
      case Kind::kRead: {
        char buffer[tessolin::kx_socket::kReplyBufferSize];
        if (socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return false;
        received.emplace_back(buffer);
        return true;
      }
      case Kind::kSendBlock: {
        std::string errorText;
        return socket.socketWriteLargeBlock(step.text.data(),
                                            static_cast<std::int32_t>(step.text.size()),
                                            errorText, __LINE__, __FILE__) != 0;
      }
      case Kind::kReceiveBlock: {
        std::string bytes(static_cast<std::size_t>(step.length), '\0');
        if (socket.receiveBlock(bytes.data(), step.length, __LINE__, __FILE__) != step.length) {
          return false;
        }
        received.push_back(bytes);
        return true;
      }
    }
    return false;
  }

  std::vector<Step> m_steps;
  std::thread m_thread;
};

}  // namespace korvex::test
