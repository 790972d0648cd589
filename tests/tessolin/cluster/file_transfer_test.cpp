// Sending a file inside a session: the sender on the test's thread, the
// receiver (a node's command loop in miniature) on another.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/test_data.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/cluster/socket_peers.h"
#include "tessolin/engine_sandbox.h"

namespace tessolin {
namespace {

namespace fs = std::filesystem;
using test::ConnectedPair;
using test::readLine;

// The one name the receivers here accept. It is relative to the child's working directory; the
// fixture's data("F42.inp") reaches the same file from the parent.
constexpr const char* kNodeInput = "../data/F42.inp";

// What both sides made of one transfer. The receiver's thread fills in everything but sent, so the
// values are complete only after the join in transfer().
struct Transfer {
  bool sent = false;
  bool received = false;
  // The start was answered "Error": the receiver owes no other answer.
  bool refused = false;
  std::string name;
  std::uint64_t size = 0;
};

// Sends local as nameForReceiver; the receiver takes only kNodeInput. With
// a line after, the sender sends it after a failed transfer, as a master
// goes on with its next command.
Transfer transfer(const std::string& local, const std::string& nameForReceiver,
                  const char* lineAfter = nullptr) {
  Transfer result;
  ConnectedPair pair;
  // sendFile waits for answers, so both ends must run at the same time. The two threads write
  // different members of result, which needs no lock.
  std::thread receiver([&] {
    const std::string start = readLine(pair.b);
    const std::string accepted[] = {kNodeInput};
    result.received =
        pair.b.receiveFile(start.c_str(), accepted, result.name, result.size, &result.refused);
    if (result.received) pair.b.sendString(kAcknowledgement, __LINE__, __FILE__);
  });
  CLUSTER_NODE node;
  std::snprintf(node.hostName, sizeof node.hostName, "node1");
  result.sent = pair.a.sendFile(42, local.c_str(), nameForReceiver.c_str(), node);
  // After failed data the receiver still reads one more line, so this one has to go out before the
  // join.
  if (!result.sent && lineAfter != nullptr) pair.a.sendString(lineAfter, __LINE__, __FILE__);
  receiver.join();
  return result;
}

// Gives each test one sandbox with a data folder that the child reaches as ../data. Files and log
// counts carry over from one run() to the next within a test.
class FileTransferTest : public ::testing::Test {
 protected:
  FileTransferTest() { fs::create_directories(m_sandbox.root() / "data"); }
  void run(const std::function<void()>& body) {
    const auto outcome = m_sandbox.run(body);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  }
  fs::path data(const std::string& name) const { return m_sandbox.root() / "data" / name; }
  std::vector<std::string> dataFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_sandbox.root() / "data")) {
      names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted for comparison.
    std::sort(names.begin(), names.end());
    return names;
  }
  korvex::test::EngineSandbox m_sandbox;
};

// Letters a to w in turn. Since 8192 = 356 * 23 + 4, a second chunk starts at 'e' and not at 'a',
// so chunks swapped or repeated show up in a comparison.
std::string content(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 23);
  return bytes;
}

// The start line as a master writes it by hand: the name bare or quoted,
// through %TEMP% or not.
TEST_F(FileTransferTest, NamesQuotedBareOrThroughAVariableArrive) {
  const std::string bytes = content(20000);
  const char* kStartLines[] = {
      "SEND_FILE_START ../data/F42.inp 20000 1700000000",
      "SEND_FILE_START  \"../data/F42.inp\"  20000 1700000000",
      "SEND_FILE_START \"%TEMP%/F42.inp\" 20000 1700000000",
  };
  for (const char* startLine : kStartLines) {
    SCOPED_TRACE(startLine);
    // Without this, the file from the case before could satisfy the checks below.
    fs::remove(data("F42.inp"));
    run([&] {
      ::setenv("TEMP", "../data", 1);
      ConnectedPair pair;
      // The sender's part played by hand: start line, acknowledgement, data, end line. The
      // acknowledgement must be read first, or it would be taken for the answer to a chunk.
      std::thread sender([&] {
        pair.a.sendString(startLine, __LINE__, __FILE__);
        EXPECT_EQ(readLine(pair.a), kAcknowledgement);
        std::string errorText;
        EXPECT_EQ(pair.a.socketWriteLargeBlock(bytes.data(), 20000, errorText, __LINE__, __FILE__),
                  20000);
        pair.a.sendString("SEND_FILE_END", __LINE__, __FILE__);
      });
      const std::string accepted[] = {kNodeInput};
      std::string name;
      std::uint64_t size = 0;
      EXPECT_TRUE(pair.b.receiveFile(readLine(pair.b).c_str(), accepted, name, size));
      // However the line spelled it, the accepted name comes back: %TEMP%/F42.inp becomes
      // ../data/F42.inp.
      EXPECT_EQ(name, kNodeInput);
      EXPECT_EQ(size, 20000u);
      sender.join();
    });
    EXPECT_EQ(korvex::test::readFile(data("F42.inp")), bytes);
    // The file takes the time given in the start line, in seconds since 1970. from_sys turns it
    // into the file clock, whose epoch may differ.
    EXPECT_EQ(fs::last_write_time(data("F42.inp")).time_since_epoch(),
              (fs::file_time_type::clock::from_sys(
                   std::chrono::sys_seconds(std::chrono::seconds(1700000000))))
                  .time_since_epoch());
  }
  EXPECT_EQ(dataFiles(), std::vector<std::string>{"F42.inp"});
}

