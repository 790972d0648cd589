// korvex-node-starter: the node side of the cluster, run by systemd's socket
// activation once per connection from the master (korvex-node.socket,
// Accept=yes), with the connection as descriptor 3. It reads the first
// line and either hands the connection to nph-korvex, started as its child
// with the connection as its descriptor 3, for a node search, or answers a
// one-shot command itself through the job control file (a job's control
// word or priority, a database's size, and this node's share of a
// database, which korvex-makedb --node-shares sets from the master) and
// closes. It waits for the engine it started: an engine that dies (killed,
// crashed) cannot release its job entries or remove its session's files,
// so the starter does, at once, whether or not the node runs a monitor. Only the master computer named in korvex.dat's
// Cluster section is answered: the protocol carries no credentials, and a
// node search or a kill must not be anyone's to ask for.
//
// The wire units and texts are the cluster protocol's (kx_socket,
// cluster_commands.def); docs/formats/cluster-exchange.md describes the
// starter's side.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessolin/cluster/kx_socket.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex::node_starter {

// The connection systemd hands over.
inline constexpr int kConnectionDescriptor = 3;
// Bits of the mode word that make nph-korvex a cluster node.
inline constexpr int kClusterNodeBits = 0x3000;
// The mode word's bit of a search split by query (else by sequence).
inline constexpr int kSplitByQueryBit = 0x4000;
// Exit codes of the program.
inline constexpr int kExitServed = 0;
inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoConnection = 3;
inline constexpr int kExitEngineNotStarted = 4;
// The engine was started but could not be waited for; otherwise a node
// search ends with the engine's own exit code.
inline constexpr int kExitEngineLost = 5;

struct StarterSettings {
  std::string enginePath = "./nph-korvex";
  std::string configPath = "../config/korvex.dat";
};

// What korvex.dat tells the starter.
struct NodeConfig {
  std::string masterAddress;  // dotted IPv4
  std::uint16_t masterPort = 0;
  int ipcLogging = 0;
  const tessolin::kx_korvexoptions* options = nullptr;  // for the control file
};

// The master's address as korvex.dat's MasterComputerName gives it: a
// decimal 32-bit number (the first octet highest) or dotted text; nothing
// for anything else.
std::optional<std::string> dottedAddress(const std::string& configured);

// "KORVEX <program number> <mode word> <job>".
struct NodeStart {
  int modeWord = 0;
  int job = 0;
};
// Nothing when the line is not a node start of a cluster-node mode word
// with a job above 0.
std::optional<NodeStart> parseNodeStart(const std::string& line);
// nph-korvex's command line for the connection on descriptor 3: the mode
// word, then service word, socket, IPC logging, job, connected flag, the
// two spare values and the master's port.
std::vector<std::string> engineArguments(const NodeStart& start, const NodeConfig& config);
// nph-korvex's environment: environment (name=value entries) less socket
// activation's variables, which describe the starter's descriptors.
std::vector<std::string> engineEnvironment(const std::vector<std::string>& environment);

// The sequences this node holds for the named database: its share of the
// entries when the control file gives one, else the whole database; 0 for
// a database it does not have.
int nodeSequenceCount(const tessolin::kx_controlfile& controlFile, const std::string& name);
// The entries of that share, from 0: first and last (last < first for
// none), for the master's check that the nodes' shares cover the database
// once.
struct EntryShare {
  std::int64_t first = 0;
  std::int64_t last = -1;
};
EntryShare nodeEntryShare(const tessolin::kx_controlfile& controlFile, const std::string& name);
// The database's whole entry count on this node, whatever its share; 0 for
// a database it does not have.
std::int64_t nodeDatabaseEntries(const tessolin::kx_controlfile& controlFile,
                                 const std::string& name);
// The fingerprint of the database's compiled entries on this node ("-" when
// it does not have it or its files carry none), for the master's check that
// every node holds its version.
std::string nodeDatabaseFingerprint(const tessolin::kx_controlfile& controlFile,
                                    const std::string& name);

// Sets this node's share of the named database to entries first..last
// (from 0; last = first - 1 for none) in the copy that serves searches.
// A search fixes its share when it opens the database (the share its master
// checked), so a share never changes under a running one.
enum class ShareChange { kSet, kNoDatabase, kOutsideDatabase, kSearchesRunning };
ShareChange setNodeEntryShare(tessolin::kx_controlfile& controlFile, const std::string& name,
                              std::int64_t first, std::int64_t last);
// Why a share was not set, for the reply.
const char* shareChangeText(ShareChange change);

// Serves one connection up to the point where nph-korvex takes it over.
class NodeStarter {
 public:
  NodeStarter(tessolin::kx_socket& socket, const NodeConfig& config)
      : m_socket(socket), m_config(config) {}

  // Reads the first line and answers it. A node start is returned for the
  // caller to exec (nothing has been answered then); every other line has
  // been answered, "GOODBYE" included, and the connection may be closed.
  std::optional<NodeStart> serve();

  // After the engine started for start, process enginePid, has ended: its
  // entries still marked running are released and, when it failed (killed,
  // or ended with a failure), the files of its session are removed. Says on
  // standard error what it released.
  void releaseEngine(int enginePid, const NodeStart& start, bool failed);

 private:
  // One job command line ("KILLJOB 77", "SETPRIORITY 77 5"); false when
  // the line is none of them.
  bool answerJobCommand(const std::string& line);
  bool answerSequenceCount(const std::string& line);
  // "SET_NODE_SHARE <name> <first> <last>", under the lock that database
  // registration takes.
  bool answerShareChange(const std::string& line);
  // Sends the acknowledgement, then answers "GOODBYE".
  void acknowledgeAndEnd(const std::string& values);
  // Sends reply, then answers "GOODBYE".
  void answerAndEnd(const std::string& reply);
  bool openControlFile();

  tessolin::kx_socket& m_socket;
  const NodeConfig& m_config;
  tessolin::kx_controlfile m_controlFile;
};

}  // namespace korvex::node_starter
