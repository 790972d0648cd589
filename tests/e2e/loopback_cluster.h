// The pieces of a cluster on one machine that the end-to-end tests share:
// a node installation's korvex.dat and share of each database, and the
// master's node-list line and mode words. The nodes themselves run behind
// ActivatedStarter (e2e/activated_starter.h).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/engine_tree.h"

namespace korvex::test {

// The Cluster section's line naming the master, on loopback.
inline const std::string kClusterMasterLine = "MasterComputerName localhost 2130706433:5000";

// The master's mode-word bits: a cluster run, split by query.
inline constexpr int kClusterRun = 0x1000;
inline constexpr int kSplitByQuery = 0x4000;

// The Databases line of a compiled database with threads search threads;
// files: the pattern of its files beside its name.
std::string databaseLine(const std::string& name, const std::string& type = "AA",
                         const std::string& files = "_*.fasta", int threads = 1);

// Gives each node of master's node list its share of every sequence
// database, as a lab does: korvex-makedb --node-shares in the master's
// cgi/, with master's korvex.dat in cluster mode and the nodes' starters
// listening. What the step printed, and its exit code.
ChildOutcome shareDatabasesAmongNodes(const EngineTree& master);

// Writes node's share of database name by hand, both copies, for a fault
// the share step never makes: share(entries) gives its first and last entry
// from the database's entry count.
using EntryRange = std::pair<std::int32_t, std::int32_t>;
void setDatabaseShare(const EngineTree& node, const std::string& name,
                      const std::function<EntryRange(std::int32_t)>& share);

// Marks (or clears) a search running on database name in node's control
// file, both copies, as a search the master lost track of leaves it.
void markSearchRunning(const EngineTree& node, const std::string& name, bool running);

// A node's korvex.dat: extraOptions, its databases and sections after
// PARSE, cluster mode on with extraClusterLines. A node reads its own
// control file: here the one its database compiler wrote.
void writeNodeKorvexDat(EngineTree& node, const std::vector<std::string>& lines,
                        const std::string& sections = {},
                        const std::vector<std::string>& extraClusterLines = {},
                        const std::vector<std::string>& extraOptions = {});

// The files under tree's data/ and tmp/, relative to its root: where a
// search session keeps its files (the configuration snapshots left out).
std::set<std::string> sessionDirectoryFiles(const EngineTree& tree);
// The files of after that before does not hold.
std::set<std::string> filesAdded(const std::set<std::string>& before,
                                 const std::set<std::string>& after);

// Node number (from 0)'s line in the master's node list: its starter's
// port on loopback and its installation's folder.
std::string nodeListLine(int number, std::uint16_t port, const std::filesystem::path& root);

// What the node-side starter on port answers a one-shot command (line),
// as the share step and the master's checks ask it.
std::string starterReply(std::uint16_t port, const std::string& line);

// A loopback port in front of a node's starter: every connection is relayed
// to the starter, byte for byte, and before the first search session (a
// connection whose first line is the node start line "KORVEX ...") goes
// through, beforeSession runs: whatever it changes on the node falls
// between the master's checks and the node's search.
class StarterProxy {
 public:
  StarterProxy(std::uint16_t starterPort, std::function<void()> beforeSession);
  ~StarterProxy();
  StarterProxy(const StarterProxy&) = delete;
  StarterProxy& operator=(const StarterProxy&) = delete;

  std::uint16_t port() const { return m_port; }
  bool sessionSeen() const { return m_sessionSeen; }

  // From the master's first request of a block on a connection (a results
  // file, the results, a peptide list), relays bytesOfBlock more of the
  // node's bytes, then none while it keeps the connection open: a node
  // stalled in the middle of a block. Call before the search.
  void stallInBlock(std::size_t bytesOfBlock) { m_stallAfter = bytesOfBlock; }
  // How long the master held the stalled connection before it let go;
  // zero when nothing stalled.
  std::chrono::steady_clock::duration stalledFor() const;

 private:
  // One relayed connection's state for a stall.
  struct Stall {
    std::atomic<bool> blockAsked{false};
    std::atomic<bool> stalled{false};
    std::chrono::steady_clock::time_point since{};
  };
  void acceptConnections();
  void relayConnection(int client);
  void relayToNode(int client, int starter, Stall& stall);
  void relayToMaster(int starter, int client, Stall& stall);

  std::uint16_t m_starterPort;
  std::function<void()> m_beforeSession;
  std::uint16_t m_port = 0;
  int m_listener = -1;
  bool m_stopping = false;
  bool m_sessionSeen = false;
  std::size_t m_stallAfter = 0;
  bool m_stalling = false;
  std::chrono::steady_clock::duration m_stalledFor{};
  std::mutex m_mutex;
  std::vector<int> m_open;
  std::vector<std::thread> m_relays;
  std::thread m_acceptor;
};

}  // namespace korvex::test
