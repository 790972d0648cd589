/*
 * Moves text lines and byte runs over one TCP connection and holds them to a time limit. Each send
 * or receive opens an OperationDeadline, then loops over sendSomeBounded or receiveSomeBounded,
 * which make platform calls bounded by currentDeadline and pass the outcome to noteMoved. The
 * outermost deadline sets the time and those nested in it share it. A hard failure marks the
 * connection as cut but keeps its handle, so later transfers fail with the stored error until the
 * handle is closed, released or replaced.
 */
#include "tessolin/cluster/kx_socket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/socket.h"
#include "platform/socket_timeout.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/nodelist.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/cluster/socket_messages.h"

namespace tessolin {
namespace {

using namespace socket_messages;

std::atomic<bool> g_started{false};

// How much of a line one look at the connection takes.
constexpr int kLineRunBytes = 4096;

}  // namespace

void kx_socket::initialiseSockets() { g_started.store(true); }

bool kx_socket::socketsStarted() { return g_started.load(); }

void kx_socket::shutdownSockets(int /*job*/) { g_started.store(false); }

kx_socket::~kx_socket() { closeSocket(); }

void kx_socket::setUp(int job, int ipcLogging, std::uint16_t spare1, std::uint16_t spare2,
                      std::uint16_t masterPort) {
  // Closing comes before the fields change, so a failed close is still reported under the old job.
  // The wait limit and keep-waiting check are not reset here and carry over to the next
  // connection.
  closeSocket();
  m_serviceWord = 0;
  m_job = job;
  m_ipcLogging = ipcLogging;
  m_spare1 = spare1;
  m_spare2 = spare2;
  m_masterPort = masterPort;
}

// Takes ownership: the handle held before is closed, and the new one is closed by closeSocket or
// the destructor unless releaseHandle gives it away. With kNoHandle the socket is left idle.
void kx_socket::adoptHandle(int handle) {
  closeSocket();
  initialiseSockets();
  m_handle = handle;
  m_connected = handle != kNoHandle ? 1 : 0;
  m_gaveUpWaiting = false;
  applyWaitLimit();
}

void kx_socket::setWaitLimit(int seconds, std::function<bool()> keepWaiting) {
  m_waitSeconds = std::max(seconds, 0);
  m_keepWaiting = std::move(keepWaiting);
  applyWaitLimit();
}

// Puts the limit on the handle itself, so it runs again for every new handle as well as when the
// limit changes. A failure is reported, but the connection stays in use.
void kx_socket::applyWaitLimit() {
  if (m_handle == kNoHandle || m_waitSeconds < 1) return;
  const int error = korvex::platform::setSocketWaitLimit(m_handle, m_waitSeconds);
  if (error != 0) errorReporter().report(kCannotCreate, m_job, __LINE__, __FILE__, error);
}

// Becomes the owner only when no deadline is running and a limit is set. With a limit of 30
// seconds, a command that takes 12 to send leaves 18 for its reply inside sendCommandExpectAck,
// because the inner deadlines of sendString and receiveString own nothing and change nothing.
kx_socket::OperationDeadline::OperationDeadline(kx_socket& socket)
    : m_socket(socket), m_owner(!socket.m_deadline && socket.m_waitSeconds >= 1) {
  if (!m_owner) return;
  m_socket.m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(socket.m_waitSeconds);
  m_socket.m_silentUntil = m_socket.m_deadline;
}

// One chunk of 8192 bytes adds 8192 / 1048576 of a second, about 7.8 milliseconds. The silence
// bound is left alone, so credit already earned does not lengthen the wait for a peer that has
// stopped.
void kx_socket::creditBlockBytes(std::int64_t bytes) {
  if (!m_deadline || bytes <= 0) return;
  *m_deadline += std::chrono::nanoseconds(bytes * 1'000'000'000 / kBlockBytesPerSecond);
}

kx_socket::OperationDeadline::~OperationDeadline() {
  // An inner deadline must leave the times in place, or the rest of the outer operation would run
  // without a bound.
  if (!m_owner) return;
  m_socket.m_deadline.reset();
  m_socket.m_silentUntil.reset();
}

// With a limit of 30 seconds, a block that has moved 70 MiB by second 40 has its deadline at
// second 100, yet the wait ends at second 70 if nothing more comes.
korvex::platform::SocketDeadline kx_socket::currentDeadline() const {
  if (!m_deadline) return korvex::platform::kNoSocketDeadline;
  return m_silentUntil ? std::min(*m_deadline, *m_silentUntil) : *m_deadline;
}

void kx_socket::noteMoved(std::int64_t bytes, int error) {
  if (bytes > 0) {
    if (m_deadline) {
      m_silentUntil = std::chrono::steady_clock::now() + std::chrono::seconds(m_waitSeconds);
    }
    return;
  }
  // Given up (the limit passed) or broken: the exchange is cut somewhere in
  // a line or block, and nothing later on this connection can be read in
  // step with the protocol. (A peer that only closed its side may still
  // be told why its block failed.)
  if (bytes < 0) {
    // The handle is kept, so closeSocket still has it to close. A handle together with m_connected
    // 0 is the state in which the bounded send and receive refuse to start.
    m_connected = 0;
    m_brokenError = error;
    m_gaveUpWaiting = korvex::platform::isWaitLimitError(error);
  }
}

std::int64_t kx_socket::sendSomeBounded(const void* data, std::size_t size, int& error) {
  if (m_handle != kNoHandle && m_connected == 0) {
    error = m_brokenError;
    return -1;
  }
  // Does nothing inside sendString or sendBytes, which already hold a deadline; it gives a call
  // made without one its own limit.
  const OperationDeadline deadline(*this);
  // Goes round again only when endsOperation granted another period, and currentDeadline is read
  // afresh each time. A short send is returned as it is; the callers loop for the rest.
  for (;;) {
    const std::int64_t sent =
        korvex::platform::sendSomeBefore(m_handle, data, size, currentDeadline(), error);
    if (sent >= 0 || endsOperation(error)) {
      noteMoved(sent, error);
      return sent;
    }
  }
}

std::int64_t kx_socket::receiveSomeBounded(void* buffer, std::size_t size, bool peek,
                                           int& error) {
  if (m_handle != kNoHandle && m_connected == 0) {
    error = m_brokenError;
    return -1;
  }
  const OperationDeadline deadline(*this);
  for (;;) {
    const std::int64_t got = korvex::platform::receiveSomeBefore(m_handle, buffer, size, peek,
                                                                 currentDeadline(), error);
    if (got >= 0 || endsOperation(error)) {
      noteMoved(got, error);
      return got;
    }
  }
}

bool kx_socket::endsOperation(int error) {
  // The order matters: the check is asked only about a passed limit, since waiting cannot mend a
  // broken connection, and an empty function has to be ruled out before it is called.
  if (!korvex::platform::isWaitLimitError(error) || !m_keepWaiting || !m_keepWaiting()) {
    return true;
  }
  // Both bounds start again from now; with the old ones, already passed, the repeated call would
  // give up at once.
  if (m_deadline) {
    m_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(m_waitSeconds);
    m_silentUntil = m_deadline;
  }
  return false;
}

bool kx_socket::resolveHostName(const char* hostName, std::string& dottedAddress, int index,
                                bool reportErrors) {
  dottedAddress.clear();
  initialiseSockets();
  int error = 0;
  if (korvex::platform::resolveIPv4(hostName, index, dottedAddress, error)) return true;
  // A known name with too few addresses is no error of the name.
  if (error != 0 && reportErrors) {
    errorReporter().report(kUnknownHost, m_job, __LINE__, __FILE__, hostName);
  }
  return false;
}

int kx_socket::connectToNode(bool reportErrors, const CLUSTER_NODE& node) {
  initialiseSockets();
  closeSocket();
  std::string address = node.address;
  // The name is resolved once, before the attempts, and a failure here ends the call without
  // trying to connect.
  if (address.empty() && !resolveHostName(node.hostName, address, 0, reportErrors)) {
    if (reportErrors) {
      errorReporter().report(kConnectFailed, m_job, __LINE__, __FILE__, errno, node.hostName);
    }
    return 0;
  }
  // With a wait limit, a node that never answers the connection costs the
  // limit once, for all the attempts together.
  const auto start = std::chrono::steady_clock::now();
  for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
    m_serviceWord = 0;
    int error = 0;
    bool createFailed = false;
    // -1 stays in place when no limit is set. With a limit of 30 seconds, attempts that used 12
    // leave 18000 milliseconds for the next; an overdue remainder is raised to 0 so that it cannot
    // turn into -1.
    int waitMilliseconds = -1;
    if (m_waitSeconds >= 1) {
      const auto left = std::chrono::seconds(m_waitSeconds) - (std::chrono::steady_clock::now() - start);
      waitMilliseconds = static_cast<int>(
          std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count()));
    }
    const int fd =
        korvex::platform::connectTcp(address, node.port, error, createFailed, waitMilliseconds);
    if (fd >= 0) {
      m_handle = fd;
      m_connected = 1;
      m_gaveUpWaiting = false;
      applyWaitLimit();
      if (m_ipcLogging != 0) {
        errorReporter().report(kConnectOpened, m_job, __LINE__, __FILE__, fd);
        errorReporter().report(kConnectedAddress, m_job, __LINE__, __FILE__, fd, address);
        errorReporter().report(kConnectedPort, m_job, __LINE__, __FILE__, fd, int{node.port});
      }
      return 1;
    }
    // Only the last attempt's failure is reported, so ten refused attempts give one message
    // instead of ten.
    if (attempt < kConnectAttempts || !reportErrors) continue;
    if (createFailed) {
      errorReporter().report(kCannotCreate, m_job, __LINE__, __FILE__, error);
    } else {
      errorReporter().report(kConnectFailed, m_job, __LINE__, __FILE__, error, address);
    }
  }
  return 0;
}

