// The outcome of every operation of the HTTP client (kx_http_status), and the
// progress and abort record of a whole download (kx_http_progress).
//
// A status has a kind: 0 OK; 1 aborted by the caller; 2 an error of the
// system, the C library or libcurl (the code says which, the text describes
// it); 3 an HTTP status other than 200 (the code received and the server's
// status text); 4 an unspecified error. Only kind 0 is OK.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tessolin {

class kx_http_status {
 public:
  static constexpr int kOk = 0;
  static constexpr int kAborted = 1;
  static constexpr int kSystemError = 2;
  static constexpr int kHttpStatus = 3;
  static constexpr int kUnspecified = 4;

  kx_http_status() = default;

  static kx_http_status aborted();
  static kx_http_status systemError(int code, std::string text);
  static kx_http_status httpStatus(int status, std::string text);
  static kx_http_status unspecified();
  // A transfer given up at its deadline after the server had answered; text
  // names the server and what it was too slow at (libcurl's timeout code).
  static kx_http_status deadlineMissed(std::string text);

  bool isOK() const { return m_kind == kOk; }
  int getKind() const { return m_kind; }
  int getErrorCode() const { return m_errorCode; }
  int getHttpStatus() const { return m_httpStatus; }
  std::string getText() const { return m_text; }
  bool isDeadlineMissed() const { return m_deadlineMissed; }

 private:
  kx_http_status(int kind, int errorCode, int httpStatus, std::string text);

  int m_kind = kOk;
  int m_errorCode = 0;
  int m_httpStatus = 200;
  std::string m_text;
  bool m_deadlineMissed = false;
};

// The same record under the name the upload stream uses.
using kx_http_helper_status = kx_http_status;

// Owned by the caller of kx_http_helper::download. The caller may set the
// abort flag from another thread and read the counters while the download
// runs; the download thread writes the rest.
class kx_http_progress {
 public:
  kx_http_progress() = default;
  kx_http_progress(const kx_http_progress&) = delete;
  kx_http_progress& operator=(const kx_http_progress&) = delete;

  void requestAbort() { m_abortRequested = true; }
  bool isAbortRequested() const { return m_abortRequested; }
  bool isStarted() const { return m_started; }
  // Set when the body could not be read to its end.
  bool isFailed() const { return m_failed; }
  std::int64_t getBytesReceived() const { return m_bytesReceived; }
  std::int64_t getTotal() const { return m_total; }
  int getUpdateCount() const { return m_updateCount; }
  // Done fraction: bytes / total when the total is known, otherwise a value
  // that rises towards 1 with each update without reaching it.
  double getFraction() const { return m_fraction; }

  // Called by the download: everything cleared (the abort flag too), started set.
  void start();
  void setFailed() { m_failed = true; }
  void update(std::int64_t bytes, std::int64_t total);

 private:
  std::atomic<bool> m_abortRequested{false};
  std::atomic<bool> m_started{false};
  std::atomic<bool> m_failed{false};
  std::atomic<std::int64_t> m_bytesReceived{0};
  std::atomic<std::int64_t> m_total{0};
  std::atomic<int> m_updateCount{0};
  std::atomic<double> m_fraction{0.0};
};

}  // namespace tessolin
