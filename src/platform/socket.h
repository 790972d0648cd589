// TCP stream sockets over IPv4 for the cluster's master and nodes, and the
// loopback listeners and socket pairs the node side and the tests use. Every
// descriptor made here is close-on-exec, so outside programs started by the
// engine never inherit a connection. Sends never raise SIGPIPE (a closed peer
// is an error return), and calls interrupted by a signal are retried.
//
// Failures return -1 (or false) with the errno value in the error output;
// nothing here reports or logs. Every call may be made from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex::platform {

// Creates a TCP socket and connects it to a dotted IPv4 address and port.
// The connected descriptor, or -1 with the errno value of the failing step
// in error; createFailed tells whether the socket itself could not be made.
// With waitMilliseconds >= 0 a peer that does not answer the connection
// fails it after that long (ETIMEDOUT); below 0 the system's own limit
// holds.
int connectTcp(const std::string& dottedAddress, std::uint16_t port, int& error,
               bool& createFailed, int waitMilliseconds = -1);

// The dotted IPv4 text of address number index (from 0) of host name, looked
// up through the system's resolver (hosts file, DNS); safe to call from
// several threads at once. False when the name is unknown (error holds the
// resolver's code) or has fewer addresses than index asks for (error 0).
bool resolveIPv4(const std::string& hostName, int index, std::string& dottedAddress, int& error);

// Sends up to size bytes; the count sent or -1 (errno in error).
std::int64_t sendSome(int fd, const void* data, std::size_t size, int& error);
// Receives up to size bytes; the count received, 0 at the end of the stream,
// or -1 (errno in error).
std::int64_t receiveSome(int fd, void* buffer, std::size_t size, int& error);

// Copies up to size bytes that have arrived, leaving them to be received;
// waits as receiveSome does when none have. The count, 0 at the end of the
// stream, or -1 (errno in error).
std::int64_t peekSome(int fd, void* buffer, std::size_t size, int& error);

// Ends the sending half of a connection: the peer reads the end of the
// stream, and can still send. 0 or the errno value.
int shutdownSending(int fd);

// Whether fd is an open, connected stream socket of this process (a
// number named by a command line is not trusted to be one).
bool isConnectedStreamSocket(int fd);
// The dotted IPv4 text of the peer of a connected TCP socket (an IPv4
// address mapped into IPv6 counts as IPv4); false for any other peer.
bool peerIPv4Address(int fd, std::string& dottedAddress);

// Closes a socket descriptor; 0 or the errno value.
int closeSocketDescriptor(int fd);

// Two connected stream sockets, in fds[0] and fds[1].
bool makeSocketPair(int fds[2], int& error);

// A socket listening on 127.0.0.1 at a port the system picks; the descriptor
// and the port, or -1 (errno in error).
int listenOnLoopback(std::uint16_t& port, int& error);
// Accepts one connection on a listening descriptor; the connection or -1.
int acceptConnection(int listener, int& error);

}  // namespace korvex::platform