void kx_socket::close(int line, const char* file) {
  if (m_handle == kNoHandle) return;
  if (m_ipcLogging != 0) errorReporter().report(kClosing, m_job, line, file, m_handle);
  closeSocket();
}

// Ownership passes to the caller: with the handle forgotten, neither the destructor nor a later
// setUp closes the connection under its new owner.
int kx_socket::releaseHandle() {
  const int handle = m_handle;
  m_handle = kNoHandle;
  m_connected = 0;
  return handle;
}

void kx_socket::closeSocket() {
  if (m_handle == kNoHandle) return;
  const int handle = m_handle;
  // The handle is forgotten before the close, so even a failed close is not repeated on a number
  // the system may have given to something else. m_gaveUpWaiting is left as it was and can still
  // be asked afterwards.
  m_handle = kNoHandle;
  m_connected = 0;
  const int error = korvex::platform::closeSocketDescriptor(handle);
  if (error != 0) errorReporter().report(kCloseFailed, m_job, __LINE__, __FILE__, error);
}

void kx_socket::logText(int number, const std::string& text, int line, const char* file) const {
  if (m_ipcLogging < 2) return;
  errorReporter().reportUnchecked(number, m_job, line, file, m_handle, text);
}

void kx_socket::logDebug(const std::string& text, int line, const char* file) const {
  if (m_ipcLogging < 2) return;
  errorReporter().report(kDebugLine, m_job, line, file, text);
}

