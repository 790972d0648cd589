/*
 * Turns the system's socket calls into functions that hand back descriptors, byte counts and error
 * codes. connectTcp takes only dotted addresses, so a caller with a host name runs resolveIPv4
 * first and can raise index to try the next address. listenOnLoopback yields a listener and the
 * port a client connects to, and acceptConnection takes connections from it. Descriptors are plain
 * ints that the caller owns and ends with closeSocketDescriptor; no state is kept between calls.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvex::platform {
namespace {

// address is already in network byte order, as inet_pton and htonl deliver it; port is in host
// order and is swapped here.
sockaddr_in ipv4Address(in_addr_t address, std::uint16_t port) {
  sockaddr_in result{};
  result.sin_family = AF_INET;
  result.sin_port = htons(port);
  result.sin_addr.s_addr = address;
  return result;
}

// Waits for a connect under way (interrupted by a signal, or begun without
// blocking) for up to milliseconds (below 0: as long as it takes); 0, or -1
// with errno set.
int awaitConnection(int fd, int milliseconds) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, milliseconds);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  // poll reports the socket as ready when the attempt ends, whether it succeeded or was refused.
  // The outcome lies in SO_ERROR and is passed on through errno, so that connectTcp reads it like
  // a failure of connect itself.
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return -1;
  errno = pending;
  return pending == 0 ? 0 : -1;
}

}  // namespace

int connectTcp(const std::string& dottedAddress, std::uint16_t port, int& error,
               bool& createFailed, int waitMilliseconds) {
  error = 0;
  createFailed = false;
  in_addr binary{};
  if (inet_pton(AF_INET, dottedAddress.c_str(), &binary) != 1) {
    error = EINVAL;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    createFailed = true;
    return -1;
  }
  const sockaddr_in address = ipv4Address(binary.s_addr, port);
  const bool bounded = waitMilliseconds >= 0;
  // Kept so that the socket can be made blocking again once connected; O_NONBLOCK serves only to
  // let poll bound the wait.
  const int flags = ::fcntl(fd, F_GETFL);
  if (bounded) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // An interrupted or unblocked connect goes on in the background; wait
  // for its outcome.
  if (result != 0 && (errno == EINTR || (bounded && errno == EINPROGRESS))) {
    result = awaitConnection(fd, waitMilliseconds);
  }
  if (result == 0 && bounded) result = ::fcntl(fd, F_SETFL, flags);
  if (result != 0) {
    // Saved before close, which may overwrite errno.
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

bool resolveIPv4(const std::string& hostName, int index, std::string& dottedAddress, int& error) {
  dottedAddress.clear();
  error = 0;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type the resolver would list an address once per type, and index would count
  // the repeats.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int result = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &list);
  if (result != 0) {
    // A resolver code (EAI_...), not an errno value.
    error = result;
    return false;
  }
  int at = 0;
  // With two addresses, index 1 takes the second; index 2 or a negative one matches nothing, so
  // the text stays empty and the result is false with error 0.
  for (const addrinfo* item = list; item != nullptr; item = item->ai_next, ++at) {
    if (at != index) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(item->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
      dottedAddress = text;
    }
    break;
  }
  ::freeaddrinfo(list);
  return !dottedAddress.empty();
}

std::int64_t sendSome(int fd, const void* data, std::size_t size, int& error) {
  ssize_t sent;
  do {
    // May take fewer than size bytes; the caller sends the rest.
    sent = ::send(fd, data, size, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  error = sent < 0 ? errno : 0;
  return sent;
}

std::int64_t receiveSome(int fd, void* buffer, std::size_t size, int& error) {
  ssize_t received;
  do {
    received = ::recv(fd, buffer, size, 0);
  } while (received < 0 && errno == EINTR);
  error = received < 0 ? errno : 0;
  return received;
}

std::int64_t peekSome(int fd, void* buffer, std::size_t size, int& error) {
  ssize_t received;
  do {
    received = ::recv(fd, buffer, size, MSG_PEEK);
  } while (received < 0 && errno == EINTR);
  error = received < 0 ? errno : 0;
  return received;
}

int shutdownSending(int fd) { return ::shutdown(fd, SHUT_WR) == 0 ? 0 : errno; }

bool isConnectedStreamSocket(int fd) {
  if (fd < 0) return false;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM) {
    return false;
  }
  // Room for a peer address of any family, since fd need not be an IPv4 socket. getpeername fails
  // on a socket without a peer, such as a listener.
  sockaddr_storage peer{};
  socklen_t peerLength = sizeof peer;
  return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
}

bool peerIPv4Address(int fd, std::string& dottedAddress) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  in_addr address{};
  if (peer.ss_family == AF_INET) {
    address = reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr;
  } else if (peer.ss_family == AF_INET6) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) return false;
    std::memcpy(&address, v6.s6_addr + 12, sizeof address);
  } else {
    return false;
  }
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &address, text, sizeof text) == nullptr) return false;
  dottedAddress = text;
  return true;
}

int closeSocketDescriptor(int fd) { return ::close(fd) == 0 ? 0 : errno; }

bool makeSocketPair(int fds[2], int& error) {
  const bool made = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
  error = made ? 0 : errno;
  return made;
}

int listenOnLoopback(std::uint16_t& port, int& error) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Port 0 asks the system for a free port; getsockname then overwrites address with the one
  // chosen.
  sockaddr_in address = ipv4Address(htonl(INADDR_LOOPBACK), 0);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  error = 0;
  return fd;
}

int acceptConnection(int listener, int& error) {
  int fd;
  do {
    // An accepted socket does not inherit close-on-exec from its listener, so the flag is given
    // here.
    fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  error = fd < 0 ? errno : 0;
  return fd;
}

}  // namespace korvex::platform
