/*
 * Sets up the node side of a loopback cluster for tests and puts a relay in front of a node's
 * starter. The free helpers build configuration text, edit a node's mapped control file in place
 * and compare directory contents. StarterProxy runs one accepting thread plus one relay thread per
 * connection, which starts a second thread for the opposite direction. Those threads update the
 * open descriptors and the first-session and first-stall marks under m_mutex. The stall size is
 * read without that lock, so it must be set before connections arrive.
 */
#include "e2e/loopback_cluster.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "makedb/makedb.h"
#include "platform/socket.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/cluster/node_commands.h"

#include "support/control_file_writer.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::test {

namespace {

// The mapped control file of tree, open for writing.
struct TreeControlFile {
  explicit TreeControlFile(const EngineTree& tree) : options(makeDataOptions(tree.data())) {
    file.open(&options, false, true);
  }
  // Null when the control file has no database of that name; the callers turn that into a test
  // failure.
  tessolin::CONTROL_FILE_DB* record(const std::string& name, int copy) const {
    const int database = file.findDatabase(name, false);
    return database < 0 ? nullptr : file.getDatabaseCopy(database, copy);
  }
  // Declared before file because file is opened with a pointer to it: options is constructed first
  // and destroyed last.
  tessolin::kx_korvexoptions options;
  tessolin::kx_controlfile file;
};

}  // namespace

ChildOutcome shareDatabasesAmongNodes(const EngineTree& master) {
  return runInChild(master.cgi(), [] {
    makedb::MakeDbArguments arguments;
    std::string error;
    // Stays the exit code when the arguments do not parse.
    int code = makedb::kExitUsage;
    if (makedb::parseArguments({"--node-shares"}, arguments, error)) {
      code = makedb::runMakeDb(arguments, std::cout, std::cout);
    }
    // std::_Exit runs no destructors or exit handlers, so buffered output has to be pushed out by
    // hand first or the parent could miss it.
    std::fflush(nullptr);
    std::cout.flush();
    std::_Exit(code);
  });
}

std::string databaseLine(const std::string& name, const std::string& type, const std::string& files,
                         int threads) {
  // Thirteen tab-separated fields, threads being the eighth. Name sp with the default arguments
  // gives the path ../sequence/sp/current/sp_*.fasta, then AA, 1234, 1, 1, 0, 1 and the fixed
  // tail.
  return name + "\t../sequence/" + name + "/current/" + name + files + "\t" + type +
         "\t1234\t1\t1\t0\t" + std::to_string(threads) + "\t0\t0\t1\t2\t0";
}

void setDatabaseShare(const EngineTree& node, const std::string& name,
                      const std::function<EntryRange(std::int32_t)>& share) {
  TreeControlFile control(node);
  for (int copy = 0; copy < 2; ++copy) {
    tessolin::CONTROL_FILE_DB* record = control.record(name, copy);
    // A failed ASSERT_NE returns from this helper only, which is why it returns void; the calling
    // test carries on.
    ASSERT_NE(record, nullptr) << name;
    // share runs once per copy, each time with that copy's own entry count.
    const auto [first, last] = share(tessolin::loadShared(record->sequenceCount));
    tessolin::storeShared(record->firstNodeEntry, first);
    tessolin::storeShared(record->lastNodeEntry, last);
  }
}

void markSearchRunning(const EngineTree& node, const std::string& name, bool running) {
  TreeControlFile control(node);
  for (int copy = 0; copy < 2; ++copy) {
    tessolin::CONTROL_FILE_DB* record = control.record(name, copy);
    ASSERT_NE(record, nullptr) << name;
    // Always the first job slot: whatever entry it held is overwritten, also when clearing.
    tessolin::CONTROL_FILE_JOB& entry = record->jobs[0];
    tessolin::storeShared(entry.jobNumber, running ? 9999 : 0);
    tessolin::storeShared(entry.startTime, running ? 1 : 0);
    tessolin::storeShared(entry.endTime, 0);
    tessolin::storeShared(entry.state, running ? tessolin::kEntryRunning : tessolin::kEntryQueued);
    // Four bytes: the three letters and their terminating zero.
    std::memcpy(entry.searchType, "MIS", 4);
  }
}

void writeNodeKorvexDat(EngineTree& node, const std::vector<std::string>& lines,
                        const std::string& sections,
                        const std::vector<std::string>& extraClusterLines,
                        const std::vector<std::string>& extraOptions) {
  std::vector<std::string> cluster = {"Enabled 1", kClusterMasterLine};
  cluster.insert(cluster.end(), extraClusterLines.begin(), extraClusterLines.end());
  std::vector<std::string> options = {"KorvexNodeControlFile " +
                                      (node.data() / "korvex.control").string()};
  options.insert(options.end(), extraOptions.begin(), extraOptions.end());
  node.writeKorvexDat(options, lines, cluster, sections);
}