// A run of 25 bytes shows its first 20 and "..."; five bytes with a NUL after the second show two
// characters. The ellipsis can be forced, as receiveBytes does.
std::string kx_socket::preview(const void* data, std::int64_t count, bool alwaysEllipsis) const {
  const auto* bytes = static_cast<const char*>(data);
  std::string text(bytes, bytes + std::min<std::int64_t>(count, kLogPreviewBytes));
  // The log line is text: a NUL inside the data ends what it shows.
  text.resize(std::strlen(text.c_str()));
  if (alwaysEllipsis || count > kLogPreviewBytes) text += "...";
  return text;
}

int kx_socket::sendString(const char* text, int line, const char* file) {
  initialiseSockets();
  const OperationDeadline deadline(*this);
  // The NUL counts as part of the line because it is the reader's only sign of the end: "OK" goes
  // out as 3 bytes.
  const std::size_t count = std::strlen(text) + 1;
  logText(kAboutToWrite, text, line, file);
  std::size_t written = 0;
  while (written < count) {
    int error = 0;
    const std::int64_t sent = sendSomeBounded(text + written, count - written, error);
    if (sent < 0) {
      errorReporter().report(kWriteFailed, m_job, line, file, error, static_cast<int>(count), -1);
      return 0;
    }
    written += static_cast<std::size_t>(sent);
  }
  logText(kJustWritten, text, line, file);
  return 1;
}

