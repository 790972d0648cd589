// kx_socket: one end of a cluster session, the TCP connection between the
// master and one node process, and the framing of what travels on it.
//
// Wire units (which one comes next is fixed by the command protocol, never
// by a type byte or a length on the wire):
//   text line      the text, then one NUL; a reader with a buffer of n bytes
//                  takes at most n - 2 characters
//   byte run       exactly the count both sides know
//   block          L >= 1 bytes in chunks of kChunkSize (the last holds the
//                  rest); after each chunk the receiver sends a status field
//                  of kStatusFieldSize bytes, the decimal text "0" when it
//                  took the chunk, else the number of the message that
//                  describes its failure (198 read, 297 file write). After a
//                  non-zero status the receiver sends an error text field of
//                  kErrorTextFieldSize bytes, the sender echoes the 16 status
//                  bytes as confirmation, and both end the block as failed.
// Fields are NUL-terminated texts padded with zero bytes.
//
// Failures are engine messages reported with the socket's job number and the
// caller's source line and file; the operation then answers failure and the
// caller decides whether the session goes on. The IPC logging level decides
// what else reaches the cluster IPC log: 1 connecting and closing, 2 also
// every line, byte run and chunk.
//
// The process-wide started flag stands in for a socket library that needs
// starting elsewhere; here sockets need no start, so the flag only records
// use, and the fatal-exit path of the error reporter clears it.
//
// Waiting: with a wait limit set, each line, byte run and block, sent or
// received, must be done within that many seconds as a whole, however
// slowly its bytes come: a peer that trickles a byte at a time is cut off
// like one that sends nothing. A block is given, on top, one second for
// each kBlockBytesPerSecond of it that has moved, so that a large file moves
// at any rate a network really has while an announced one that never comes
// fails at the limit; but no operation waits longer than the limit for its
// next byte, so a peer that stops in the middle of a large block is given
// up one limit after it stopped. An operation that fails by the limit or by
// a broken connection leaves the connection cut (isConnected
// false): every later operation on it fails at once, so nothing waits on
// a peer already given up, nor reads a reply out of step with what was
// asked. When the time passes the operation fails
// like a broken connection (message 198, or 196 for a send, with the
// system's "try again" number), unless the keep-waiting check, asked each
// time, says to wait another period (a job that is paused on purpose).
// Without a limit a call waits as long as the peer keeps the connection
// open. Lines are read in runs of bytes up to their terminator, never past
// it, so that a connection can be handed on to another process between
// lines without losing what follows.
//
// A kx_socket belongs to one thread at a time. Calling order: setUp,
// connectToNode (the master) or adoptHandle (a node given its connection),
// the sends and receives the protocol fixes, close. It may be set up again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/socket_timeout.h"

namespace tessolin {

struct CLUSTER_NODE;
class CMemoryMappedFile;

class kx_socket {
 public:
  static constexpr int kChunkSize = 8192;
  static constexpr int kStatusFieldSize = 16;
  static constexpr int kErrorTextFieldSize = 500;
  static constexpr int kReplyBufferSize = 1024;
  static constexpr int kConnectAttempts = 10;
  static constexpr int kLogPreviewBytes = 20;
  static constexpr int kNoHandle = -1;
  // The slowest rate a block is given time for beyond the wait limit.
  static constexpr std::int64_t kBlockBytesPerSecond = 1 << 20;
  // The longest name a received file may have, after expansion.
  static constexpr std::size_t kMaxReceivedName = 256;

  // Marks the process as a user of sockets.
  static void initialiseSockets();
  static bool socketsStarted();
  // Ends the process's use of sockets when it had begun; job is the job the
  // end belongs to in any message. Safe to call at any time, from any thread.
  static void shutdownSockets(int job);

  kx_socket() = default;
  ~kx_socket();
  kx_socket(const kx_socket&) = delete;
  kx_socket& operator=(const kx_socket&) = delete;

  // Idle, not connected, service word 0, the fields as given.
  void setUp(int job, int ipcLogging, std::uint16_t spare1, std::uint16_t spare2,
             std::uint16_t masterPort);
  // Takes over a connection made elsewhere (a node process's inherited
  // socket, one end of a socket pair).
  void adoptHandle(int handle);

