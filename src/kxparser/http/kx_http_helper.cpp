/*
 * Fetches resources below one base URL through libcurl, either whole in download or piece by piece
 * through startDownload and readData. Both routes pass through prepare, which builds the URL, has
 * configure choose a proxy and set the libcurl options, and starts the transfer; awaitResponse
 * then steps it until the final response is known. Streamed operations share m_request,
 * m_requestStatus and m_readFailureReported, so close must end one before the next can open. A
 * whole download keeps its request local and leaves that state alone. Outcomes come back as a
 * kx_http_status, with numbered messages added along the way.
 */
#include "kxparser/http/kx_http_helper.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <utility>

#include "kxparser/http/kx_http_request.h"
#include "kxparser/http/kx_proxy_provider.h"
#include "platform/internal_addresses.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

// Message numbers of the parser's main and debug tables.
constexpr int kOpenFileFailed = 6412;
constexpr int kWriteFileFailed = 6413;
constexpr int kSessionFailed = 6667;
constexpr int kConnectionFailed = 6668;
constexpr int kReceiveFailed = 6664;
constexpr int kAbortedByUser = 6670;
constexpr int kReadResponseFailed = 6673;
constexpr int kStreamStatus = 6678;
constexpr int kTransferFailed = 6679;
constexpr int kAlreadyOpen = 6680;
constexpr int kDebugSending = 66304;
constexpr int kDebugStatus = 66305;
constexpr int kDebugReturned = 66308;

// Everything else libcurl knows (file:, dict:, gopher:, smtp: ...) could turn
// an address from a configuration file or a form into a local read or a
// request to another kind of service.
constexpr const char* kAllowedSchemes = "http,https,ftp,ftps";
constexpr long kMaxRedirects = 10;
// A transfer's deadline has one default, whoever gives it.
static_assert(kx_connection_settings::kDefaultTransferSeconds ==
              korvex::platform::TransferDeadline::kDefaultTotalSeconds);
static_assert(kx_connection_settings::kDefaultLowSpeedBytesPerSecond ==
              korvex::platform::TransferDeadline::kDefaultLowSpeedBytesPerSecond);
static_assert(kx_connection_settings::kDefaultTimeoutSeconds ==
              korvex::platform::TransferDeadline::kDefaultConnectSeconds);
// Longest wait for network activity in one step; also how soon a download
// notices its abort flag.
constexpr int kStepWaitMs = 100;

// Failures that mean no connection to the server could be made.
constexpr std::array<CURLcode, 10> kConnectFailures = {
    CURLE_UNSUPPORTED_PROTOCOL,     CURLE_URL_MALFORMAT,   CURLE_COULDNT_RESOLVE_PROXY,
    CURLE_COULDNT_RESOLVE_HOST,     CURLE_COULDNT_CONNECT, CURLE_SSL_CONNECT_ERROR,
    CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CERTPROBLEM, CURLE_SSL_CACERT_BADFILE,
    CURLE_SSL_ISSUER_ERROR,
};

// Decides only which message number awaitResponse logs, kConnectionFailed or kReceiveFailed; the
// returned status is the same either way.
bool isConnectFailure(CURLcode code) {
  for (const CURLcode failure : kConnectFailures) {
    if (code == failure) return true;
  }
  return false;
}