// Reads in two steps: a peek copies what has arrived without consuming it, then a real receive
// takes the bytes up to the NUL. bufferSize must be at least 1, since the refusal writes a NUL
// into the last byte.
int kx_socket::receiveString(char* buffer, int bufferSize, int line, const char* file) {
  initialiseSockets();
  const OperationDeadline deadline(*this);
  if (m_ipcLogging >= 2) errorReporter().report(kAboutToReadLine, m_job, line, file, m_handle);
  int count = 0;
  for (;;) {
    // A line and its NUL must stay below the buffer's size: a line that
    // fills it is refused, so no caller reads past the buffer.
    const int room = bufferSize - 1 - count;
    // With 1024 bytes, 1023 may be read, NUL included. If none of them is the NUL, room is 0 and
    // the line is refused; the connection is not marked as cut by this.
    if (room <= 0) {
      errorReporter().report(kReadFailed, m_job, line, file, 0, m_handle, 1);
      buffer[bufferSize - 1] = '\0';
      return 0;
    }
    // Look at what has arrived, then take it up to the line's end only.
    int error = 0;
    const std::int64_t seen = receiveSomeBounded(
        buffer + count, static_cast<std::size_t>(std::min(room, kLineRunBytes)), true, error);
    if (seen <= 0) {
      // 0: the peer has closed, nothing more will come.
      errorReporter().report(kReadFailed, m_job, line, file, error, m_handle, seen < 0 ? -1 : 0);
      buffer[count] = '\0';
      return 0;
    }
    // If "OK", a NUL and "NEXT" have arrived, the NUL is at offset 2, so take is 3 and the four
    // bytes of "NEXT" stay in the connection for the next reader. Without a NUL the whole run is
    // taken and the loop looks again.
    const auto* end = static_cast<const char*>(
        std::memchr(buffer + count, '\0', static_cast<std::size_t>(seen)));
    const std::int64_t take = end != nullptr ? end - (buffer + count) + 1 : seen;
    std::int64_t taken = 0;
    // A receive may return less than was asked, so this repeats until the peeked bytes are
    // consumed. They land on their own copies, and stopping short would make the next peek see
    // them twice.
    while (taken < take) {
      const std::int64_t got = receiveSomeBounded(buffer + count + taken,
                                                  static_cast<std::size_t>(take - taken), false,
                                                  error);
      if (got <= 0) {
        errorReporter().report(kReadFailed, m_job, line, file, error, m_handle, got < 0 ? -1 : 0);
        buffer[count + taken] = '\0';
        return 0;
      }
      taken += got;
    }
    count += static_cast<int>(take);
    if (end != nullptr) break;
  }
  logText(kJustRead, buffer, line, file);
  // The count includes the NUL, so an empty line gives 1 and stays distinct from the 0 of a
  // failure.
  return count;
}

bool kx_socket::sendCommandExpectAck(const char* command, int line, const char* file) {
  // Held around both calls, so a slow send shortens the time left for the reply.
  const OperationDeadline exchange(*this);
  if (sendString(command, line, file) == 0) return false;
  char reply[kReplyBufferSize];
  return receiveString(reply, sizeof reply, line, file) > 0 && isAcknowledged(reply);
}

int kx_socket::sendBytes(const void* data, std::int64_t count, int line, const char* file) {
  initialiseSockets();
  const OperationDeadline deadline(*this);
  // An empty run succeeds without touching the connection, even one that is already cut.
  if (count <= 0) return 1;
  // The preview is built only when it will be logged, and once, so the lines before and after the
  // send show the same text.
  const std::string shown = m_ipcLogging >= 2 ? preview(data, count, false) : std::string();
  logText(kAboutToWrite, shown, line, file);
  const auto* bytes = static_cast<const char*>(data);
  std::int64_t written = 0;
  std::int64_t lastSent = 0;
  int error = 0;
  while (written < count) {
    lastSent = sendSomeBounded(bytes + written, static_cast<std::size_t>(count - written), error);
    if (lastSent < 0) break;
    written += lastSent;
  }
  if (m_ipcLogging >= 2) {
    char summary[64];
    std::snprintf(summary, sizeof summary, "iret = %d, bytesWritten = %d",
                  static_cast<int>(lastSent), static_cast<int>(written));
    logDebug(summary, line, file);
  }
  if (written == count) {
    logText(kJustWritten, shown, line, file);
    return 1;
  }
  // The message carries the bytes that did go out, or -1 when there were none; the caller just
  // gets 0 and cannot resume from the middle.
  errorReporter().report(kWriteFailed, m_job, line, file, error, static_cast<int>(count),
                         written > 0 ? static_cast<int>(written) : -1);
  return 0;
}

std::int64_t kx_socket::receiveBytes(void* buffer, std::int64_t count, int line,
                                     const char* file) {
  initialiseSockets();
  const OperationDeadline deadline(*this);
  if (m_ipcLogging >= 2) {
    errorReporter().report(kAboutToReadBytes, m_job, line, file, m_handle,
                           static_cast<int>(count));
  }
  auto* bytes = static_cast<char*>(buffer);
  std::int64_t received = 0;
  while (received < count) {
    int error = 0;
    const std::int64_t got = receiveSomeBounded(
        bytes + received, static_cast<std::size_t>(count - received), false, error);
    // A peer that closes early is a failure too: bytes already in the buffer are not reported to
    // the caller as a shorter run. A count of 0 skips the loop and also returns 0, so the result
    // alone does not tell an empty run from a failed one.
    if (got <= 0) {
      errorReporter().report(kReadFailed, m_job, line, file, error, m_handle,
                             static_cast<int>(got));
      return 0;
    }
    received += got;
  }
  logText(kJustRead, preview(buffer, count, true), line, file);
  return count;
}

}  // namespace tessolin