std::set<std::string> sessionDirectoryFiles(const EngineTree& tree) {
  std::set<std::string> files;
  for (const std::filesystem::path& directory : {tree.data(), tree.root() / "tmp"}) {
    std::error_code error;
    // A directory that does not exist sets error and adds no names. The error_code form of
    // increment ends the walk on a failure instead of throwing.
    for (auto it = std::filesystem::recursive_directory_iterator(directory, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      // The configuration snapshots an installation keeps from its first
      // search on are no session's.
      if (!it->is_directory(error) && it->path().extension() != ".snapshot") {
        files.insert(std::filesystem::relative(it->path(), tree.root()).string());
      }
    }
  }
  return files;
}

std::set<std::string> filesAdded(const std::set<std::string>& before,
                                 const std::set<std::string>& after) {
  std::set<std::string> added;
  for (const std::string& file : after) {
    // Only names are compared, so a file rewritten in place does not count as added.
    if (!before.contains(file)) added.insert(file);
  }
  return added;
}

std::string nodeListLine(int number, std::uint16_t port, const std::filesystem::path& root) {
  return "Node 127.0.0.1:" + std::to_string(port) + ", node" + std::to_string(number + 1) +
         ", 1, Linux, " + root.string() + ", , 0, -1, 4, 1\n";
}

std::string starterReply(std::uint16_t port, const std::string& line) {
  auto config = std::make_unique<tessolin::CLUSTER_CONFIG>();
  tessolin::CLUSTER_NODE node;
  std::snprintf(node.address, sizeof node.address, "127.0.0.1");
  node.port = port;
  // Zeroed, so a command that leaves the buffer untouched comes back as an empty string.
  char reply[tessolin::kx_socket::kReplyBufferSize] = {};
  tessolin::sendCommandToNode(*config, node, 1, line.c_str(), reply);
  return reply;
}

namespace {

bool sendAll(int to, const char* bytes, std::size_t count) {
  for (std::size_t sent = 0; sent < count;) {
    int error = 0;
    // One send may take only part of the bytes, so the loop resumes after what was accepted; zero
    // or less counts as failure.
    const std::int64_t n = platform::sendSome(to, bytes + sent, count - sent, error);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Copies what from sends to to until from ends, then ends to's sending.
void relayBytes(int from, int to) {
  char buffer[8192];
  for (;;) {
    int error = 0;
    const std::int64_t got = platform::receiveSome(from, buffer, sizeof buffer, error);
    if (got <= 0 || !sendAll(to, buffer, static_cast<std::size_t>(got))) break;
  }
  // Closes one direction only: the peer sees the end of the stream while its own answer can still
  // come back through the other relay.
  platform::shutdownSending(to);
}

}  // namespace

StarterProxy::StarterProxy(std::uint16_t starterPort, std::function<void()> beforeSession)
    : m_starterPort(starterPort), m_beforeSession(std::move(beforeSession)) {
  int error = 0;
  m_listener = platform::listenOnLoopback(m_port, error);
  // Without a listener no thread starts, and the destructor's joinable test then skips the
  // wake-up.
  if (m_listener >= 0) m_acceptor = std::thread([this] { acceptConnections(); });
}

StarterProxy::~StarterProxy() {
  {
    // The lock must end with this block: the acceptor and the relays take m_mutex before they
    // finish, so joining them under it would deadlock.
    const std::lock_guard lock(m_mutex);
    m_stopping = true;
    // Both ends told the other is done: every relay ends.
    for (const int fd : m_open) platform::shutdownSending(fd);
  }
  if (m_acceptor.joinable()) {
    int error = 0;
    bool createFailed = false;
    // The acceptor may be blocked in accept; this connection wakes it to find m_stopping set.
    const int wake = platform::connectTcp("127.0.0.1", m_port, error, createFailed);
    m_acceptor.join();
    if (wake >= 0) platform::closeSocketDescriptor(wake);
  }
  // Only the acceptor adds to m_relays, so once it is joined the vector can be walked without the
  // lock.
  for (std::thread& relay : m_relays) relay.join();
  platform::closeSocketDescriptor(m_listener);
}

void StarterProxy::acceptConnections() {
  for (;;) {
    int error = 0;
    const int client = platform::acceptConnection(m_listener, error);
    // Taken after accept returns, so waiting for a client blocks nobody. Testing m_stopping and
    // adding to m_open under one lock means a client is either refused here or seen by the
    // destructor's shutdown.
    const std::lock_guard lock(m_mutex);
    if (m_stopping) {
      if (client >= 0) platform::closeSocketDescriptor(client);
      return;
    }
    if (client < 0) continue;
    m_open.push_back(client);
    m_relays.emplace_back([this, client] { relayConnection(client); });
  }
}

void StarterProxy::relayConnection(int client) {
  // The first line decides: wait (boundedly) for its first word.
  constexpr std::string_view kNodeStart = "KORVEX ";
  char start[8] = {};
  for (int attempt = 0; attempt < 200; ++attempt) {
    int error = 0;
    // Peeking leaves the bytes queued for the relay. A partial word returns at once, hence the
    // sleep: at most 200 rounds of 5 ms, about a second. Bytes not received stay zero and fail the
    // comparison below.
    const std::int64_t seen = platform::peekSome(client, start, kNodeStart.size(), error);
    if (seen <= 0 || static_cast<std::size_t>(seen) == kNodeStart.size()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool runHook = false;
  {
    const std::lock_guard lock(m_mutex);
    if (!m_sessionSeen && std::string_view(start, kNodeStart.size()) == kNodeStart) {
      m_sessionSeen = true;
      runHook = true;
    }
  }
  // Runs outside the lock, so other connections keep moving, and before the starter is connected,
  // so the node has seen nothing of this session yet.
  if (runHook && m_beforeSession) m_beforeSession();
  int error = 0;
  bool createFailed = false;
  const int starter = platform::connectTcp("127.0.0.1", m_starterPort, error, createFailed);
  if (starter >= 0) {
    {
      const std::lock_guard lock(m_mutex);
      m_open.push_back(starter);
    }
    if (m_stallAfter == 0) {
      std::thread back([client, starter] { relayBytes(starter, client); });
      relayBytes(client, starter);
      back.join();
    } else {
      Stall stall;
      // The thread borrows stall from this frame, so it must be joined before the block ends.
      std::thread back([&] { relayToMaster(starter, client, stall); });
      relayToNode(client, starter, stall);
      back.join();
    }
  }
  // Descriptors leave m_open in the same locked step that closes them; otherwise the destructor
  // could shut down a number already reused. A starter of -1 was never added, and erasing it does
  // nothing.
  const std::lock_guard lock(m_mutex);
  std::erase(m_open, client);
  std::erase(m_open, starter);
  platform::closeSocketDescriptor(client);
  if (starter >= 0) platform::closeSocketDescriptor(starter);
}

std::chrono::steady_clock::duration StarterProxy::stalledFor() const {
  const std::lock_guard lock(const_cast<std::mutex&>(m_mutex));
  return m_stalledFor;
}

void StarterProxy::relayToNode(int client, int starter, Stall& stall) {
  // The requests of a block; a window of the stream's end catches one
  // that two reads split.
  static constexpr std::string_view kBlockRequests[] = {"GETFILE ", "GETRESULTS", "GETPEPRES ",
                                                        "GETQMATCHES "};
  std::string window;
  char buffer[8192];
  for (;;) {
    int error = 0;
    const std::int64_t got = platform::receiveSome(client, buffer, sizeof buffer, error);
    if (got <= 0) break;
    window.append(buffer, static_cast<std::size_t>(got));
    for (const std::string_view request : kBlockRequests) {
      // Set before the bytes are forwarded, so the node's answer to this request finds the flag
      // already up.
      if (window.find(request) != std::string::npos) stall.blockAsked = true;
    }
    // Sixteen bytes are enough to complete a split request, the longest being 12. An old match
    // found again only sets the flag once more.
    window.erase(0, window.size() > 16 ? window.size() - 16 : 0);
    if (!sendAll(starter, buffer, static_cast<std::size_t>(got))) break;
  }
  // The master let go: of a stalled connection, after how long.
  if (stall.stalled) {
    const std::lock_guard lock(m_mutex);
    m_stalledFor = std::chrono::steady_clock::now() - stall.since;
  }
  platform::shutdownSending(starter);
}

void StarterProxy::relayToMaster(int starter, int client, Stall& stall) {
  // Whether this connection is the one that stalls: the first to ask for
  // a block.
  std::optional<bool> stalls;
  std::size_t left = m_stallAfter;
  char buffer[8192];
  for (;;) {
    int error = 0;
    const std::int64_t got = platform::receiveSome(starter, buffer, sizeof buffer, error);
    if (got <= 0) break;
    // Keeps reading and discarding, so the node is not held up by a full connection and its end is
    // still noticed.
    if (stall.stalled) continue;
    auto count = static_cast<std::size_t>(got);
    if (stall.blockAsked && !stalls) {
      const std::lock_guard lock(m_mutex);
      // Decided once per connection: the first to get here finds m_stalling false and stalls,
      // later ones find it true and relay normally.
      stalls = !std::exchange(m_stalling, true);
    }
    if (stalls.value_or(false)) {
      // The read that reaches the limit is cut to fit. With a limit of 100 and two reads of 60,
      // the first leaves 40, and the second sends 40 bytes and starts the stall.
      if (count >= left) {
        count = left;
        // Written before the atomic stalled flag, so relayToNode, which tests the flag first,
        // reads a finished time.
        stall.since = std::chrono::steady_clock::now();
        stall.stalled = true;
      }
      left -= count;
    }
    if (!sendAll(client, buffer, count)) break;
  }
  // A stalled node says nothing more, not even that it is done.
  if (!stall.stalled) platform::shutdownSending(client);
}

}  // namespace korvex::test