  // Connects to the node's address, or to its host name's first address
  // when the address is empty; ten attempts one after the other, all of
  // them within the wait limit when one is set. 1 or 0.
  int connectToNode(bool reportErrors, const CLUSTER_NODE& node);
  // The dotted text of address number index of hostName. False when there
  // is none (message 315 for an unknown name, with reportErrors).
  bool resolveHostName(const char* hostName, std::string& dottedAddress, int index,
                       bool reportErrors);

  // Bounds every later line, byte run and block, sent or received, on this
  // connection and on the next ones (seconds below 1: no bound).
  // keepWaiting may be empty.
  void setWaitLimit(int seconds, std::function<bool()> keepWaiting = {});
  int waitLimit() const { return m_waitSeconds; }

  // Gives the connection up without closing it, for an owner within the
  // process to adopt (as the engine takes over a node starter's
  // connection); the handle, kNoHandle when there was none.
  int releaseHandle();

  // Logs (level 1 and 2) and closes; nothing without a handle.
  void close(int line, const char* file);
  void closeSocket();

  // 1 when the text and its NUL were sent, 0 otherwise.
  int sendString(const char* text, int line, const char* file);
  // Reads one line into buffer. The bytes read, the NUL of the line
  // included; 0 when no whole line arrived: nothing, a line that does not
  // fit (the rest of it stays unread), or a line cut off by the wait limit
  // or a closed connection, whose bytes no caller may take for a line. The
  // buffer is always NUL-terminated (after a cut, it holds what came).
  int receiveString(char* buffer, int bufferSize, int line, const char* file);
  // Sends command as a line and reads the reply, both within one wait
  // limit; true when the reply begins with the acknowledgement.
  bool sendCommandExpectAck(const char* command, int line, const char* file);

  // A byte run: 1 when all count bytes were sent (at once for 0), else 0.
  int sendBytes(const void* data, std::int64_t count, int line, const char* file);
  // count when all bytes arrived, 0 otherwise.
  std::int64_t receiveBytes(void* buffer, std::int64_t count, int line, const char* file);

  // A block of length >= 1 bytes. The bytes sent when every chunk was
  // taken, else 0 with the receiver's error text, if it sent one, in
  // errorText. A length below 1 fails at once.
  int socketWriteLargeBlock(const void* data, std::int32_t length, std::string& errorText,
                            int line, const char* file);
  // The bytes received in chunks that were taken; 0 at once for a length
  // below 1.
  std::int32_t receiveBlock(void* buffer, std::int32_t length, int line, const char* file);
  // A block of length >= 1 bytes into out, which grows as the chunks
  // arrive: memory follows what the peer really sends, not what it
  // announced. True when all of it arrived.
  bool receiveGrowingBlock(std::string& out, std::int64_t length, int line, const char* file);
  bool receiveGrowingBlock(std::vector<std::uint8_t>& out, std::int64_t length, int line,
                           const char* file);
  bool receiveGrowingBlock(std::vector<char>& out, std::int64_t length, int line,
                           const char* file);
  // A block written to fd as it arrives; true when all of it was received
  // and written. fileName names the file in messages.
  bool receiveBlockToFile(int fd, std::int64_t length, const char* fileName, int line,
                          const char* file);

  // File transfer inside a session (sender: the master). See
  // docs/formats/cluster-exchange.md.
  bool sendFile(int job, const char* localPath, const char* nameForReceiver,
                const CLUSTER_NODE& receiver);
  // The block of bytes [start, start + length) of a mapped file; bytesSent
  // counts the bytes of the chunks sent.
  bool sendMappedFileChunks(CMemoryMappedFile& mapped, std::int64_t start, std::int64_t length,
                            std::int64_t& bytesSent, std::string& errorText);
  // Receives the file a received "SEND_FILE_START" line announces, through
  // its end line; sends no answer to the end line. The name, after a
  // %NAME% reference is expanded, must be one of acceptedNames (the files
  // the caller takes), relative and at most kMaxReceivedName characters;
  // otherwise, or when the size or time is 0 or the temporary file cannot
  // be made, the answer is "Error" and nothing is read. The file takes its
  // place only when it arrived whole, replacing the old one at once.
  // refused, when given, tells a start answered "Error" (the transfer ends
  // there: no end line follows) from a transfer that failed later.
  bool receiveFile(const char* startLine, std::span<const std::string> acceptedNames,
                   std::string& name, std::uint64_t& size, bool* refused = nullptr);

