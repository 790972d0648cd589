// One transfer of the HTTP client on libcurl's multi interface: the easy and
// multi handles, libcurl's error text, the parsed status line and raw headers
// of the response, and the body bytes received and not yet taken. The owner
// sets the easy handle's options, calls begin, and then drives the transfer
// with step until it has what it needs; nothing here blocks for longer than
// one step's wait.
//
// libcurl is loaded (platform/curl_library.h) and initialised for the
// process on demand: the first existing request calls curl_global_init and
// the destruction of the last one calls curl_global_cleanup, under one
// process-wide count and mutex. Without the library a request is not valid
// and errorText says why.
//
// One request is used by one thread at a time.
#pragma once

#include <curl/curl.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/curl_library.h"

namespace tessolin {

class kx_http_request {
 public:
  kx_http_request();
  ~kx_http_request();
  kx_http_request(const kx_http_request&) = delete;
  kx_http_request& operator=(const kx_http_request&) = delete;

  // False when libcurl could not be loaded or could not make an easy handle.
  bool isValid() const { return m_easy != nullptr; }
  CURL* easyHandle() const { return m_easy; }
  // libcurl's entry points; only for a valid request.
  const korvex::platform::CurlLibrary& library() const { return *m_curl; }

  // Whether libcurl has been told to follow redirects: a 3xx response that
  // names a Location is then not the final one.
  void setFollowsRedirects(bool follows) { m_followsRedirects = follows; }
  // Stops the transfer at a redirect from an https: URL to an http: or ftp:
  // one, which then stands as the final response.
  void setRefusesHttpsToHttp(bool refuses) { m_refusesHttpsToHttp = refuses; }

  // Adds the easy handle, with its options set, to a new multi handle. False
  // with errorText when libcurl refuses.
  bool begin();
  // Runs the transfer and, while it goes on, waits at most waitMs for
  // network activity.
  void step(int waitMs);

  bool isFinished() const { return m_finished; }
  // CURLE_OK unless the transfer failed.
  CURLcode result() const { return m_result; }
  // libcurl's description of the failure.
  std::string errorText() const;
  // True once the final response's headers are complete, the body has
  // begun, or the transfer has ended.
  bool hasResponse() const { return m_headersDone || m_finished; }
  // True once the final response's headers have all arrived.
  bool hasHeaders() const { return m_headersDone; }
  // HTTP status of the final response; 0 for other schemes or before it.
  int statusCode() const { return m_statusCode; }
  const std::string& reasonPhrase() const { return m_reason; }
  // The final response's status line and header lines, each ending CR LF,
  // and the blank line that ends them.
  const std::string& rawHeaders() const { return m_rawHeaders; }
  bool isRedirectRefused() const { return m_redirectRefused; }

  std::size_t pendingSize() const { return m_pending.size(); }
  // Moves up to max body bytes (every byte, NUL included) to the end of out.
  std::size_t takeBody(std::string& out, std::size_t max);

 private:
  static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t headerCallback(char* data, std::size_t size, std::size_t count, void* self);
  // False to stop the transfer.
  bool onHeaderLine(std::string_view line);

  const korvex::platform::CurlLibrary* m_curl = nullptr;
  CURL* m_easy = nullptr;
  CURLM* m_multi = nullptr;
  bool m_added = false;
  bool m_finished = false;
  CURLcode m_result = CURLE_OK;
  std::string m_multiError;
  std::array<char, CURL_ERROR_SIZE> m_errorBuffer{};

  bool m_followsRedirects = false;
  bool m_refusesHttpsToHttp = false;
  bool m_headersDone = false;
  bool m_redirectRefused = false;
  bool m_hasLocation = false;
  int m_statusCode = 0;
  std::string m_reason;
  std::string m_rawHeaders;
  std::string m_pending;
  std::size_t m_pendingStart = 0;
};

}  // namespace tessolin
