#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace korvex::test {
namespace {

constexpr std::size_t kMaxRequestHeader = 64 * 1024;
constexpr int kAcceptPollMs = 50;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool hasHeaderNamed(const std::vector<std::pair<std::string, std::string>>& headers,
                    const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return true;
  }
  return false;
}

// One accepted connection, plain or over TLS.
class Connection {
 public:
  // Takes over both fd and ssl; a null ssl means plain TCP.
  Connection(int fd, SSL* ssl) : m_fd(fd), m_ssl(ssl) {}
  ~Connection() {
    if (m_ssl != nullptr) {
      SSL_shutdown(m_ssl);
      SSL_free(m_ssl);
    }
    ::close(m_fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Bytes read, 0 at the peer's close, negative on error or timeout.
  long read(char* buffer, std::size_t size) {
    if (m_ssl != nullptr) return SSL_read(m_ssl, buffer, static_cast<int>(size));
    return ::recv(m_fd, buffer, size, 0);
  }
  bool writeAll(const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
      long n = 0;
      if (m_ssl != nullptr) {
        n = SSL_write(m_ssl, data.data() + done, static_cast<int>(data.size() - done));
      } else {
        // Without MSG_NOSIGNAL a client that has already closed could end the test process with
        // SIGPIPE.
        n = ::send(m_fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int m_fd;
  SSL* m_ssl;
};

}  // namespace

struct LoopbackHttpServer::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() {
    if (context != nullptr) SSL_CTX_free(context);
  }
};

std::string LoopbackRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (lower(key) == lower(name)) return value;
  }
  return std::string();
}

bool LoopbackRequest::hasHeader(const std::string& name) const {
  return hasHeaderNamed(headers, name);
}

LoopbackResponse LoopbackResponse::ok(std::string body) {
  LoopbackResponse response;
  response.body = std::move(body);
  return response;
}

LoopbackResponse LoopbackResponse::withStatus(int code, std::string reason) {
  LoopbackResponse response;
  response.status = code;
  response.reason = std::move(reason);
  response.body = response.reason;
  return response;
}

LoopbackResponse LoopbackResponse::redirect(int code, std::string location) {
  LoopbackResponse response;
  response.status = code;
  response.reason = code == 301 ? "Moved Permanently" : "Found";
  response.headers.emplace_back("Location", std::move(location));
  response.body = "moved";
  return response;
}

LoopbackHttpServer::LoopbackHttpServer(Mode mode) : m_mode(mode) {
  if (m_mode == Mode::kTls) {
    // A fresh self-signed certificate for 127.0.0.1, valid for a day.
    m_tls = std::make_unique<Tls>();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    if (key == nullptr || certificate == nullptr) throw std::runtime_error("no TLS key");
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    // Starts a minute in the past, so that a certificate used at once is already valid.
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509V3_CTX extensionContext;
    X509V3_set_ctx_nodb(&extensionContext);
    X509V3_set_ctx(&extensionContext, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* altName =
        X509V3_EXT_conf_nid(nullptr, &extensionContext, NID_subject_alt_name, "IP:127.0.0.1");
    if (altName != nullptr) {
      X509_add_ext(certificate, altName, -1);
      X509_EXTENSION_free(altName);
    }
    // Signing comes last, since the signature covers the name, key and extension set above.
    X509_sign(certificate, key, EVP_sha256());
    BIO* pem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(pem, certificate);
    char* pemData = nullptr;
    const long pemLength = BIO_get_mem_data(pem, &pemData);
    m_certificatePem.assign(pemData, static_cast<std::size_t>(pemLength));
    BIO_free(pem);
    m_tls->context = SSL_CTX_new(TLS_server_method());
    const bool ready = m_tls->context != nullptr &&
                       SSL_CTX_use_certificate(m_tls->context, certificate) == 1 &&
                       SSL_CTX_use_PrivateKey(m_tls->context, key) == 1;
    // The context holds its own references to both, so the local ones can go whether or not the
    // setup succeeded.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!ready) throw std::runtime_error("no TLS context");
  }

  m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_listenFd < 0) throw std::runtime_error("no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname below reads back which one, so servers
  // can run side by side.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(m_listenFd, 16) != 0 ||
      ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_listenFd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  // Started last: serve() uses the listening socket, and the context in TLS mode, which must be
  // ready by then.
  m_thread = std::thread([this] { serve(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  ::close(m_listenFd);
}

void LoopbackHttpServer::route(const std::string& target, LoopbackResponse response) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A second route for the same target replaces the first; the target is matched whole, query
  // string included.
  m_routes[target] = std::move(response);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return std::string(m_mode == Mode::kTls ? "https" : "http") + "://" + hostPort() + path;
}

std::string LoopbackHttpServer::hostPort() const { return "127.0.0.1:" + std::to_string(m_port); }

std::vector<LoopbackRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

std::size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

void LoopbackHttpServer::serve() {
  const auto deadline = std::chrono::steady_clock::now() + kLifetime;
  int connections = 0;
  // Ends on a stop request, after kMaxConnections or after kLifetime, so a forgotten server does
  // not run on; failed handshakes count as connections too.
  while (!m_stop && connections < kMaxConnections && std::chrono::steady_clock::now() < deadline) {
    pollfd waiting{m_listenFd, POLLIN, 0};
    if (::poll(&waiting, 1, kAcceptPollMs) <= 0) continue;
    const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections;
    // A silent client would otherwise hold up the only serving thread, and the destructor with it.
    timeval timeout{};
    timeout.tv_sec = static_cast<long>(kIoTimeout.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
    handle(fd);
  }
}

// Reads one request, answers it and closes. A request cut short, too long or without a proper
// first line is dropped with neither an answer nor a record.
void LoopbackHttpServer::handle(int fd) {
  SSL* ssl = nullptr;
  if (m_tls) {
    ssl = SSL_new(m_tls->context);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      ++m_failedHandshakes;
      // SSL_free leaves the descriptor open, and no Connection owns it yet, so it is closed here.
      // Clearing OpenSSL's per-thread error queue keeps this failure from being read as a later
      // connection's.
      SSL_free(ssl);
      ERR_clear_error();
      ::close(fd);
      return;
    }
  }
  Connection connection(fd, ssl);

  std::string received;
  char buffer[4096];
  std::size_t headerEnd = std::string::npos;
  while ((headerEnd = received.find("\r\n\r\n")) == std::string::npos &&
         received.size() < kMaxRequestHeader) {
    const long n = connection.read(buffer, sizeof(buffer));
    if (n <= 0) return;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  if (headerEnd == std::string::npos) return;

  LoopbackRequest request;
  std::size_t lineStart = 0;
  bool first = true;
  // The last header line ends at headerEnd itself, so lineStart then moves to headerEnd + 2 and
  // the loop stops before the blank line.
  while (lineStart < headerEnd) {
    std::size_t lineEnd = received.find("\r\n", lineStart);
    const std::string line = received.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    if (first) {
      first = false;
      // GET /a HTTP/1.1 has its spaces at 3 and 6, so the target is the 2 characters from 4. With
      // a single space b equals a and the request is dropped.
      const std::size_t a = line.find(' ');
      const std::size_t b = line.rfind(' ');
      if (a == std::string::npos || b == a) return;
      request.method = line.substr(0, a);
      request.target = line.substr(a + 1, b - a - 1);
      request.version = line.substr(b + 1);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::size_t valueStart = colon + 1;
    while (valueStart < line.size() && line[valueStart] == ' ') ++valueStart;
    request.headers.emplace_back(line.substr(0, colon), line.substr(valueStart));
  }

  LoopbackResponse response = LoopbackResponse::withStatus(404, "Not Found");
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before anything is sent, so a client that has its answer finds its request in
    // requests().
    m_requests.push_back(request);
    auto found = m_routes.find(request.target);
    if (found == m_routes.end() && request.target.find("://") != std::string::npos) {
      // A client using this server as a proxy sends an absolute URL, which is looked up by its
      // path if it has no route of its own. The search for the slash starts past the two that
      // follow the scheme.
      const std::size_t pathStart = request.target.find('/', request.target.find("://") + 3);
      if (pathStart != std::string::npos) found = m_routes.find(request.target.substr(pathStart));
    }
    if (found != m_routes.end()) response = found->second;
  }

  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
  for (const auto& [key, value] : response.headers) head += key + ": " + value + "\r\n";
  // Computed from the full body, also when less is sent below, so a cut or paused response looks
  // incomplete to the client. A route may set its own length instead.
  if (!hasHeaderNamed(response.headers, "Content-Length")) {
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  if (!hasHeaderNamed(response.headers, "Connection")) head += "Connection: close\r\n";
  head += "\r\n";
  if (!connection.writeAll(head) || request.method == "HEAD") return;

  // pauseAfter wins over cutAfter, and that over trickleEvery. The hook runs on the server thread
  // without m_mutex held, so it may call route() or requests().
  if (response.pauseAfter) {
    if (!connection.writeAll(response.body.substr(0, *response.pauseAfter))) return;
    if (response.pauseHook) response.pauseHook();
    // Nothing more is sent: wait until the client gives up and closes.
    while (connection.read(buffer, sizeof(buffer)) > 0) {
    }
    return;
  }
  if (response.cutAfter) {
    connection.writeAll(response.body.substr(0, *response.cutAfter));
    return;
  }
  if (response.trickleEvery) {
    // One byte at a time; m_stop is looked at between bytes so that a long body does not delay the
    // destructor.
    for (std::size_t i = 0; i < response.body.size() && !m_stop; ++i) {
      if (!connection.writeAll(response.body.substr(i, 1))) return;
      std::this_thread::sleep_for(*response.trickleEvery);
    }
    return;
  }
  connection.writeAll(response.body);
}

}  // namespace korvex::test