  // The level the cluster configuration sets once it is read.
  void setIpcLogging(int level) { m_ipcLogging = level; }
  int handle() const { return m_handle; }
  bool isConnected() const { return m_connected != 0; }
  // Whether the connection was cut because the peer let the wait limit
  // pass (silent, trickling or stalled), not because it broke.
  bool gaveUpWaiting() const { return m_gaveUpWaiting; }
  int job() const { return m_job; }
  int ipcLogging() const { return m_ipcLogging; }
  std::int32_t serviceWord() const { return m_serviceWord; }
  std::uint16_t spare1() const { return m_spare1; }
  std::uint16_t spare2() const { return m_spare2; }
  std::uint16_t masterPort() const { return m_masterPort; }

  // Fixes the deadline of one line, byte run or block for everything done
  // inside it; an operation inside another, such as a chunk of a block,
  // keeps the outer one's. A caller holds one around an exchange (a command
  // and its reply, a whole one-shot conversation) to give the peer one wait
  // limit for all of it, not one for each line.
  class OperationDeadline {
   public:
    explicit OperationDeadline(kx_socket& socket);
    ~OperationDeadline();
    OperationDeadline(const OperationDeadline&) = delete;
    OperationDeadline& operator=(const OperationDeadline&) = delete;

   private:
    kx_socket& m_socket;
    bool m_owner;
  };

 private:
  class ChunkSource;
  class ChunkSink;

  // The block exchange of the sending side; the final status (0 taken).
  int sendChunks(std::int64_t length, ChunkSource& source, std::int64_t& bytesSent,
                 std::string& errorText, int line, const char* file);
  // The block exchange of the receiving side; the bytes taken.
  std::int64_t receiveChunks(std::int64_t length, ChunkSink& sink, int line, const char* file);
  template <class Bytes>
  bool receiveGrowing(Bytes& out, std::int64_t length, int line, const char* file);
  // One platform send or receive (peek: leave the bytes to be received)
  // within the current operation's deadline, which the keep-waiting check
  // may push back by one wait limit at a time.
  std::int64_t sendSomeBounded(const void* data, std::size_t size, int& error);
  std::int64_t receiveSomeBounded(void* buffer, std::size_t size, bool peek, int& error);
  // The time the platform call under way gives up at: the operation's
  // deadline, or one wait limit after the last byte moved if sooner.
  korvex::platform::SocketDeadline currentDeadline() const;
  // After a platform send or receive that moved bytes (or failed with
  // error): pushes the silence bound back, or cuts the connection.
  void noteMoved(std::int64_t bytes, int error);
  // After a failed send or receive: true when the operation ends there;
  // false when the keep-waiting check gave it another wait limit.
  bool endsOperation(int error);
  // Moves the deadline of a block under way back by the time bytes take at
  // kBlockBytesPerSecond: a block's time grows with what has moved, never
  // with what was announced.
  void creditBlockBytes(std::int64_t bytes);
  void applyWaitLimit();
  // A status field's number; -1 when it holds none.
  static int statusOf(const char* field);
  void logText(int number, const std::string& text, int line, const char* file) const;
  void logDebug(const std::string& text, int line, const char* file) const;
  std::string preview(const void* data, std::int64_t count, bool alwaysEllipsis) const;

  std::int32_t m_serviceWord = 0;
  int m_handle = kNoHandle;
  int m_waitSeconds = 0;
  std::function<bool()> m_keepWaiting;
  // The deadline of the line, byte run or block under way; none between
  // operations and without a wait limit.
  std::optional<std::chrono::steady_clock::time_point> m_deadline;
  // One wait limit after the operation's last byte moved.
  std::optional<std::chrono::steady_clock::time_point> m_silentUntil;
  // The error that cut the connection, for operations tried after it.
  int m_brokenError = 0;
  bool m_gaveUpWaiting = false;
  std::int32_t m_ipcLogging = 0;
  std::int32_t m_job = -1;
  std::int32_t m_connected = 0;
  std::uint16_t m_spare1 = 0;
  std::uint16_t m_spare2 = 0;
  std::uint16_t m_masterPort = 0;
};

}  // namespace tessolin
