/*
 * Drives one libcurl transfer in short steps on the caller's thread. After begin has attached the
 * easy handle to a multi handle, each step lets libcurl run, and libcurl calls the static
 * callbacks from inside multiPerform. These pass header lines to onHeaderLine, which keeps the
 * state of the current response, and collect body bytes until takeBody hands them out. Failures of
 * the multi interface are kept as text beside the CURLcode, and errorText chooses between them.
 */
#include "kxparser/http/kx_http_request.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace tessolin {
namespace {

// Allocated once and never deleted, so a request destroyed during static destruction can still
// lock it.
std::mutex& curlUseMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

// Number of existing requests that found the library; read and changed only with curlUseMutex
// held.
int& curlUseCount() {
  static int count = 0;
  return count;
}

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, hence the casts for bytes
    // above 127.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view trimLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

std::string_view trimLeadingBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

}  // namespace

kx_http_request::kx_http_request() : m_curl(korvex::platform::curlLibrary()) {
  if (m_curl == nullptr) return;
  {
    // globalInit runs under the lock as well, so a second thread cannot reach easyInit before the
    // first has finished initialising.
    std::lock_guard<std::mutex> lock(curlUseMutex());
    if (curlUseCount()++ == 0) m_curl->globalInit(CURL_GLOBAL_ALL);
  }
  m_easy = m_curl->easyInit();
  if (m_easy != nullptr) {
    // libcurl keeps the addresses of this object and its buffer, so the object must stay in place
    // until the easy handle is cleaned up.
    m_curl->easySetopt(m_easy, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
    m_curl->easySetopt(m_easy, CURLOPT_WRITEFUNCTION, &kx_http_request::writeCallback);
    m_curl->easySetopt(m_easy, CURLOPT_WRITEDATA, this);
    m_curl->easySetopt(m_easy, CURLOPT_HEADERFUNCTION, &kx_http_request::headerCallback);
    m_curl->easySetopt(m_easy, CURLOPT_HEADERDATA, this);
  }
}

kx_http_request::~kx_http_request() {
  if (m_curl == nullptr) return;
  if (m_multi != nullptr) {
    // The easy handle has to be detached before the handles are cleaned up; m_added is false when
    // begin could not attach it.
    if (m_added) m_curl->multiRemoveHandle(m_multi, m_easy);
    m_curl->multiCleanup(m_multi);
  }
  if (m_easy != nullptr) m_curl->easyCleanup(m_easy);
  // Global cleanup comes after both handles are gone. The count drops even if easyInit failed,
  // because the constructor had already raised it.
  std::lock_guard<std::mutex> lock(curlUseMutex());
  if (--curlUseCount() == 0) m_curl->globalCleanup();
}

bool kx_http_request::begin() {
  if (m_easy == nullptr) {
    m_finished = true;
    m_result = CURLE_FAILED_INIT;
    return false;
  }
  // errorText would otherwise take text left by earlier use of the easy handle for this transfer's
  // error.
  m_errorBuffer[0] = '\0';
  m_multi = m_curl->multiInit();
  if (m_multi == nullptr) {
    m_finished = true;
    m_result = CURLE_FAILED_INIT;
    return false;
  }
  const CURLMcode added = m_curl->multiAddHandle(m_multi, m_easy);
  if (added != CURLM_OK) {
    // A CURLMcode does not fit m_result, so its text is kept in m_multiError and CURLE_FAILED_INIT
    // stands for the failure.
    m_multiError = m_curl->multiStrerror(added);
    m_finished = true;
    m_result = CURLE_FAILED_INIT;
    return false;
  }
  m_added = true;
  return true;
}

void kx_http_request::step(int waitMs) {
  if (m_finished || m_multi == nullptr) return;
  int running = 0;
  const CURLMcode performed = m_curl->multiPerform(m_multi, &running);
  if (performed != CURLM_OK) {
    m_multiError = m_curl->multiStrerror(performed);
    m_result = CURLE_FAILED_INIT;
    m_finished = true;
    return;
  }
  if (running == 0) {
    int left = 0;
    // The transfer's CURLcode comes with its DONE message, which belongs to libcurl, so the code
    // is copied out at once.
    while (CURLMsg* message = m_curl->multiInfoRead(m_multi, &left)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
        m_result = message->data.result;
      }
    }
    m_finished = true;
    return;
  }
  // Returns early on network activity; the data is then handled by multiPerform in the next step.
  m_curl->multiPoll(m_multi, nullptr, 0, waitMs, nullptr);
}

