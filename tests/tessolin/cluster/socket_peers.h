// Both ends of a cluster connection inside one test process: a socket pair
// adopted by two kx_socket objects, and loopback listeners on ports the
// system picks, whose peers answer from threads of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/cluster/nodelist.h"

namespace tessolin::test {

struct ConnectedPair {
  kx_socket a;
  kx_socket b;
  ConnectedPair(int job = 7, int ipcLogging = 0) {
    int fds[2];
    int error = 0;
    if (!korvex::platform::makeSocketPair(fds, error)) throw std::runtime_error("socketpair");
    a.setUp(job, ipcLogging, 0, 0, 0);
    b.setUp(job, ipcLogging, 0, 0, 0);
    a.adoptHandle(fds[0]);
    b.adoptHandle(fds[1]);
  }
};

// Listens on 127.0.0.1; serve() answers one connection on a thread with
// the body given, on a kx_socket that adopts the accepted connection.
class LoopbackPeer {
 public:
  LoopbackPeer() {
    int error = 0;
    m_listener = korvex::platform::listenOnLoopback(m_port, error);
    if (m_listener < 0) throw std::runtime_error("listen");
  }
  ~LoopbackPeer() {
    if (m_thread.joinable()) m_thread.join();
    closeListener();
  }
  std::uint16_t port() const { return m_port; }
  void closeListener() {
    if (m_listener >= 0) korvex::platform::closeSocketDescriptor(m_listener);
    m_listener = -1;
  }
  void serve(std::function<void(kx_socket&)> body) {
    m_thread = std::thread([this, body = std::move(body)] {
      int error = 0;
      const int fd = korvex::platform::acceptConnection(m_listener, error);
      if (fd < 0) return;
      kx_socket socket;
      socket.setUp(-1, 0, 0, 0, 0);
      socket.adoptHandle(fd);
      body(socket);
    });
  }
  void join() {
    if (m_thread.joinable()) m_thread.join();
  }
  CLUSTER_NODE node() const {
    CLUSTER_NODE node;
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    node.port = m_port;
    return node;
  }

 private:
  int m_listener = -1;
  std::uint16_t m_port = 0;
  std::thread m_thread;
};

// Reads one line into a string ("" when the read failed).
inline std::string readLine(kx_socket& socket) {
  char buffer[kx_socket::kReplyBufferSize];
  return socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) > 0 ? buffer : "";
}

}  // namespace tessolin::test
