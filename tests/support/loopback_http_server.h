// A small HTTP/1.1 server for tests, on 127.0.0.1 with a port the system
// chooses, in a thread of the test process. It answers each request with the
// canned response of its target (404 for others), records every request it
// received, and can cut a body short or pause in the middle of one. In TLS
// mode it presents a self-signed certificate made when the server starts.
//
// It serves one connection at a time, one request per connection, and stops
// by itself after kMaxConnections connections or kLifetime, whichever comes
// first, or when it is destroyed. Network waits are bounded by kIoTimeout.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvex::test {

struct LoopbackRequest {
  std::string method;
  std::string target;
  std::string version;
  std::vector<std::pair<std::string, std::string>> headers;

  // The value of a header (name in any case), empty when absent.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct LoopbackResponse {
  int status = 200;
  std::string reason = "OK";
  // Sent after the status line; Content-Length and "Connection: close" are
  // added unless listed here.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Announce the whole body but send only this many bytes, then close.
  std::optional<std::size_t> cutAfter;
  // Send this many body bytes, call pauseHook, then send nothing more and
  // wait for the client to close the connection.
  std::optional<std::size_t> pauseAfter;
  std::function<void()> pauseHook;
  // Send the body one byte at a time with this pause after each, until it
  // is sent, the client closes or the server stops: a server that trickles.
  std::optional<std::chrono::milliseconds> trickleEvery;

  static LoopbackResponse ok(std::string body);
  static LoopbackResponse withStatus(int code, std::string reason);
  static LoopbackResponse redirect(int code, std::string location);
};

class LoopbackHttpServer {
 public:
  enum class Mode { kPlain, kTls };
  static constexpr int kMaxConnections = 64;
  static constexpr std::chrono::seconds kLifetime{60};
  static constexpr std::chrono::seconds kIoTimeout{10};

  explicit LoopbackHttpServer(Mode mode = Mode::kPlain);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // The answer to requests for target: matched exactly, or by its path when
  // a proxy request names an absolute URL.
  void route(const std::string& target, LoopbackResponse response);

  int port() const { return m_port; }
  // "http://127.0.0.1:<port>" (https in TLS mode) followed by path.
  std::string url(const std::string& path = "") const;
  // "127.0.0.1:<port>", for use as a proxy address.
  std::string hostPort() const;

  // TLS mode: the server's certificate in PEM form, for a client to trust.
  const std::string& certificatePem() const { return m_certificatePem; }

  std::vector<LoopbackRequest> requests() const;
  std::size_t requestCount() const;
  // TLS connections whose handshake did not complete.
  int failedHandshakes() const { return m_failedHandshakes; }

 private:
  struct Tls;
  void serve();
  void handle(int fd);

  Mode m_mode;
  int m_listenFd = -1;
  int m_port = 0;
  std::unique_ptr<Tls> m_tls;
  std::string m_certificatePem;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_failedHandshakes{0};
  mutable std::mutex m_mutex;
  std::map<std::string, LoopbackResponse> m_routes;
  std::vector<LoopbackRequest> m_requests;
  std::thread m_thread;
};

}  // namespace korvex::test