std::string kx_http_request::errorText() const {
  if (m_curl == nullptr) return korvex::platform::curlLibraryError();
  // The multi interface's text comes first, then libcurl's detailed message for this transfer, and
  // last the general text for the result code.
  if (!m_multiError.empty()) return m_multiError;
  if (m_errorBuffer[0] != '\0') return std::string(m_errorBuffer.data());
  return m_curl->easyStrerror(m_result);
}

std::size_t kx_http_request::takeBody(std::string& out, std::size_t max) {
  const std::size_t available = m_pending.size() - m_pendingStart;
  // Taking bytes moves an offset instead of erasing from the front. With 10 bytes pending and max
  // 4, three calls take 4, 4 and 2, and the last one empties the buffer and resets the offset.
  const std::size_t taken = std::min(available, max);
  out.append(m_pending, m_pendingStart, taken);
  m_pendingStart += taken;
  if (m_pendingStart == m_pending.size()) {
    m_pending.clear();
    m_pendingStart = 0;
  }
  return taken;
}

std::size_t kx_http_request::writeCallback(char* data, std::size_t size, std::size_t count,
                                           void* self) {
  auto* request = static_cast<kx_http_request*>(self);
  const std::size_t bytes = size * count;
  // Only the final response's body reaches here: libcurl drops the bodies of
  // the redirects it follows.
  request->m_headersDone = true;
  request->m_pending.append(data, bytes);
  return bytes;
}

std::size_t kx_http_request::headerCallback(char* data, std::size_t size, std::size_t count,
                                            void* self) {
  auto* request = static_cast<kx_http_request*>(self);
  const std::size_t bytes = size * count;
  // Returning 0 instead of the byte count makes libcurl end the transfer with a write error.
  return request->onHeaderLine(std::string_view(data, bytes)) ? bytes : 0;
}

bool kx_http_request::onHeaderLine(std::string_view line) {
  if (startsWithIgnoreCase(line, "HTTP/")) {
    // A new response: an interim one, a redirect being followed, or the last.
    m_rawHeaders.assign(line);
    m_hasLocation = false;
    m_statusCode = 0;
    m_reason.clear();
    std::string_view rest = trimLineEnd(line);
    const std::size_t blank = rest.find(' ');
    // "HTTP/1.1 404 Not Found" gives 404 and "Not Found"; "HTTP/2 200" gives 200 and an empty
    // reason. Without a blank the status stays 0.
    if (blank != std::string_view::npos) {
      rest = trimLeadingBlanks(rest.substr(blank + 1));
      int code = 0;
      std::size_t digits = 0;
      while (digits < rest.size() && digits < 3 &&
             std::isdigit(static_cast<unsigned char>(rest[digits]))) {
        code = code * 10 + (rest[digits] - '0');
        ++digits;
      }
      m_statusCode = code;
      m_reason.assign(trimLeadingBlanks(rest.substr(digits)));
    }
    return true;
  }
  if (m_statusCode == 0) return true;  // not an HTTP response line (ftp replies)
  m_rawHeaders.append(line);
  if (trimLineEnd(line).empty()) {
    // A 100, or a 302 with a Location that libcurl follows, leaves m_headersDone false because
    // another response comes after it. A 302 without a Location, or with following switched off,
    // completes the headers.
    const bool interim = m_statusCode >= 100 && m_statusCode < 200;
    const bool followed =
        m_followsRedirects && m_hasLocation && m_statusCode >= 300 && m_statusCode < 400;
    if (!interim && !followed) m_headersDone = true;
    return true;
  }
  if (m_statusCode >= 300 && m_statusCode < 400 && startsWithIgnoreCase(line, "Location:")) {
    m_hasLocation = true;
    if (m_followsRedirects && m_refusesHttpsToHttp) {
      const char* current = nullptr;
      m_curl->easyGetinfo(m_easy, CURLINFO_EFFECTIVE_URL, &current);
      const std::string_view target = trimLeadingBlanks(line.substr(9));
      // A relative target keeps the scheme of the current URL. Plain ftp is
      // as much a step down from https as plain http.
      if (current != nullptr && startsWithIgnoreCase(current, "https:") &&
          (startsWithIgnoreCase(target, "http:") || startsWithIgnoreCase(target, "ftp:"))) {
        // No blank line will arrive after this stop, so the headers are marked done here.
        // m_redirectRefused lets the owner tell the stop from a real write error.
        m_redirectRefused = true;
        m_headersDone = true;
        return false;
      }
    }
  }
  return true;
}

}  // namespace tessolin