// Takes in what has already arrived without waiting for more, so that an
// abort keeps every byte received before it.
void drainArrived(kx_http_request& request) {
  // The cap keeps a server that goes on sending from delaying the abort: after 16 steps the rest
  // is left behind.
  constexpr int kMaxDrainSteps = 16;
  for (int i = 0; i < kMaxDrainSteps && !request.isFinished(); ++i) {
    const std::size_t pending = request.pendingSize();
    const bool headers = request.hasHeaders();
    request.step(0);
    // A step that changed neither the pending byte count nor the header state brought nothing new,
    // so there is nothing left to collect.
    if (request.pendingSize() == pending && request.hasHeaders() == headers) break;
  }
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::string lowerPrefix(const std::string& text, std::size_t length) {
  std::string prefix = text.substr(0, length);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 127 can have.
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return prefix;
}

// Whether a URL is served as HTTP (its first five characters, lower-cased,
// are "http:" or "https").
bool isHttpUrl(const std::string& url) {
  const std::string prefix = lowerPrefix(url, 5);
  return prefix == "http:" || prefix == "https";
}

// Yields an empty host when libcurl is not loaded or the URL does not parse. curlBypassList then
// cannot match "<local>", so the proxy stays in use.
std::string hostOf(const std::string& url) {
  std::string host;
  const korvex::platform::CurlLibrary* curl = korvex::platform::curlLibrary();
  if (curl == nullptr) return host;
  CURLU* parsed = curl->url();
  if (parsed == nullptr) return host;
  // Guessing the scheme lets a URL written without one, such as "host/path", still give its host.
  if (curl->urlSet(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
    char* part = nullptr;
    if (curl->urlGet(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
      host = part;
      // The text was allocated by libcurl and must go back through libcurl's own free once it has
      // been copied.
      curl->free(part);
    }
  }
  curl->urlCleanup(parsed);
  return host;
}

// A bypass list as libcurl reads it (names separated by commas). Lists may
// come separated by ";" or blanks as well. The entry "<local>" stands for
// every host name without a dot, which libcurl cannot express: it is decided
// here and sets direct.
std::string curlBypassList(const std::string& bypass, const std::string& host, bool& direct) {
  std::string list;
  std::string token;
  auto flush = [&]() {
    if (token == "<local>") {
      // A colon marks an IPv6 literal, which has no dot either but is not a local name.
      if (!host.empty() && host.find('.') == std::string::npos &&
          host.find(':') == std::string::npos) {
        direct = true;
      }
    } else if (!token.empty()) {
      if (!list.empty()) list += ',';
      list += token;
    }
    token.clear();
  };
  for (const char c : bypass) {
    if (c == ';' || c == ',' || c == ' ' || c == '\t') {
      flush();
    } else {
      token += c;
    }
  }
  // The last entry has no separator after it, so it is flushed here.
  flush();
  return list;
}

}  // namespace

// The guard exists only when the settings refuse internal addresses; configure takes a null
// m_addressGuard to mean that libcurl opens its sockets itself.
kx_http_helper::kx_http_helper(std::string url, const kx_connection_settings& settings)
    : m_url(std::move(url)), m_settings(settings) {
  if (m_settings.isRefusingInternalAddresses()) {
    m_addressGuard = std::make_unique<korvex::platform::InternalAddressGuard>(
        m_settings.getAllowedInternalHosts());
  }
}

// Defined in this file because the unique_ptr members need the complete types of the request and
// the guard, which the header only declares.
kx_http_helper::~kx_http_helper() { close(); }

const kx_proxy_provider& kx_http_helper::provider() const {
  return m_provider != nullptr ? *m_provider : kx_proxy_provider::processProvider();
}

// Joins the texts as they are and escapes nothing, so a path with blanks or other special
// characters must arrive percent-encoded.
std::string kx_http_helper::makeUrl(const std::string& path) const {
  if (path.empty()) return m_url;
  return m_url + "/" + path;
}

// For the name "Content-Length" and the headers "Content-Length: 42\r\n", at is 0, begin is 15 and
// end is 18, which gives " 42" with its leading blank. The name is compared with its case as
// written.
std::string kx_http_helper::getHeaderValue(const std::string& name, const std::string& headers) {
  const std::string::size_type at = headers.find(name + ":");
  if (at == std::string::npos) return std::string();
  const std::string::size_type end = headers.find("\r\n", at);
  if (end == std::string::npos) return std::string();
  const std::string::size_type begin = at + name.size() + 1;
  return headers.substr(begin, end - begin);
}

void kx_http_helper::addDetailedMessage(int number, const std::string& detail) {
  // Checked first so that no text is looked up or joined for a message that would not be logged.
  if (!wouldLog(number)) return;
  int severity = 1;
  const std::string text = messageText(number, &severity) + ". " + detail;
  record(number, text.c_str(), severity, std::string(), -1, -1, "");
}

// ------------------------------------------------------------ proxy discovery

std::optional<std::string> kx_http_helper::environmentProxy() const {
  const char* name = nullptr;
  // The colon is part of each prefix, so an "https:" URL is not taken for an "http:" one.
  if (startsWith(m_url, "http:")) {
    name = "http_proxy";
  } else if (startsWith(m_url, "https:")) {
    name = m_settings.isUseHTTPProxyForHTTPS() ? "http_proxy" : "https_proxy";
  } else if (startsWith(m_url, "ftp:") && m_settings.isUseHTTPProxyForFTP()) {
    name = "http_proxy";
  } else {
    return std::nullopt;
  }
  std::optional<std::string> value = provider().variable(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// Tries the sources in a fixed order and stops at the first that fills the list: automatic
// detection, the configuration script, the named proxy, and for kProxyAuto detection as a last
// resort. The switch only gathers what the access type offers; the lookups follow below it. The
// list is cleared first, so a run that finds nothing leaves it empty and chooseProxy turns to
// defaultProxy.
void kx_http_helper::findProxies() {
  m_proxyList.clear();
  const kx_proxy_provider& source = provider();
  std::string scriptUrl;
  std::string proxy;
  std::string bypass;
  std::string userName;
  std::string password;
  bool fallbackToAutoDetect = false;
  bool autoDetectTried = false;
  bool readUserSettings = false;

  switch (m_settings.getProxyAccessType()) {
    case kx_connection_settings::kProxyNone:
      return;
    case kx_connection_settings::kProxyRegistry:
      readUserSettings = true;
      break;
    case kx_connection_settings::kProxySpecify:
      if (!m_settings.getProxyServer().empty()) {
        proxy = m_settings.getProxyServer();
        userName = m_settings.getProxyUsername();
        password = m_settings.getProxyPassword();
      }
      break;
    case kx_connection_settings::kProxyWpad:
      autoDetectTried = true;
      break;
    case kx_connection_settings::kProxyEnvironment:
      if (std::optional<std::string> value = environmentProxy()) {
        proxy = *value;
        bypass = source.variable("no_proxy").value_or("");
      }
      break;
    case kx_connection_settings::kProxyAuto:
      fallbackToAutoDetect = true;
      readUserSettings = true;
      break;
    default:
      break;
  }

  bool autoDetectNow = m_settings.getProxyAccessType() == kx_connection_settings::kProxyWpad;
  if (readUserSettings) {
    kx_user_proxy_settings user;
    if (source.userSettings(user)) {
      scriptUrl = user.autoConfigUrl;
      proxy = user.proxy;
      bypass = user.bypass;
      if (user.autoDetect) {
        // Records the attempt so that kProxyAuto does not repeat the same detection at the end
        // when it has failed here.
        autoDetectTried = true;
        autoDetectNow = true;
      }
    }
  }
  if (autoDetectNow && m_proxyList.addFromAutoDetect(m_url, this, source)) return;
  if (!scriptUrl.empty() && m_proxyList.addFromAutoProxy(m_url, scriptUrl, this, source)) return;
  if (!proxy.empty()) {
    // The named proxy is an HTTP proxy, so for ftp: and https: URLs it is added only when the
    // settings let those schemes use it. A refusal does not return, which leaves the last-resort
    // detection a chance.
    bool allowed = true;
    if (startsWith(m_url, "ftp:")) {
      allowed = m_settings.isUseHTTPProxyForFTP();
    } else if (startsWith(m_url, "https:")) {
      allowed = m_settings.isUseHTTPProxyForHTTPS();
    }
    if (allowed) {
      m_proxyList.add(proxy, bypass, userName, password);
      return;
    }
  }
  // Reached under kProxyAuto when, for example, the user settings hold no script, no proxy and no
  // detection flag. Had the flag been set, autoDetectTried would be true and this lookup would be
  // skipped.
  if (fallbackToAutoDetect && !autoDetectTried) m_proxyList.addFromAutoDetect(m_url, this, source);
}

kx_http_helper::ProxyChoice kx_http_helper::defaultProxy() const {
  ProxyChoice choice;
  switch (m_settings.getProxyAccessType()) {
    case kx_connection_settings::kProxySpecify:
      choice.proxy = m_settings.getProxyServer();
      choice.bypass = "<local>";
      break;
    case kx_connection_settings::kProxyEnvironment:
      choice.proxy = environmentProxy().value_or("");
      choice.bypass = provider().variable("no_proxy").value_or("");
      break;
    default:
      break;
  }
  return choice;
}

// Discovery runs again for each request, so a change in the environment or user settings takes
// effect without a new object. Only the first entry of the list is used; there is no retry through
// later ones.
kx_http_helper::ProxyChoice kx_http_helper::chooseProxy(const std::string& url) {
  findProxies();
  ProxyChoice choice;
  if (!m_proxyList.empty()) {
    choice.proxy = m_proxyList.proxy(0);
    choice.bypass = m_proxyList.bypass(0);
    choice.userName = m_proxyList.userName(0);
    choice.password = m_proxyList.password(0);
  } else {
    choice = defaultProxy();
  }
  // User name and password are replaced together, so a name from the settings is never paired with
  // a password from the proxy entry.
  if (choice.userName.empty()) {
    choice.userName = m_settings.getProxyUsername();
    choice.password = m_settings.getProxyPassword();
  }
  bool direct = false;
  choice.bypass = curlBypassList(choice.bypass, hostOf(url), direct);
  // An empty proxy text is how configure learns that the request goes straight to the server.
  if (direct) choice.proxy.clear();
  return choice;
}

// ------------------------------------------------------------ requests

namespace {

// Every connection of a guarded request, the first and each redirect's,
// to the address its name resolved to.
extern "C" curl_socket_t openGuardedSocket(void* guard, curlsocktype purpose,
                                           struct curl_sockaddr* address) {
  if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
  const int socket = static_cast<const korvex::platform::InternalAddressGuard*>(guard)->openSocket(
      address->family, address->socktype, address->protocol, &address->addr, address->addrlen);
  return socket < 0 ? CURL_SOCKET_BAD : socket;
}

// The schemes of allowed that wanted names too.
std::string commonSchemes(const std::string& allowed, const std::string& wanted) {
  std::string common;
  std::size_t start = 0;
  while (start <= allowed.size()) {
    // The search gives npos after the last comma, which min turns into the length of the text. For
    // "http,https,ftp,ftps" the last scheme starts at 15 and ends at 19; start then becomes 20 and
    // the loop ends.
    const std::size_t comma = std::min(allowed.find(',', start), allowed.size());
    const std::string scheme = allowed.substr(start, comma - start);
    // The commas put around both texts make whole names match. With "https,ftps" wanted, ",http,"
    // is not found although "http" is part of "https", and the result is "https,ftps".
    if (("," + wanted + ",").find("," + scheme + ",") != std::string::npos) {
      common += (common.empty() ? "" : ",") + scheme;
    }
    start = comma + 1;
  }
  return common;
}

}  // namespace

// Sets the options before the transfer starts. Only the scheme lists and the URL can fail the
// request here. The local strings may go out of scope afterwards because libcurl copies string
// options when they are set.
bool kx_http_helper::configure(kx_http_request& request, const std::string& url, bool head,
                               kx_http_status& status) {
  const korvex::platform::CurlLibrary& curl = request.library();
  CURL* easy = request.easyHandle();
  const std::string redirectSchemes =
      m_settings.getRedirectSchemes().empty()
          ? std::string(kAllowedSchemes)
          : commonSchemes(kAllowedSchemes, m_settings.getRedirectSchemes());
  // With no scheme to go to, no redirect is followed at all (below).
  const char* redirectList = redirectSchemes.empty() ? kAllowedSchemes : redirectSchemes.c_str();
  // A libcurl that does not accept these options could follow an address to any scheme it
  // supports, so the request is refused instead of being sent without the limit.
  if (curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, kAllowedSchemes) != CURLE_OK ||
      curl.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirectList) != CURLE_OK) {
    const std::string text = "the URL schemes of requests cannot be restricted";
    addDetailedMessage(kSessionFailed, text);
    status = kx_http_status::systemError(CURLE_NOT_BUILT_IN, text);
    return false;
  }
  const CURLcode urlSet = curl.easySetopt(easy, CURLOPT_URL, url.c_str());
  if (urlSet != CURLE_OK) {
    const std::string text = curl.easyStrerror(urlSet);
    addDetailedMessage(kConnectionFailed, text);
    status = kx_http_status::systemError(urlSet, text);
    return false;
  }
  // Keeps libcurl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 requires the certificate to carry the name of the host; the option above checks
  // only the chain of issuers.
  curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!m_caFile.empty()) curl.easySetopt(easy, CURLOPT_CAINFO, m_caFile.c_str());
  const std::string userAgent = m_settings.getUserAgent();
  curl.easySetopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  curl.easySetopt(easy, CURLOPT_HTTP_VERSION,
                   m_settings.getHttpProtocol() == 0 ? static_cast<long>(CURL_HTTP_VERSION_1_0)
                                                     : static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (head) curl.easySetopt(easy, CURLOPT_NOBODY, 1L);

  // The proxy and bypass list are always set, an empty text meaning none, so
  // that libcurl never takes them from the environment on its own.
  const ProxyChoice proxy = chooseProxy(url);
  if (m_addressGuard != nullptr && proxy.proxy.empty()) {
    curl.easySetopt(easy, CURLOPT_OPENSOCKETFUNCTION, openGuardedSocket);
    // libcurl keeps this bare pointer without owning the guard, so the guard must outlive the
    // request. The destructor ensures this for m_request by calling close before the members are
    // destroyed.
    curl.easySetopt(easy, CURLOPT_OPENSOCKETDATA, static_cast<void*>(m_addressGuard.get()));
  }
  curl.easySetopt(easy, CURLOPT_PROXY, proxy.proxy.c_str());
  curl.easySetopt(easy, CURLOPT_NOPROXY, proxy.bypass.c_str());
  // Keeps the headers of a proxy's reply to CONNECT out of the response headers, where they would
  // mix with those of the server.
  curl.easySetopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (!proxy.proxy.empty() && !proxy.userName.empty()) {
    curl.easySetopt(easy, CURLOPT_PROXYUSERNAME, proxy.userName.c_str());
    if (!proxy.password.empty())
      curl.easySetopt(easy, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
  const std::string httpUser = m_settings.getHttpUsername();
  if (!httpUser.empty()) {
    curl.easySetopt(easy, CURLOPT_USERNAME, httpUser.c_str());
    const std::string httpPassword = m_settings.getHttpPassword();
    if (!httpPassword.empty()) curl.easySetopt(easy, CURLOPT_PASSWORD, httpPassword.c_str());
  }

  korvex::platform::applyTransferDeadline(curl, easy, deadline());

  const int policy = m_settings.getRedirectPolicy();
  // Policy 0 follows redirects, policy 1 follows them but refuses a step from https to http, and
  // any other value follows none. When none is followed, a 302 is the final response and
  // awaitResponse returns it as an HTTP status.
  const bool follow = (policy == 0 || policy == 1) && !redirectSchemes.empty();
  curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
  curl.easySetopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  request.setFollowsRedirects(follow);
  request.setRefusesHttpsToHttp(policy == 1);
  return true;
}

// Used both to set the limits in configure and to describe a missed one in failure, so that the
// text names the limits that were really applied. The timeout setting serves twice, for connecting
// and as the period of the low-speed check.
korvex::platform::TransferDeadline kx_http_helper::deadline() const {
  korvex::platform::TransferDeadline deadline;
  deadline.connectSeconds = m_settings.getTimeout();
  deadline.lowSpeedSeconds = m_settings.getTimeout();
  deadline.totalSeconds = m_settings.getTransferSeconds();
  deadline.lowSpeedBytesPerSecond = m_settings.getLowSpeedBytesPerSecond();
  return deadline;
}

// A timeout becomes a missed deadline only when describeMissedDeadline reports through answered
// that the server had answered. Other timeouts, like all other errors, keep their libcurl code.
kx_http_status kx_http_helper::failure(kx_http_request& request) const {
  if (request.result() == CURLE_OPERATION_TIMEDOUT) {
    bool answered = false;
    std::string text = korvex::platform::describeMissedDeadline(
        request.library(), request.easyHandle(), deadline(), request.errorText(), answered);
    if (answered) return kx_http_status::deadlineMissed(std::move(text));
  }
  return kx_http_status::systemError(request.result(), request.errorText());
}

kx_http_status kx_http_helper::prepare(kx_http_request& request, const std::string& path,
                                       bool head) {
  const std::string url = makeUrl(path);
  kx_http_status status;
  if (!request.isValid()) {
    clear();
    const std::string missing = korvex::platform::curlLibraryError();
    const std::string text = missing.empty() ? "libcurl could not be initialised" : missing;
    addDetailedMessage(kSessionFailed, text);
    return kx_http_status::systemError(CURLE_FAILED_INIT, text);
  }
  // Returns before the clear below, so the messages that configure added about the failure stay in
  // the list.
  if (!configure(request, url, head, status)) return status;
  // Messages of proxy discovery do not outlive the set-up of a request that
  // goes on without the proxy it looked for.
  clear();
  if (!request.begin()) {
    const std::string text = request.errorText();
    addDetailedMessage(kSessionFailed, text);
    return kx_http_status::systemError(request.result(), text);
  }
  return status;
}

kx_http_status kx_http_helper::awaitResponse(kx_http_request& request,
                                             const kx_http_progress* progress) {
  while (!request.hasResponse()) {
    // Streamed requests pass a null progress and so cannot be aborted while waiting here.
    if (progress != nullptr && progress->isAbortRequested()) {
      drainArrived(request);
      // If the response came in during the drain, the code goes on as usual. The loop in download
      // then takes the bytes that came with it and reports the abort itself.
      if (!request.hasResponse()) return kx_http_status::aborted();
      break;
    }
    request.step(kStepWaitMs);
  }
  // A transfer that broke after its headers arrived is not reported here. The body received so far
  // can still be read, and the reader meets the error at its end.
  if (!request.hasHeaders() && request.result() != CURLE_OK) {
    const kx_http_status failed = failure(request);
    addDetailedMessage(isConnectFailure(request.result()) ? kConnectionFailed : kReceiveFailed,
                       failed.getText());
    return failed;
  }
  const int code = request.statusCode();
  // A code of 0 passes as success; of the others only 200 does, so even a 204 or 206 is returned
  // as an HTTP status.
  if (code != 0 && code != 200) return kx_http_status::httpStatus(code, request.reasonPhrase());
  return kx_http_status();
}

kx_http_status kx_http_helper::getText(const std::string& path, std::string& text) {
  kx_http_progress progress;
  return download(path, text, std::string(), true, progress);
}

kx_http_status kx_http_helper::download(const std::string& path, std::string& text,
                                        const std::string& localFile, bool textMode,
                                        kx_http_progress& progress) {
  clear();
  progress.start();
  addMessage(kDebugSending, "GET", m_url.c_str(), path.c_str());

  std::FILE* file = nullptr;
  if (!localFile.empty()) {
    // Opened before any network traffic, so a path that cannot be opened costs no request. Both
    // modes empty an existing file at once, whatever becomes of the request.
    file = korvex::platform::openFileStream(localFile.c_str(), textMode ? "w" : "wb");
    if (file == nullptr) {
      // Saved at once, since the calls that follow may change errno.
      const int error = errno;
      addMessage(kOpenFileFailed, error, "Error code");
      return kx_http_status::systemError(error, systemErrorText(static_cast<unsigned>(error)));
    }
  }

  kx_http_status status;
  {
    kx_http_request request;
    status = prepare(request, path, false);
    if (status.isOK()) status = awaitResponse(request, &progress);
    if (status.isOK()) {
      progress.update(0, 0);
      std::string body;
      while (true) {
        const std::size_t before = body.size();
        request.takeBody(body, std::numeric_limits<std::size_t>::max());
        const std::size_t added = body.size() - before;
        if (added > 0) {
          // The body keeps growing in memory, and only the part added in this round, from before
          // onwards, is written. With 1000 bytes held and 300 new ones, the write starts at offset
          // 1000.
          if (file != nullptr && std::fwrite(body.data() + before, 1, added, file) != added) {
            const int error = errno;
            addMessage(kWriteFileFailed, error);
            status =
                kx_http_status::systemError(error, systemErrorText(static_cast<unsigned>(error)));
            break;
          }
          progress.update(static_cast<std::int64_t>(body.size()), 0);
        }
        // Tested before the end of the transfer, so an abort requested during the last round is
        // still reported as an abort.
        if (progress.isAbortRequested()) {
          drainArrived(request);
          const std::size_t kept = body.size();
          request.takeBody(body, std::numeric_limits<std::size_t>::max());
          if (file != nullptr && body.size() > kept) {
            std::fwrite(body.data() + kept, 1, body.size() - kept, file);
          }
          progress.update(static_cast<std::int64_t>(body.size()), 0);
          status = kx_http_status::aborted();
          break;
        }
        // Both conditions are needed: a last step can deliver bytes and finish the transfer
        // together, and those bytes must be taken in another round before the loop may end.
        if (request.isFinished() && request.pendingSize() == 0) {
          if (request.result() != CURLE_OK) {
            progress.setFailed();
            status = failure(request);
            const std::string reason = status.getText();
            addMessage(kReadResponseFailed, static_cast<int>(request.result()), reason.c_str());
          }
          break;
        }
        request.step(kStepWaitMs);
      }
      // Runs after an abort, a failed read or a failed write as well, so the caller gets the part
      // received until then.
      text = std::move(body);
    } else if (progress.isAbortRequested()) {
      status = kx_http_status::aborted();
    } else if (status.getKind() == kx_http_status::kHttpStatus) {
      const std::string reason = status.getText();
      addMessage(kDebugStatus, status.getHttpStatus(), reason.c_str());
    }
  }

  // The file is closed whatever the status. Buffered data may reach the disk only now, so a full
  // disk can first show here; an earlier error is kept in preference to this one.
  if (file != nullptr && std::fclose(file) != 0 && status.isOK()) {
    const int error = errno;
    addMessage(kWriteFileFailed, error);
    status = kx_http_status::systemError(error, systemErrorText(static_cast<unsigned>(error)));
  }
  if (status.getKind() == kx_http_status::kAborted) addMessage(kAbortedByUser);
  // Bodies may hold secrets (a configuration file with a proxy password):
  // only their length is logged.
  const std::string excerpt = std::to_string(text.size()) + " bytes";
  addMessage(kDebugReturned, excerpt.c_str());
  return status;
}

kx_http_status kx_http_helper::openStreamed(const std::string& verb, const std::string& path) {
  clear();
  addMessage(kDebugSending, verb.c_str(), m_url.c_str(), "");
  m_request = std::make_unique<kx_http_request>();
  m_readFailureReported = false;
  const bool head = verb == "HEAD";
  kx_http_status status = prepare(*m_request, path, head);
  // For ftp the transfer is started but not awaited, so a failure to connect first appears in
  // readData. A HEAD is always awaited because getHeaders needs the finished headers.
  if (status.isOK() && (head || isHttpUrl(m_url))) status = awaitResponse(*m_request, nullptr);
  if (status.getKind() == kx_http_status::kHttpStatus) {
    const std::string reason = status.getText();
    addMessage(kStreamStatus, status.getHttpStatus(), reason.c_str());
  }
  // Kept so that readData can repeat a failed start on each call. m_request stays set after a
  // failure too, which is why startDownload refuses to open again until close.
  m_requestStatus = status;
  return status;
}

kx_http_status kx_http_helper::getHeaders(std::string& headers) {
  return getHeaders(std::string(), headers);
}

kx_http_status kx_http_helper::getHeaders(const std::string& path, std::string& headers) {
  if (m_request) return kx_http_status();
  const kx_http_status status = openStreamed("HEAD", path);
  // Copied before close, which destroys the request that holds the headers.
  if (status.isOK()) headers = m_request->rawHeaders();
  close();
  return status;
}

kx_http_status kx_http_helper::startDownload() { return startDownload(std::string()); }

kx_http_status kx_http_helper::startDownload(const std::string& path) {
  if (m_request) {
    addMessage(kAlreadyOpen);
    return kx_http_status::unspecified();
  }
  return openStreamed("GET", path);
}

kx_http_status kx_http_helper::readData(std::string& data, int maxLength) {
  data.clear();
  if (!m_request) return kx_http_status();
  if (!m_requestStatus.isOK()) return m_requestStatus;
  if (maxLength <= 0) return kx_http_status();
  const auto wanted = static_cast<std::size_t>(maxLength);
  // Waits until the full amount is pending or the transfer ends, so a part shorter than maxLength
  // appears only at the end of the body.
  while (m_request->pendingSize() < wanted && !m_request->isFinished()) {
    m_request->step(kStepWaitMs);
  }
  m_request->takeBody(data, wanted);
  // The error waits until the received bytes are handed out. If a transfer breaks with 10 bytes
  // pending and 4096 are wanted, this call returns the 10 bytes and OK, and the next returns no
  // data and the failure. A caller must therefore read until data is empty to learn whether the
  // body was complete.
  if (data.empty() && m_request->isFinished() && m_request->result() != CURLE_OK) {
    const kx_http_status failed = failure(*m_request);
    // The status is returned on every further call, but the message is logged once per request.
    if (!m_readFailureReported) {
      const std::string reason = failed.getText();
      addMessage(kTransferFailed, reason.c_str());
      m_readFailureReported = true;
    }
    return failed;
  }
  return kx_http_status();
}

// May be called with nothing open, as the destructor does. It also forgets the stored status, so a
// readData after it returns no data and OK.
kx_http_status kx_http_helper::close() {
  m_request.reset();
  m_requestStatus = kx_http_status();
  m_readFailureReported = false;
  return kx_http_status();
}

}  // namespace tessolin
