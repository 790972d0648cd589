/*
 * Builds the outcome values of HTTP operations and keeps the progress figures of a download.
 * Statuses come from named factories over a private constructor. Those not made from an HTTP reply
 * carry 200 as their HTTP status, so the kind has to be looked at first.
 */
#include "kxparser/http/kx_http_status.h"

#include <curl/curl.h>

#include <cmath>
#include <utility>

namespace tessolin {

kx_http_status::kx_http_status(int kind, int errorCode, int httpStatus, std::string text)
    : m_kind(kind), m_errorCode(errorCode), m_httpStatus(httpStatus), m_text(std::move(text)) {}

kx_http_status kx_http_status::aborted() { return {kAborted, 0, 200, "Aborted by user"}; }

kx_http_status kx_http_status::systemError(int code, std::string text) {
  return {kSystemError, code, 200, std::move(text)};
}

kx_http_status kx_http_status::httpStatus(int status, std::string text) {
  return {kHttpStatus, 0, status, std::move(text)};
}

kx_http_status kx_http_status::unspecified() { return {kUnspecified, 0, 200, "Unspecified error"}; }

kx_http_status kx_http_status::deadlineMissed(std::string text) {
  // The kind stays kSystemError, and the flag sets this case apart from other libcurl timeouts.
  kx_http_status status = systemError(CURLE_OPERATION_TIMEDOUT, std::move(text));
  status.m_deadlineMissed = true;
  return status;
}

void kx_http_progress::start() {
  m_abortRequested = false;
  m_failed = false;
  m_bytesReceived = 0;
  m_total = 0;
  m_updateCount = 0;
  m_fraction = 0.0;
  m_started = true;
}

void kx_http_progress::update(std::int64_t bytes, std::int64_t total) {
  constexpr double kPi = 3.14159;
  m_bytesReceived = bytes;
  m_total = total;
  // An update with zero bytes restarts the count, and with it the estimate below.
  if (bytes == 0) m_updateCount = 0;
  const int count = ++m_updateCount;
  if (total != 0) {
    m_fraction = static_cast<double>(bytes) / static_cast<double>(total);
  } else {
    // With no total, the update count drives the estimate: the 1st update gives about 0.06, the
    // 10th about 0.5.
    m_fraction = 2.0 * std::atan(count / 10.0) / kPi;
  }
}

}  // namespace tessolin
