/*
 * Makes one HEAD request with libcurl and turns its outcome into a stage and a Windows code.
 * probeHttpServer fetches the table of curl functions, has curl's global set-up run once, builds
 * the address, configures a transfer handle and performs it. What goes wrong before the transfer
 * is reported as kRequest, the transfer's own failure as kSend.
 */
#include "platform/http_probe.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <utility>

#include "platform/curl_library.h"
#include "platform/win32_errors.h"

namespace korvex::platform {
namespace {

namespace win32 = korvex::platform::win32;

constexpr long kConnectTimeoutSeconds = 60;
constexpr long kAnswerTimeoutSeconds = 30;

// internetCode searches this in order; a curl code not listed comes out as
// ERROR_HTTP_INVALID_SERVER_RESPONSE.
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

// Must come before the first curl handle is made. call_once lets one thread do it and makes the
// others wait until it is done.
void startCurlOnce(const CurlLibrary& curl) {
  static std::once_flag started;
  std::call_once(started, [&curl] { curl.globalInit(CURL_GLOBAL_DEFAULT); });
}

// Carries the function table because the clean-up call is reached through it; the table must
// therefore outlive the handle.
struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* url) const { curl->urlCleanup(url); }
};
struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* easy) const { curl->easyCleanup(easy); }
};

// The address built part by part, so that no text of the host can add a
// path, a user or another port to it.
std::unique_ptr<CURLU, UrlDeleter> probeUrl(const CurlLibrary& curl, std::string host,
                                            std::uint16_t port, bool secure) {
  std::unique_ptr<CURLU, UrlDeleter> url(curl.url(), UrlDeleter{&curl});
  if (!url) return nullptr;
  // An IPv6 literal needs brackets in a URL: "::1" becomes "[::1]", and one already bracketed
  // stays as it is. A colon was found, so host is not empty and front() is valid.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  const std::string portText = std::to_string(port);
  if (curl.urlSet(url.get(), CURLUPART_SCHEME, secure ? "https" : "http", 0) != CURLUE_OK ||
      curl.urlSet(url.get(), CURLUPART_HOST, host.c_str(), 0) != CURLUE_OK ||
      curl.urlSet(url.get(), CURLUPART_PORT, portText.c_str(), 0) != CURLUE_OK ||
      curl.urlSet(url.get(), CURLUPART_PATH, "/", 0) != CURLUE_OK) {
    return nullptr;
  }
  return url;
}

void configure(const CurlLibrary& curl, CURL* easy, CURLU* url, const std::string& userAgent) {
  curl.easySetopt(easy, CURLOPT_CURLU, url);
  curl.easySetopt(easy, CURLOPT_NOBODY, 1L);
  curl.easySetopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
  // An empty proxy string tells curl to use none even when the environment names one.
  curl.easySetopt(easy, CURLOPT_PROXY, "");
  curl.easySetopt(easy, CURLOPT_NOPROXY, "*");
  curl.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  TransferDeadline deadline;
  deadline.connectSeconds = kConnectTimeoutSeconds;
  // 60 + 30 gives 90 seconds, so a connection that used up its own limit still leaves the answer
  // its 30.
  deadline.totalSeconds = kConnectTimeoutSeconds + kAnswerTimeoutSeconds;
  // A HEAD answer is a few hundred bytes: a server that sends less in its
  // whole answer time is not answering.
  deadline.lowSpeedBytesPerSecond = 1;
  deadline.lowSpeedSeconds = kAnswerTimeoutSeconds;
  applyTransferDeadline(curl, easy, deadline);
  // Keeps curl from using signals for its timeouts, which would disturb a program with several
  // threads.
  curl.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl.easySetopt(easy, CURLOPT_HTTPHEADER, nullptr);
}

}  // namespace

HttpProbeResult probeHttpServer(const std::string& host, std::uint16_t port, bool secure,
                                const std::string& userAgent) {
  using Stage = HttpProbeResult::Stage;
  const CurlLibrary* curl = curlLibrary();
  // Without the client library no request can be formed, as without memory.
  if (curl == nullptr) return {Stage::kRequest, static_cast<int>(win32::ERROR_NOT_ENOUGH_MEMORY)};
  startCurlOnce(*curl);
  const auto url = probeUrl(*curl, host, port, secure);
  if (!url) return {Stage::kRequest, static_cast<int>(win32::ERROR_INTERNET_INVALID_URL)};
  // Declared after url and so destroyed before it: the transfer handle refers to the address and
  // does not own it.
  const std::unique_ptr<CURL, EasyDeleter> easy(curl->easyInit(), EasyDeleter{curl});
  if (!easy) return {Stage::kRequest, static_cast<int>(win32::ERROR_NOT_ENOUGH_MEMORY)};
  configure(*curl, easy.get(), url.get(), userAgent);
  const CURLcode result = curl->easyPerform(easy.get());
  // The HTTP status is not looked at: a 404 or 500 also ends with CURLE_OK and counts as an
  // answer.
  if (result != CURLE_OK) return {Stage::kSend, internetCode(result)};
  return {};
}

}  // namespace korvex::platform
