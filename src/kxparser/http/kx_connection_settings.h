// The connection settings that every user of the HTTP client hands over with
// a URL: the session a request belongs to, how the network is reached (proxy
// access type, proxy server and credentials, whether ftp: and https: URLs may
// use the HTTP proxy), the user agent, the HTTP version, the connect timeout,
// the deadline of a whole transfer, credentials for the web server itself
// and the redirect policy.
//
// A plain value: the HTTP client and the remote configuration fetcher each
// keep their own copy, so a caller may change or destroy its object at once.
// setFromOptions fills the proxy fields from the Options section of korvex.dat.
// It is a template over the section type so that this library, which sits
// below the configuration-file library, needs no link to it.
#pragma once

#include <concepts>
#include <string>
#include <utility>
#include <vector>

namespace tessolin {

// What setFromOptions reads of an Options section.
template <typename Options>
concept kx_proxy_options_source = requires(Options& options) {
  { options.getProxyType() } -> std::convertible_to<std::string>;
  { options.getProxyServer() } -> std::convertible_to<std::string>;
  { options.getProxyUsername() } -> std::convertible_to<std::string>;
  { options.getProxyPassword() } -> std::convertible_to<std::string>;
  { options.isUseHTTPProxyForFTP() } -> std::convertible_to<bool>;
  { options.isUseHTTPProxyForHTTPS() } -> std::convertible_to<bool>;
};

class kx_connection_settings {
 public:
  // Proxy access types. The numbers are what is stored.
  static constexpr int kProxyNone = 0;
  static constexpr int kProxyRegistry = 1;
  static constexpr int kProxySpecify = 2;
  static constexpr int kProxyWpad = 3;
  static constexpr int kProxyEnvironment = 4;
  static constexpr int kProxyAuto = 5;

  static constexpr const char* kParserVersion = "2.8.1.1";
  static constexpr int kDefaultHttpProtocol = 2;
  static constexpr int kDefaultTimeoutSeconds = 60;
  static constexpr int kDefaultTransferSeconds = 3600;
  static constexpr int kDefaultLowSpeedBytesPerSecond = 512;
  // 0 follow every redirect; 1 follow except from https to http; other never.
  static constexpr int kDefaultRedirectPolicy = 1;

  kx_connection_settings();
  kx_connection_settings(std::string sessionId, std::string proxyServer, std::string proxyUsername,
                         std::string proxyPassword);
  kx_connection_settings(const kx_connection_settings&) = default;
  kx_connection_settings& operator=(const kx_connection_settings&) = default;

  // Credentials for the web server itself; each is sent only when non-empty
  // (a password only with a user name).
  void setHttpCredentials(std::string userName, std::string password) {
    m_httpUsername = std::move(userName);
    m_httpPassword = std::move(password);
  }
  // 0 follow every redirect; 1 follow except from https to http; any other
  // value never follow.
  void setRedirectPolicy(int policy) { m_redirectPolicy = policy; }
  // For a fetch on a remote user's behalf: connections only to public
  // addresses and to those of allowedHosts (names or address literals),
  // checked after every name resolution and redirect. A proxy, when one
  // carries the request, is the administrator's and decides for itself.
  void refuseInternalAddresses(std::vector<std::string> allowedHosts) {
    m_refuseInternalAddresses = true;
    m_allowedInternalHosts = std::move(allowedHosts);
  }
  // The schemes a redirect may lead to, as "http,https"; empty for every
  // scheme the client fetches.
  void setRedirectSchemes(std::string schemes) { m_redirectSchemes = std::move(schemes); }
  // How long to wait for a connection, and for the next byte of an answer.
  void setTimeout(int seconds) { m_timeoutSeconds = seconds; }
  // How long a whole transfer may take, and the least bytes a second the
  // server must keep up over each connect timeout's span; 0 or below keeps
  // the default.
  void setTransferDeadline(int totalSeconds, int lowSpeedBytesPerSecond) {
    if (totalSeconds > 0) m_transferSeconds = totalSeconds;
    if (lowSpeedBytesPerSecond > 0) m_lowSpeedBytesPerSecond = lowSpeedBytesPerSecond;
  }

