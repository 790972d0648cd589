#include "platform/http_probe.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/win32_errors.h"

namespace korvex::platform {
namespace {

namespace win32 = korvex::platform::win32;

constexpr long kConnectTimeoutSeconds = 60;
constexpr long kAnswerTimeoutSeconds = 30;

constexpr std::pair<CURLcode, std::uint32_t> kCurlCodes[] = {
    {CURLE_COULDNT_RESOLVE_HOST, win32::ERROR_INTERNET_NAME_NOT_RESOLVED},
    {CURLE_COULDNT_CONNECT, win32::ERROR_INTERNET_CANNOT_CONNECT},
    {CURLE_OPERATION_TIMEDOUT, win32::ERROR_INTERNET_TIMEOUT},
    {CURLE_SSL_CONNECT_ERROR, win32::ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_PEER_FAILED_VERIFICATION, win32::ERROR_INTERNET_SECURITY_CHANNEL_ERROR},
    {CURLE_GOT_NOTHING, win32::ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_RECV_ERROR, win32::ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_SEND_ERROR, win32::ERROR_INTERNET_CONNECTION_ABORTED},
    {CURLE_URL_MALFORMAT, win32::ERROR_INTERNET_INVALID_URL},
};

int internetCode(CURLcode code) {
  for (const auto& [from, to] : kCurlCodes)
    if (from == code) return static_cast<int>(to);
  return static_cast<int>(win32::ERROR_HTTP_INVALID_SERVER_RESPONSE);
}

void startCurlOnce() {
  static std::once_flag started;
  std::call_once(started, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct UrlDeleter {
  void operator()(CURLU* url) const { ::curl_url_cleanup(url); }
};
struct EasyDeleter {
  void operator()(CURL* easy) const { ::curl_easy_cleanup(easy); }
};

// The address built part by part, so that no text of the host can add a
// path, a user or another port to it.
std::unique_ptr<CURLU, UrlDeleter> probeUrl(std::string host, std::uint16_t port, bool secure) {
  std::unique_ptr<CURLU, UrlDeleter> url(::curl_url());
  if (!url) return nullptr;
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string portText = std::to_string(port);
  if (::curl_url_set(url.get(), CURLUPART_SCHEME, secure ? "https" : "http", 0) != CURLUE_OK ||
      ::curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      ::curl_url_set(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
      ::curl_url_set(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

void configure(CURL* easy, CURLU* url, const std::string& userAgent) {
  ::curl_easy_setopt(easy, CURLOPT_CURLU, url);
  ::curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  ::curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  ::curl_easy_setopt(easy, CURLOPT_PROXY, "");
  ::curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  ::curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  ::curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  ::curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  ::curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  ::curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  ::curl_easy_setopt(easy, CURLOPT_TIMEOUT, kConnectTimeoutSeconds + kAnswerTimeoutSeconds);
  ::curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  ::curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
}

}  // namespace

HttpProbeResult probeHttpServer(const std::string& host, std::uint16_t port, bool secure,
                                const std::string& userAgent) {
  using Stage = HttpProbeResult::Stage;
  startCurlOnce();
  const auto url = probeUrl(host, port, secure);
  if (!url) return {Stage::kRequest, static_cast<int>(win32::ERROR_INTERNET_INVALID_URL)};
  const std::unique_ptr<CURL, EasyDeleter> easy(::curl_easy_init());
  if (!easy) return {Stage::kRequest, static_cast<int>(win32::ERROR_NOT_ENOUGH_MEMORY)};
  configure(easy.get(), url.get(), userAgent);
  const CURLcode result = ::curl_easy_perform(easy.get());
  if (result != CURLE_OK) return {Stage::kSend, internetCode(result)};
  return {};
}

}  // namespace korvex::platform
