// The parser library's HTTP client. One object serves one base URL with its
// own copy of the connection settings; each operation names a path that is
// joined to the base URL. Two styles of use:
//
// - Whole downloads: getText and download fetch a body in one call, download
//   with a progress and abort record and optionally into a local file.
// - Streamed downloads: getHeaders sends a HEAD request and returns the raw
//   response headers, getHeaderValue picks one out of them, startDownload
//   opens a GET, readData returns the body part by part, close ends it.
//
// Every request goes through libcurl and may use the schemes http, https, ftp
// and ftps only, redirects included; certificates are always verified.
// Every transfer has the settings' deadline (platform::TransferDeadline): a
// total time and a low speed, given up past either with a status naming the
// server and what it was too slow at.
// Before every request proxy discovery chooses a proxy from the settings'
// access type (findProxies), through a kx_proxy_provider.
//
// The object is the error list of its own operations: each failure adds a
// numbered message and each operation returns a kx_http_status. Network
// failures never throw. A body that ends early or cannot be read is an error,
// never a short success. One object is used by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kxparser/common/kx_errs.h"
#include "kxparser/http/kx_connection_settings.h"
#include "kxparser/http/kx_http_proxy_list.h"
#include "kxparser/http/kx_http_status.h"

namespace korvex::platform {
class InternalAddressGuard;
struct TransferDeadline;
}

namespace tessolin {

class kx_http_request;
class kx_proxy_provider;

class kx_http_helper : public kx_errs {
 public:
  kx_http_helper(std::string url, const kx_connection_settings& settings);
  ~kx_http_helper() override;
  kx_http_helper(const kx_http_helper&) = delete;
  kx_http_helper& operator=(const kx_http_helper&) = delete;

  // The body of path (a whole GET) into text.
  kx_http_status getText(const std::string& path, std::string& text);
  // A whole GET of path. The body goes into text (only when the status was
  // 200; after an abort or a failed read it holds the bytes received so far)
  // and, when localFile is not empty, into that file ("w" in text mode, else
  // "wb"). progress is started here; its abort flag may be set from another
  // thread.
  kx_http_status download(const std::string& path, std::string& text, const std::string& localFile,
                          bool textMode, kx_http_progress& progress);

  // A HEAD request for the base URL (or path); on success headers receives
  // the raw response headers, lines ending in CR LF. With a request open it
  // does nothing and reports OK.
  kx_http_status getHeaders(std::string& headers);
  kx_http_status getHeaders(const std::string& path, std::string& headers);
  // The text after the first "name:" in headers up to the next CR LF, the
  // leading blank included; empty when either is missing.
  static std::string getHeaderValue(const std::string& name, const std::string& headers);

  // Opens a GET for streamed reading. For http and https the response
  // headers are awaited here, so a status other than 200 is reported at
  // once. The request stays open whatever the outcome: close must follow.
  // With a request already open: message 6680 and kind 4.
  kx_http_status startDownload();
  kx_http_status startDownload(const std::string& path);
  // The next part of the body, at most maxLength bytes, into data; empty at
  // the end of the body. A failed start or a failed or short transfer is
  // reported as an error, again on every call until close.
  kx_http_status readData(std::string& data, int maxLength);
  // Ends the open request, if any.
  kx_http_status close();

  // An empty path gives the base URL; any other path the base URL, one "/"
  // and the path, whatever slashes either already has.
  std::string makeUrl(const std::string& path) const;

  // Empties and refills the proxy list from the source the settings' access
  // type names. Messages of a failed automatic lookup (6677) go to this list.
  void findProxies();
  // The proxy the environment names for the base URL: http_proxy for http:,
  // https_proxy for https: (http_proxy when https may use the HTTP proxy),
  // http_proxy for ftp: when ftp may use the HTTP proxy; none otherwise or
  // when the variable is empty.
  std::optional<std::string> environmentProxy() const;
  const kx_http_proxy_list& getProxyList() const { return m_proxyList; }
  // The provider used by discovery; null means the process's.
  void setProxyProvider(const kx_proxy_provider* provider) { m_provider = provider; }

  // A PEM file of the certificate authorities trusted for https instead of
  // the system's, e.g. the private authority of an in-house server. Peers
  // are verified either way.
  void setCertificateAuthorityFile(std::string path) { m_caFile = std::move(path); }

  const std::string& getUrl() const { return m_url; }
  const kx_connection_settings& getSettings() const { return m_settings; }

 private:
  struct ProxyChoice {
    std::string proxy;
    std::string bypass;
    std::string userName;
    std::string password;
  };

  const kx_proxy_provider& provider() const;
  // The proxy every request of these settings goes through when discovery
  // finds nothing for it.
  ProxyChoice defaultProxy() const;
  // Discovery, then the proxy a request to url takes.
  ProxyChoice chooseProxy(const std::string& url);
  // Sets the easy handle's options for a request to url; false with a status
  // when the request cannot be made safely.
  bool configure(kx_http_request& request, const std::string& url, bool head,
                 kx_http_status& status);
  // Discovery, options and start of the transfer.
  kx_http_status prepare(kx_http_request& request, const std::string& path, bool head);
  // The deadline every transfer of these settings is given.
  korvex::platform::TransferDeadline deadline() const;
  // The status of a failed transfer: at a missed deadline after the server
  // answered, what it was too slow at, naming it.
  kx_http_status failure(kx_http_request& request) const;
  // Runs a prepared transfer until its final response is in.
  kx_http_status awaitResponse(kx_http_request& request, const kx_http_progress* progress);
  void addDetailedMessage(int number, const std::string& detail);
  kx_http_status openStreamed(const std::string& verb, const std::string& path);

  std::string m_url;
  kx_connection_settings m_settings;
  kx_http_proxy_list m_proxyList;
  const kx_proxy_provider* m_provider = nullptr;
  std::string m_caFile;
  // Made when the settings refuse internal addresses.
  std::unique_ptr<korvex::platform::InternalAddressGuard> m_addressGuard;
  std::unique_ptr<kx_http_request> m_request;
  kx_http_status m_requestStatus;
  bool m_readFailureReported = false;
};

}  // namespace tessolin