TEST_F(FileTransferTest, ANewFileReplacesTheOldAndLeavesNothingBeside) {
  korvex::test::writeFile(data("F42.inp"), "old content");
  korvex::test::writeFile(m_sandbox.root() / "local.inp", "new content");
  run([] {
    const Transfer result = transfer("../local.inp", kNodeInput);
    EXPECT_TRUE(result.sent);
    EXPECT_TRUE(result.received);
  });
  EXPECT_EQ(korvex::test::readFile(data("F42.inp")), "new content");
  EXPECT_EQ(dataFiles(), std::vector<std::string>{"F42.inp"});
  EXPECT_EQ(fs::status(data("F42.inp")).permissions() & fs::perms::others_all, fs::perms::none);
}

TEST_F(FileTransferTest, AnEmptyFileIsRefused) {
  korvex::test::writeFile(m_sandbox.root() / "empty.inp", "");
  run([] {
    const Transfer result = transfer("../empty.inp", kNodeInput);
    EXPECT_FALSE(result.sent);
    EXPECT_FALSE(result.received);
    EXPECT_TRUE(result.refused);
  });
  EXPECT_EQ(m_sandbox.timesLogged(211), 1);
  EXPECT_EQ(m_sandbox.timesLogged(215), 1);
  // The sender quotes the receiver's answer in its message; both sides log to the same sandbox.
  EXPECT_NE(m_sandbox.errorLog().find("Invalid response (Error)"), std::string::npos);
  EXPECT_TRUE(dataFiles().empty());
}

// The receiver names the files it takes; any other name is answered
// "Error" before any data move.
TEST_F(FileTransferTest, NamesTheReceiverDoesNotTakeAreRefused) {
  korvex::test::writeFile(m_sandbox.root() / "local.inp", "content");
  // The last name would come to ../data/F42.inp once its long folder and the ".." cancel out, and
  // is refused all the same.
  const std::string kNames[] = {
      "../data/F43.inp",
      "/tmp/F42.inp",
      "../data/../../F42.inp",
      "%KX_UNSET_VARIABLE%/F42.inp",
      "../data/" + std::string(300, 'x') + "/../F42.inp",
  };
  for (const std::string& name : kNames) {
    SCOPED_TRACE(name);
    // The sandbox is called directly so that the ASSERT below ends this test; inside run() it
    // would only leave the helper.
    const auto outcome = m_sandbox.run([&] {
      ::unsetenv("KX_UNSET_VARIABLE");
      const Transfer result = transfer("../local.inp", name);
      EXPECT_FALSE(result.sent);
      EXPECT_FALSE(result.received);
      EXPECT_TRUE(result.refused);
    });
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
  }
  EXPECT_EQ(m_sandbox.timesLogged(211), 5);
  EXPECT_TRUE(dataFiles().empty());
}

// The receiver's process may write no file beyond 10000 bytes: the second
// chunk cannot be written.
TEST_F(FileTransferTest, AChunkThatCannotBeWrittenLeavesTheOldFile) {
  korvex::test::writeFile(data("F42.inp"), "old content");
  korvex::test::writeFile(m_sandbox.root() / "local.inp", content(30000));
  run([] {
    // By default SIGXFSZ kills the process at the limit; ignored, it lets the write fail with an
    // error instead.
    std::signal(SIGXFSZ, SIG_IGN);
    // The first chunk ends at 8192 bytes and fits; the second would end at 16384. The limit binds
    // only the child.
    const rlimit limit{10000, 10000};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Transfer result = transfer("../local.inp", kNodeInput, "GETPROGRESS");
    EXPECT_FALSE(result.sent);
    EXPECT_FALSE(result.received);
    EXPECT_FALSE(result.refused);
  });
  EXPECT_EQ(m_sandbox.timesLogged(310), 1);
  EXPECT_EQ(m_sandbox.timesLogged(297), 1);
  // No end line came: the receiver's next line was the master's next command.
  EXPECT_NE(m_sandbox.errorLog().find("(GETPROGRESS) was not expected"), std::string::npos);
  // The chunks go to a file beside the target, which is why the old content survives.
  EXPECT_EQ(korvex::test::readFile(data("F42.inp")), "old content");
  EXPECT_EQ(dataFiles(), std::vector<std::string>{"F42.inp"});
}

TEST_F(FileTransferTest, ATemporaryFileThatCannotBeMadeIsRefusedBeforeTheData) {
  korvex::test::writeFile(m_sandbox.root() / "local.inp", "content");
  // A folder under the temporary file's name keeps the receiver from creating that file.
  fs::create_directories(data("F42.inp.tmp"));
  run([] {
    const Transfer result = transfer("../local.inp", kNodeInput);
    EXPECT_FALSE(result.sent);
    EXPECT_FALSE(result.received);
  });
  EXPECT_EQ(m_sandbox.timesLogged(298), 1);
  EXPECT_EQ(m_sandbox.timesLogged(215), 1);
}

}  // namespace
}  // namespace tessolin