  // Every field back to its default except the HTTP user name and password.
  void setDefaults();

  // Fills the proxy fields from an Options section object (passed by
  // reference, e.g. *datfile.getKorvexOptions()).
  template <kx_proxy_options_source Options>
  void setFromOptions(Options& options) {
    setFromOptionValues(std::string(options.getProxyType()), std::string(options.getProxyServer()),
                        std::string(options.getProxyUsername()),
                        std::string(options.getProxyPassword()),
                        static_cast<bool>(options.isUseHTTPProxyForFTP()),
                        static_cast<bool>(options.isUseHTTPProxyForHTTPS()));
  }

  // What setFromOptions does, given the Options values themselves. An empty
  // or unknown proxy type means auto. The proxy server, and a user name with
  // its password, are taken only for the types specify and auto; a password
  // without a user name is ignored and empty values change nothing. Both
  // switches are always taken.
  void setFromOptionValues(const std::string& proxyType, const std::string& proxyServer,
                           const std::string& proxyUsername, const std::string& proxyPassword,
                           bool useHttpProxyForFtp, bool useHttpProxyForHttps);

  // The number of an option word ("none", "auto", ... in any case), or -1.
  static int proxyAccessTypeFromWord(const std::string& word);
  // The name written back to the Options section ("None", "Auto", ...); null
  // for a number that is not in the table.
  static const char* proxyAccessTypeDisplayName(int accessType);

  std::string getSessionID() const { return m_sessionId; }
  std::string getProxyServer() const { return m_proxyServer; }
  std::string getProxyUsername() const { return m_proxyUsername; }
  // A configuration secret: never log or show it.
  std::string getProxyPassword() const { return m_proxyPassword; }
  std::string getUserAgent() const { return m_userAgent; }
  std::string getHttpUsername() const { return m_httpUsername; }
  std::string getHttpPassword() const { return m_httpPassword; }
  bool isUseHTTPProxyForFTP() const { return m_useHttpProxyForFtp; }
  bool isUseHTTPProxyForHTTPS() const { return m_useHttpProxyForHttps; }
  int getProxyAccessType() const { return m_proxyAccessType; }
  int getHttpProtocol() const { return m_httpProtocol; }
  int getTimeout() const { return m_timeoutSeconds; }
  int getTransferSeconds() const { return m_transferSeconds; }
  int getLowSpeedBytesPerSecond() const { return m_lowSpeedBytesPerSecond; }
  int getRedirectPolicy() const { return m_redirectPolicy; }
  bool isRefusingInternalAddresses() const { return m_refuseInternalAddresses; }
  const std::vector<std::string>& getAllowedInternalHosts() const { return m_allowedInternalHosts; }
  std::string getRedirectSchemes() const { return m_redirectSchemes; }

 private:
  std::string m_sessionId;
  std::string m_proxyServer;
  std::string m_proxyUsername;
  std::string m_proxyPassword;
  bool m_useHttpProxyForFtp = false;
  bool m_useHttpProxyForHttps = false;
  std::string m_userAgent;
  int m_proxyAccessType = kProxyAuto;
  int m_httpProtocol = kDefaultHttpProtocol;
  int m_timeoutSeconds = kDefaultTimeoutSeconds;
  int m_transferSeconds = kDefaultTransferSeconds;
  int m_lowSpeedBytesPerSecond = kDefaultLowSpeedBytesPerSecond;
  std::string m_httpUsername;
  std::string m_httpPassword;
  int m_redirectPolicy = kDefaultRedirectPolicy;
  bool m_refuseInternalAddresses = false;
  std::vector<std::string> m_allowedInternalHosts;
  std::string m_redirectSchemes;
};

}  // namespace tessolin
