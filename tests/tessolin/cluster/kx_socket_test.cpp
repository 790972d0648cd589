/*
 * Exercises kx_socket over real connections: lines that end in a NUL, runs of bytes, and blocks
 * sent in chunks that the receiver answers one by one. The exchanges run in a sandbox's child
 * process, whose exit code, error log and IPC log the parent then checks. A ConnectedPair gives
 * both ends at once, and a LoopbackPeer a listener to connect to. Where one side waits for the
 * other's answer, the peer has a thread of its own, which must be joined before the sockets and
 * buffers it uses go out of scope.
 */
#include "tessolin/cluster/kx_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_data.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/nodelist.h"
#include "tessolin/cluster/socket_peers.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/text_occurrences.h"

namespace tessolin {
namespace {

using test::ConnectedPair;
using test::occurrences;
using test::readLine;

// Runs a test's body in a child of one sandbox. An ASSERT in the body leaves only that body; run()
// turns a bad exit code into a failure of the test and shows the child's output.
class KxSocketTest : public ::testing::Test {
 protected:
  void run(const std::function<void()>& body) {
    const auto outcome = m_sandbox.run(body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  }
  std::string ipcLog() const { return m_sandbox.log("IPC.log"); }
  korvex::test::EngineSandbox m_sandbox;
};

TEST_F(KxSocketTest, LinesTravelWithTheirNulAndTheReaderStopsThere) {
  run([] {
    ConnectedPair pair;
    ASSERT_EQ(pair.a.sendString("first", __LINE__, __FILE__), 1);
    ASSERT_EQ(pair.a.sendString("", __LINE__, __FILE__), 1);
    ASSERT_EQ(pair.a.sendString("third", __LINE__, __FILE__), 1);
    char buffer[64];
    // The count includes the NUL: 5 + 1 = 6. An empty line therefore gives 1, which keeps it apart
    // from 0, the result of a failed read.
    EXPECT_EQ(pair.b.receiveString(buffer, sizeof buffer, __LINE__, __FILE__), 6);
    EXPECT_STREQ(buffer, "first");
    EXPECT_EQ(pair.b.receiveString(buffer, sizeof buffer, __LINE__, __FILE__), 1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(readLine(pair.b), "third");
  });
}

TEST_F(KxSocketTest, ALineMustLeaveRoomForItsNul) {
  run([] {
    ConnectedPair pair;
    // With a buffer of 1024 bytes, 1022 characters and their NUL (1023 bytes) pass, while 1023
    // characters and the NUL (1024 bytes) are refused, although they would just fit.
    const std::string fits(1022, 'x');
    const std::string tooLong(1023, 'y');
    std::thread sender([&] {
      pair.a.sendString(fits.c_str(), __LINE__, __FILE__);
      pair.a.sendString(tooLong.c_str(), __LINE__, __FILE__);
    });
    char buffer[1024];
    EXPECT_EQ(pair.b.receiveString(buffer, sizeof buffer, __LINE__, __FILE__), 1023);
    EXPECT_EQ(std::string(buffer), fits);
    // Filled with 'z' first, so that a NUL in the last byte must come from the failed call: even
    // then the buffer ends as a string.
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_EQ(pair.b.receiveString(buffer, sizeof buffer, __LINE__, __FILE__), 0);
    EXPECT_EQ(buffer[sizeof buffer - 1], '\0');
    sender.join();
  });
  EXPECT_EQ(m_sandbox.timesLogged(198), 1);
}

TEST_F(KxSocketTest, OnlyTheFirst32CharactersOfAReplyAcknowledge) {
  std::string changed = kAcknowledgement;
  // Changes the 32nd character, the last one that counts. A reply cut to 31 characters fails too,
  // while anything after the 32nd is ignored.
  changed[31] ^= 1;
  const struct {
    std::string reply;
    bool acknowledged;
  } kCases[] = {
      {kAcknowledgement, true},
      {std::string(kAcknowledgement) + " 12 34", true},
      {changed + " 12 34", false},
      {std::string(kAcknowledgement, 31), false},
      {"Error", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reply);
    run([&] {
      ConnectedPair pair;
      std::thread peer([&] {
        EXPECT_EQ(readLine(pair.b), "GETSIZEOFRESULTS");
        pair.b.sendString(c.reply.c_str(), __LINE__, __FILE__);
      });
      EXPECT_EQ(pair.a.sendCommandExpectAck("GETSIZEOFRESULTS", __LINE__, __FILE__),
                c.acknowledged);
      peer.join();
    });
  }
}

// A line is taken in runs, up to its NUL and never past it: what follows
// stays on the connection for whoever reads next (a process the
// connection is handed to, or a block read).
TEST_F(KxSocketTest, ALineIsTakenUpToItsNulAndNoFurther) {
  run([] {
    ConnectedPair pair;
    const std::string line(5000, 'l');
    ASSERT_EQ(pair.a.sendString(line.c_str(), __LINE__, __FILE__), 1);
    ASSERT_EQ(pair.a.sendBytes("after", 5, __LINE__, __FILE__), 1);
    std::vector<char> buffer(8192);
    EXPECT_EQ(pair.b.receiveString(buffer.data(), static_cast<int>(buffer.size()), __LINE__,
                                   __FILE__),
              5001);
    EXPECT_EQ(std::string(buffer.data()), line);
    // A second socket on the same connection sees only what the first left in the system. Had
    // pair.b read past the NUL into memory of its own, "after" would be missing here. dup gives
    // next a separate descriptor, so that each socket can close its own.
    kx_socket next;
    next.setUp(7, 0, 0, 0, 0);
    next.adoptHandle(::dup(pair.b.handle()));
    char rest[6] = {};
    EXPECT_EQ(next.receiveBytes(rest, 5, __LINE__, __FILE__), 5);
    EXPECT_STREQ(rest, "after");
  });
}

// A peer that sends nothing ends the wait after the limit, with the read
// failure's message, unless the keep-waiting check asks for another period.
TEST_F(KxSocketTest, ASilentPeerEndsTheWaitAfterTheLimit) {
  run([] {
    ConnectedPair pair;
    int asked = 0;
    // The check is asked when a period runs out: the first time 1 < 2 grants another second, the
    // second time 2 < 2 ends the wait. When receiveBytes starts below, asked is already 2, so its
    // first question (3 < 2) ends it.
    pair.a.setWaitLimit(1, [&asked] { return ++asked < 2; });
    char buffer[32];
    EXPECT_EQ(pair.a.receiveString(buffer, sizeof buffer, __LINE__, __FILE__), 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(pair.a.receiveBytes(buffer, 4, __LINE__, __FILE__), 0);
  });
  EXPECT_EQ(m_sandbox.timesLogged(198), 2);
}

// A peer that trickles a byte at a time, never long silent, is cut off
// once the wait limit has passed for the line, byte run or block as a
// whole, however much of it has come.
TEST_F(KxSocketTest, ATricklingPeerIsCutOffAtTheLimitAsAWhole) {
  using Clock = std::chrono::steady_clock;
  const struct {
    const char* name;
    std::function<bool(kx_socket&)> read;
  } kCases[] = {
      {"line",
       [](kx_socket& socket) {
         char buffer[256];
         const int count = socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__);
         // A whole line counts its NUL; what came of a cut one does not.
         return count > 0 && static_cast<std::size_t>(count) == std::strlen(buffer) + 1;
       }},
      {"byte run",
       [](kx_socket& socket) {
         char buffer[100];
         return socket.receiveBytes(buffer, sizeof buffer, __LINE__, __FILE__) != 0;
       }},
      {"block",
       [](kx_socket& socket) {
         std::string block;
         return socket.receiveGrowingBlock(block, 100, __LINE__, __FILE__);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    run([&c] {
      ConnectedPair pair;
      // One second for the whole read. At a byte every 150 ms about seven arrive in that time, far
      // fewer than the 100 that the byte run and the block want, and the line's NUL never comes.
      pair.b.setWaitLimit(1);
      std::atomic<bool> stop{false};
      // Far more bytes than any of the reads takes in its time.
      std::thread trickle([&] {
        for (int i = 0; i < 40 && !stop; ++i) {
          if (pair.a.sendBytes("x", 1, __LINE__, __FILE__) == 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
      });
      const Clock::time_point start = Clock::now();
      EXPECT_FALSE(c.read(pair.b));
      const auto took = Clock::now() - start;
      // Set before the join, which would otherwise wait for all 40 bytes, about 6 seconds.
      stop = true;
      trickle.join();
      // The lower bound catches a read that gives up early, the upper one a limit that starts
      // again with each byte.
      EXPECT_GE(took, std::chrono::milliseconds(900));
      EXPECT_LT(took, std::chrono::milliseconds(2500));
    });
  }
}

// A node that never answers the connection (its listener's queue full, so
// that the system drops the attempts) fails the connect within the wait
// limit, all ten attempts together, not after the system's own minutes.
TEST_F(KxSocketTest, ANodeThatNeverAnswersTheConnectionFailsWithinTheLimit) {
  run([] {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the zeroed address lets the system choose a free port; getsockname below finds out
    // which.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // Connections nobody accepts fill the queue.
    std::vector<int> waiting;
    for (int i = 0; i < 4; ++i) {
      // Non-blocking, so that connect returns at once even when the full queue leaves the attempt
      // unanswered. The descriptors stay open to keep the queue full.
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      waiting.push_back(fd);
    }
    // Gives the handshakes time to fill the queue before the socket under test tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    CLUSTER_NODE node;
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    node.port = ntohs(address.sin_port);
    kx_socket socket;
    socket.setUp(7, 0, 0, 0, 0);
    socket.setWaitLimit(1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.connectToNode(false, node), 0);
    // The limit and a generous margin; the system's own wait is minutes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    for (const int fd : waiting) ::close(fd);
    ::close(listener);
  });
}

// A block announced large takes memory only as its chunks arrive.
TEST_F(KxSocketTest, AGrowingBlockHoldsWhatArrived) {
  run([] {
    ConnectedPair pair;
    // Ends the second read below, for which nothing is ever sent.
    pair.b.setWaitLimit(1);
    const std::string bytes(10000, 'g');
    std::thread sender([&] {
      std::string errorText;
      EXPECT_EQ(pair.a.socketWriteLargeBlock(bytes.data(), 10000, errorText, __LINE__, __FILE__),
                10000);
    });
    std::string received;
    EXPECT_TRUE(pair.b.receiveGrowingBlock(received, 10000, __LINE__, __FILE__));
    sender.join();
    EXPECT_EQ(received, bytes);
    std::vector<std::uint8_t> announced;
    // 2^30 bytes are announced and none come. The read fails after the limit, and the vector has
    // grown to one chunk at most.
    EXPECT_FALSE(pair.b.receiveGrowingBlock(announced, std::int64_t{1} << 30, __LINE__, __FILE__));
    EXPECT_LE(announced.capacity(), static_cast<std::size_t>(kx_socket::kChunkSize));
  });
}

TEST_F(KxSocketTest, AClosedPeerFailsReadsAndWritesAtOnce) {
  run([] {
    ConnectedPair pair;
    pair.b.closeSocket();
    char buffer[32];
    // No wait limit is set here: the reads end because the closed connection reports its end.
    EXPECT_EQ(pair.a.receiveString(buffer, sizeof buffer, __LINE__, __FILE__), 0);
    EXPECT_EQ(pair.a.receiveBytes(buffer, 4, __LINE__, __FILE__), 0);
    // No signal ends the process: the write fails and the test goes on.
    EXPECT_EQ(pair.a.sendString("hello", __LINE__, __FILE__), 0);
  });
  EXPECT_EQ(m_sandbox.timesLogged(198), 2);
  EXPECT_EQ(m_sandbox.timesLogged(196), 1);
}

TEST_F(KxSocketTest, BlocksTravelInChunksOf8192Bytes) {
  // Lengths around the chunk size: 8193 = 8192 + 1 needs two chunks, and 20000 = 2 * 8192 + 3616
  // needs three.
  const struct {
    int length;
    int chunks;
  } kCases[] = {{1, 1}, {8192, 1}, {8193, 2}, {20000, 3}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    // The counts below cover a whole log, so each case needs an empty one.
    korvex::test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      // The 2 matters for the counts below: TheLoggingLevelDecidesWhatTheIpcLogHolds finds chunk
      // lines at level 2 and none at level 1.
      ConnectedPair pair(7, 2);
      std::vector<char> data(static_cast<std::size_t>(c.length));
      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + 1);
      std::vector<char> received(data.size(), 0);
      std::thread receiver([&] {
        EXPECT_EQ(pair.b.receiveBlock(received.data(), c.length, __LINE__, __FILE__), c.length);
      });
      std::string errorText;
      EXPECT_EQ(pair.a.socketWriteLargeBlock(data.data(), c.length, errorText, __LINE__, __FILE__),
                c.length);
      receiver.join();
      EXPECT_EQ(received, data);
    });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string log = sandbox.log("IPC.log");
    EXPECT_EQ(occurrences(log, "Writing chunk"), c.chunks);
    EXPECT_EQ(occurrences(log, "Reading chunk"), c.chunks);
  }
}

TEST_F(KxSocketTest, EmptyBlocksAreRefusedAtOnce) {
  run([] {
    ConnectedPair pair;
    char byte = 'x';
    std::string errorText;
    // A length of 0 gives 0 on both ends without waiting for the other, which is why one thread is
    // enough.
    EXPECT_EQ(pair.a.socketWriteLargeBlock(&byte, 0, errorText, __LINE__, __FILE__), 0);
    EXPECT_EQ(pair.b.receiveBlock(&byte, 0, __LINE__, __FILE__), 0);
    // Nothing went on the wire: the next line is the first thing read.
    pair.a.sendString("next", __LINE__, __FILE__);
    EXPECT_EQ(readLine(pair.b), "next");
  });
}

// A sender's view of a receiver that fails the first chunk: status 198, its
// text, then the sender's confirmation, and no second chunk.
TEST_F(KxSocketTest, AFailedChunkEndsTheBlockOnBothSides) {
  run([] {
    ConnectedPair pair;
    // Three chunks, so that two are still unsent when the first is answered with a failure.
    std::vector<char> data(3 * kx_socket::kChunkSize, 'd');
    std::thread receiver([&] {
      std::vector<char> chunk(kx_socket::kChunkSize);
      EXPECT_EQ(pair.b.receiveBytes(chunk.data(), kx_socket::kChunkSize, __LINE__, __FILE__),
                kx_socket::kChunkSize);
      // Both answers are fields of fixed size. An array set from a shorter literal is padded with
      // zeros, so the whole field can be sent and compared.
      char status[kx_socket::kStatusFieldSize] = "198";
      char text[kx_socket::kErrorTextFieldSize] = "Socket read operation failed";
      pair.b.sendBytes(status, sizeof status, __LINE__, __FILE__);
      pair.b.sendBytes(text, sizeof text, __LINE__, __FILE__);
      char confirmation[kx_socket::kStatusFieldSize];
      EXPECT_EQ(pair.b.receiveBytes(confirmation, sizeof confirmation, __LINE__, __FILE__),
                kx_socket::kStatusFieldSize);
      EXPECT_EQ(0, std::memcmp(confirmation, status, sizeof status));
      pair.b.sendString("after", __LINE__, __FILE__);
    });
    std::string errorText;
    EXPECT_EQ(pair.a.socketWriteLargeBlock(data.data(), static_cast<std::int32_t>(data.size()),
                                           errorText, __LINE__, __FILE__),
              0);
    EXPECT_EQ(errorText, "Socket read operation failed");
    receiver.join();
    // The line after the block is the next thing on the wire: no chunk
    // followed the failed one.
    EXPECT_EQ(readLine(pair.a), "after");
  });
}

// The receiver's side: a sender that stops halfway through a chunk.
TEST_F(KxSocketTest, AReceiverThatCannotReadAChunkAnswers198) {
  run([] {
    ConnectedPair pair;
    std::vector<char> half(100, 'h');
    pair.a.sendBytes(half.data(), 100, __LINE__, __FILE__);
    // Closes one direction only: the receiver meets the end after 100 of 8192 bytes, but pair.a
    // can still read the status and text.
    korvex::platform::shutdownSending(pair.a.handle());
    std::vector<char> buffer(kx_socket::kChunkSize);
    // receiveBlock writes its answers and returns before anyone reads them, so both sides can take
    // turns on one thread.
    EXPECT_EQ(pair.b.receiveBlock(buffer.data(), kx_socket::kChunkSize, __LINE__, __FILE__), 0);
    char status[kx_socket::kStatusFieldSize];
    char text[kx_socket::kErrorTextFieldSize];
    EXPECT_EQ(pair.a.receiveBytes(status, sizeof status, __LINE__, __FILE__), sizeof status);
    EXPECT_STREQ(status, "198");
    EXPECT_EQ(pair.a.receiveBytes(text, sizeof text, __LINE__, __FILE__), sizeof text);
    EXPECT_STREQ(text, "Socket read operation failed");
  });
}

TEST_F(KxSocketTest, AFileThatCannotBeWrittenFailsTheBlockWith297OnBothSides) {
  run([] {
    ConnectedPair pair;
    std::vector<char> data(2 * kx_socket::kChunkSize, 'f');
    // Every write to this Linux device fails for lack of space, whatever room the disk has.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    std::thread receiver([&] {
      EXPECT_FALSE(pair.b.receiveBlockToFile(full, static_cast<std::int64_t>(data.size()),
                                             "/dev/full", __LINE__, __FILE__));
    });
    std::string errorText;
    EXPECT_EQ(pair.a.socketWriteLargeBlock(data.data(), static_cast<std::int32_t>(data.size()),
                                           errorText, __LINE__, __FILE__),
              0);
    receiver.join();
    // The failure happens on the receiver; its text, with the path, reaches the sender in the
    // answer to the chunk.
    EXPECT_NE(errorText.find("trying to write to file /dev/full"), std::string::npos)
        << errorText;
    ::close(full);
  });
  EXPECT_EQ(m_sandbox.timesLogged(297), 1);
}

TEST_F(KxSocketTest, AClosedPortIsTriedTenTimesThenReported) {
  std::uint16_t port = 0;
  {
    // Leaving the inner scope destroys the listener, so its port is known but nothing answers
    // there any more.
    test::LoopbackPeer closed;
    port = closed.port();
  }
  run([port] {
    CLUSTER_NODE node;
    std::snprintf(node.address, sizeof node.address, "127.0.0.1");
    node.port = port;
    kx_socket socket;
    socket.setUp(5, 0, 0, 0, 0);
    EXPECT_EQ(socket.connectToNode(true, node), 0);
    EXPECT_FALSE(socket.isConnected());
  });
  // The message comes once for the whole connect, not once for each try.
  EXPECT_EQ(m_sandbox.timesLogged(195), 1);
  EXPECT_NE(m_sandbox.errorLog().find("to connect to address: 127.0.0.1"), std::string::npos);
}

TEST_F(KxSocketTest, AnUnknownHostNameIsReported) {
  run([] {
    CLUSTER_NODE node;
    // With the address emptied, the host name is all that is left to connect by. Names under
    // .invalid are reserved and never resolve.
    node.address[0] = '\0';
    std::snprintf(node.hostName, sizeof node.hostName, "no-such-node.invalid");
    kx_socket socket;
    socket.setUp(5, 0, 0, 0, 0);
    EXPECT_EQ(socket.connectToNode(true, node), 0);
    std::string address;
    EXPECT_TRUE(socket.resolveHostName("localhost", address, 0, true));
    EXPECT_EQ(address, "127.0.0.1");
  });
  EXPECT_EQ(m_sandbox.timesLogged(315), 1);
  EXPECT_NE(m_sandbox.errorLog().find("computer 'no-such-node.invalid'"), std::string::npos);
}

// A good session, by logging level: what reaches the IPC log.
TEST_F(KxSocketTest, TheLoggingLevelDecidesWhatTheIpcLogHolds) {
  // Level 0 logs nothing of the session, level 1 its opening and closing, and level 2 the lines
  // and chunks as well.
  const struct {
    int level;
    int connects;
    int lines;
    int chunks;
  } kCases[] = {{0, 0, 0, 0}, {1, 1, 0, 0}, {2, 1, 2, 1}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.level);
    korvex::test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      test::LoopbackPeer peer;
      // The peer has to take part: the block write below waits for an answer to its chunk.
      peer.serve([](kx_socket& node) {
        EXPECT_EQ(readLine(node), "JOBNUMBER 5 0 0");
        char block[10];
        node.receiveBlock(block, sizeof block, __LINE__, __FILE__);
      });
      kx_socket socket;
      socket.setUp(5, c.level, 0, 0, 0);
      ASSERT_EQ(socket.connectToNode(true, peer.node()), 1);
      socket.sendString("JOBNUMBER 5 0 0", __LINE__, __FILE__);
      std::string errorText;
      EXPECT_EQ(socket.socketWriteLargeBlock("0123456789", 10, errorText, __LINE__, __FILE__), 10);
      peer.join();
      socket.close(__LINE__, __FILE__);
    });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::string log = sandbox.log("IPC.log");
    EXPECT_EQ(occurrences(log, "was connected to port"), c.connects) << log;
    EXPECT_EQ(occurrences(log, ") closing"), c.connects) << log;
    EXPECT_EQ(occurrences(log, "this text: JOBNUMBER 5 0 0"), c.lines) << log;
    EXPECT_EQ(occurrences(log, "Writing chunk 0, 10 bytes"), c.chunks) << log;
    EXPECT_EQ(occurrences(log, "Error"), 0) << log;
  }
}

}  // namespace
}  // namespace tessolin
