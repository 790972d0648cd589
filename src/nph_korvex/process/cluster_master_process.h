// CClusterMasterProcess: a search on the cluster's master computer. It
// searches nothing itself: it chooses a free sub-cluster, loads its nodes,
// and for each chunk (by sequence) or each pass (by query) starts one thread
// per node, each holding a session with its node (MasterNodeSession). The
// main thread watches the threads every 50 ms, passes kill, pause, resume
// and priority on to the nodes, and ends the search when a node fails.
//
// By sequence the master prepares, merges and writes every chunk as a
// standalone search does: node t stands in for search thread t, its packed
// lists unpacked into that thread's context lists, so the chunk's merge,
// thresholds, false-discovery rate and results file are the standalone
// search's own.
//
// Thread-safety: each node thread owns its socket and its state record;
// the main thread reads the records' atomics without a lock. Additions to
// shared results go under nodeCountsMutex or nodeMergeMutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/params/form_data.h"
#include "nph_korvex/process/master_node_session.h"
#include "nph_korvex/process/node_results_receiver.h"
#include "nph_korvex/process/node_shares.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/process/worker_process.h"
#include "nph_korvex/results/result_packing.h"
#include "nph_korvex/results/stored_tag_match.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/cluster/kx_socket.h"

namespace korvex {

// What one node thread leaves for the main thread.
struct NodeThreadState {
  static constexpr int kNotSearching = -1;
  static constexpr int kSearching = 0;
  static constexpr int kFinished = 1;
  static constexpr int kAborted = 2;
  static constexpr int kException = 3;
  std::atomic<int> status{kNotSearching};
  std::atomic<bool> failed{false};
  std::atomic<std::uint64_t> progress{0};
  // Why the session failed when that is more than a lost node (a node that
  // refused its share): written before failed is set.
  std::string cause;
  // The node was given up for letting IPCTimeout pass: silent, trickling
  // or stalled. Written before failed is set.
  std::atomic<bool> silent{false};
  // The session's end: finished, or failed with its status kept.
  void finish(bool ok, bool gaveUpWaiting = false) {
    if (ok) {
      status = kFinished;
    } else {
      silent = gaveUpWaiting;
      failed = true;
    }
  }
  // A failed session keeps its status but works no more.
  bool working() const {
    const int now = status.load();
    return !failed.load() && (now == kSearching || now == kNotSearching);
  }
};

// The node number of each query slot: node i repeated its thread count
// times, nodes in table order.
std::vector<int> nodeQuerySlotsOf(const tessolin::CLUSTER_CONFIG& config);

// "hostName (port P at IP address A)": a node as messages name it.
std::string describeNode(const tessolin::CLUSTER_NODE& node);

// The local name of node i's results file: the results file, a dot and i in
// three digits.
std::string nodeResultFileName(const std::string& resultsFile, int node);

// What every session with a node starts from.
struct NodeSessionPlan {
  // The job (by query with this node's input offset).
  NodeSessionJob job;
  tessolin::CLUSTER_NODE node;
  int ipcLogging = 0;
  std::uint16_t masterPort = 0;
  int databaseCount = 0;
};

// What a by-query session of one node does in one pass.
struct QuerySessionPlan : NodeSessionPlan {
  // The node's input file on the master and its name on the node.
  std::string localInputFile;
  std::string remoteInputFile;
  // The node's results file on the node, and where the master keeps it.
  std::string remoteResultsFile;
  std::string localResultsFile;
  bool percolatorFile = false;
  // After the pass, a decoy search's per-query records (before the files
  // in the last pass; after the standard pass of an error-tolerant
  // search): the master computes the false-discovery rate from every
  // node's.
  bool queryRecords = false;
  // After the standard pass of an error-tolerant search without decoys:
  // each database's proteins the node chose for the error-tolerant pass.
  bool proteinLists = false;
  bool firstPass = true;
  bool lastPass = true;
  // Whether this node's count lines are the search's (node 0's).
  bool takeCounts = false;
};

// The CGI variables a node gets, those set in this process's environment
// only, CONTENT_LENGTH as the length of the form the node receives.
std::vector<std::pair<std::string, std::string>> nodeEnvironment(std::size_t formLength);

// The form as the nodes receive it: the upload's boundary line, then per
// entry its part header, value and the boundary line again, and "--".
std::string formForNodes(const std::string& boundaryLine, const std::vector<FormEntry>& entries);

// A node's share of a database as the master checked it before it chose
// its nodes, and the master's entry count of the database.
struct CheckedShare {
  std::string database;
  NodeShare share;
  std::int64_t masterEntries = 0;
};

// What a by-sequence session of one node does in one chunk.
struct SequenceSessionPlan : NodeSessionPlan {
  // The node's shares the master checked: the node searches these or
  // refuses ("NODE_SHARE").
  std::vector<CheckedShare> checkedShares;
  // The chunk's query file, its number (from 0) and the chunk count.
  std::string chunkFile;
  int chunkIndex = 0;
  int chunkCount = 1;
  // What the node's lists go into; see NodeResultsReceiver.
  NodeResultTargets targets;
  // A node that did not answer when the shares were checked, whose entries
  // the others hold: it gets no session.
  bool leftOut = false;
};

class CClusterMasterProcess : public CStandaloneProcess, private SearchThreadStatuses {
 public:
  static constexpr int kSubClusterPollMs = 50;
  static constexpr int kWatchPollMs = 50;
  static constexpr int kSplitBySequence = 1;
  static constexpr int kSplitByQuery = 2;

  // What the master needs of its neighbours, in one place so that tests can
  // run it without a control file or node-side services.
  struct Neighbours {
    // The running jobs of a sub-cluster in the control file; throws
    // tessolin::CControlFileError.
    std::function<int(int subCluster)> runningJobs;
    // Sends a one-shot command to every node of the loaded table but those
    // in the table slots leftOut.
    std::function<void(const std::string& command, const std::set<int>& leftOut)> toAllNodes;
    // Loads the nodes of a sub-cluster into the cluster configuration.
    std::function<bool(int subCluster)> loadNodes;
  };

  CClusterMasterProcess(CProcessBase& previous, ProcessServices services, int splitMode);
  ~CClusterMasterProcess() override;

  void setNeighbours(Neighbours neighbours) { m_neighbours = std::move(neighbours); }

  ProcessKind kind() const override { return ProcessKind::kClusterMaster; }

  // ---- the frame's operations the master replaces ----
  void setSubCluster(int subCluster) override { setSubClusterNumber(subCluster); }
  // The thread statuses stay the node threads' once the chunk's search is
  // made: no search thread of this process runs.
  bool prepareChunkSearch(const ChunkSearchSetup& chunk) override;
  void waitForSubCluster(CProgressReporterBase& reporter) override;
  // Before a sub-cluster is chosen the monitor service must serve the first
  // one with threads: the search waits for one of them.
  bool initJob(std::uint64_t taskId, const std::string& resultsFile) override;
  bool killJob(int tries) override;
  void pauseJob() override;
  void resumeJob() override;
  int setPriority(int priority) override;
  bool isSplitByQuery() const override { return m_splitMode == kSplitByQuery; }
  int* getThreadCountAddress() override { return nullptr; }
  int getNumberOfThreads(CExeDriver& driver) override;
  // Its nodes search the databases: it has no search threads to start.
  int searchThreadsAhead(CExeDriver& /*driver*/) override { return 0; }
  bool iterateDatabasesForChunk(CExeDriver& driver, CProgressReporterBase& reporter,
                                bool skipSpectralLibraries, bool crosslinkPass) override;
  bool shouldPostProcessResults() const override { return m_splitMode == kSplitBySequence; }
  // The nodes' results fill the lists from outside.
  bool searchThreadsMakeTheirLists() const override { return false; }
  bool computesFdrLocally() const override { return m_splitMode != kSplitByQuery; }
  // Keeps the search form, as the nodes receive it, for the sessions.
  void storeFormForNodes() override;

  // ---- a search split by query ----
  // By query: chooses the sub-cluster and loads its nodes first, for the
  // upload to be dealt into one input file per node.
  // A search only one split can do takes that split, whichever was asked.
  void parseUploadFile(CProgressReporterBase& reporter) override;
  // By query the master reads no queries: the nodes do.
  bool _readChunkFile(const std::string& fileName, bool firstChunk, bool errorTolerant) override;
  // By query: the whole pass as one chunk on the nodes.
  bool runChunkOnMaster(CExeDriver& driver, CProgressReporterBase& reporter, bool firstPass,
                        bool& result) override;
  // By query the results file is the nodes' merged; by sequence the chunk
  // is written as a standalone search's.
  bool finaliseChunk() override;
  // By query: the nodes' per-query record lists into the search's.
  void collectNodeCounts() override;
  // By query: where the nodes' results files are kept until merged.
  const std::vector<std::string>& nodeResultFiles() const { return m_nodeResultFiles; }
  const std::string& nodeForm() const { return m_nodeForm; }

  // ---- the sub-cluster and its nodes ----
  // Loads the chosen sub-cluster's nodes and rebuilds nodeQuerySlots.
  bool loadSubClusterNodes();
  const std::vector<int>& nodeQuerySlots() const { return m_nodeQuerySlots; }
  // The node count the threads may use: at most the loaded table.
  int usableNodeCount() const;
  // By sequence: the thread count that reaches the last node holding
  // sequences of the search's databases; 0 when no node holds any.
  static int threadsForNodeSequences(const std::vector<std::int64_t>& sequencesPerNode);

  // ---- the node threads ----
  // The session one node thread holds; it leaves its outcome in state.
  using SessionBody = std::function<void(int node, NodeThreadState& state)>;
  // Starts one thread per node running body and watches them until none
  // works; false when a node failed (message 323 reported, job aborted).
  bool runNodeThreads(int threads, const SessionBody& body);
  bool allNodesSearching() const { return m_allNodesSearching; }
  // Set when a node failed: every other session stops at its next poll.
  bool sessionsToStop() const { return m_stopSessions.load(); }
  bool paused() const { return m_paused; }

  // The session of a by-query node for one pass, on socket (kept open
  // between passes). Its outcome goes into state.
  void holdQuerySession(tessolin::kx_socket& socket, int node, const QuerySessionPlan& plan,
                        NodeThreadState& state);
  // The session of a by-sequence node for one chunk, on its own
  // connection. Its outcome goes into state.
  void holdSequenceSession(int node, const SequenceSessionPlan& plan, NodeThreadState& state);
  // The per-database counts the nodes reported, summed.
  const std::vector<NodeDatabaseCounts>& nodeDatabaseCounts() const { return m_databaseCounts; }

  std::mutex& nodeCountsMutex() { return m_nodeCountsMutex; }
  std::mutex& nodeMergeMutex() { return m_nodeMergeMutex; }

 private:
  // The split the search takes, told to the driver as well.
  void setSplitMode(int splitMode);
  // The main thread's view of the node threads for killJob's wait.
  bool hasSearchContexts() const override { return !m_states.empty(); }
  int threadCount() const override { return static_cast<int>(m_states.size()); }
  int firstContextStatus(int thread) const override {
    return m_states[static_cast<std::size_t>(thread)]->status.load();
  }
  void sendToAllNodes(const std::string& command);
  // Before each progress poll of a session: false when the session is to
  // stop (a failed node or a kill); holds the session while paused.
  bool sessionMayPoll();
  // Bounds every wait of a session's socket by the cluster's IPCTimeout.
  void limitNodeWaits(tessolin::kx_socket& socket);
  void addDatabaseCounts(const std::vector<NodeDatabaseCounts>& counts);
  // Message 323 for the node's port and address.
  void reportNodeFailure(int node);
  // The node's error messages reported as the master's, and what they tell
  // the search fell short of (a node that reached the crosslink cap) noted
  // as the search's shortfalls, naming the node.
  void takeNodeErrors(MasterNodeSession& session, const tessolin::CLUSTER_NODE& node);
  // The table slots of the nodes lost to this search (a session that broke
  // off, a node silent when its shares were checked): the one-shot
  // commands that follow leave them out rather than wait for them again.
  std::set<int> lostNodeSlots() const;
  void markNodeLost(int node);
  // The progress polls of a session; false when the session is to end
  // (failed or aborted, recorded in state). counts: the node's lines.
  bool followProgress(MasterNodeSession& session, tessolin::kx_socket& socket, int databases,
                      NodeThreadState& state, std::vector<NodeDatabaseCounts>& counts);
  // By sequence: the library commands a node ran become the databases'
  // commands of the results header (already cleaned of control characters).
  void takeLibraryCommands(const std::vector<std::string>& commands);
  // By sequence: every database's counts of a node into the chunk's lists.
  void addNodeCountsToLists(int node, const std::vector<NodeDatabaseCounts>& counts);
  // By sequence: the job every node gets for the current chunk.
  NodeSessionJob sequenceJob(CExeDriver& driver) const;
  bool searchChunkOnNodes(CExeDriver& driver);
  // Message 615 naming the searched databases: no node holds any of them.
  void reportNoNodeSequences();
  // Ends the search with message 615 and text, as a fatal message: a
  // search that cannot search every entry once must not end as a success.
  void reportEndingError(const std::string& text);
  // What the node was to search, for the message of a node lost on the
  // way; empty when its shares were not checked.
  std::string checkedSharesText(int node) const;
  // Hands the node the shares the master checked; false when the session
  // failed, with the cause in state when the node refused a share.
  static bool handOverCheckedShares(MasterNodeSession& session, const SequenceSessionPlan& plan,
                                    NodeThreadState& state);
  // By query every node searches whole databases: each node taking part
  // must hold every sequence database in the master's version. False,
  // the search ended with message 615 naming the node, when one holds
  // another version or none; a node that does not answer is lost to the
  // search (message 323).
  bool nodesHoldTheMastersDatabases();
  // The master's entry count and fingerprint of database, which every node
  // must hold the same of.
  tessolin::MastersVersion mastersVersion(const std::string& database) const;
  // By query: the pass's sessions, then, in the last pass, the merge.
  bool searchPassOnNodes(CExeDriver& driver);
  QuerySessionPlan queryPlan(CExeDriver& driver, int node) const;
  // By query: a decoy search's per-query records of a node.
  bool receiveQueryRecords(MasterNodeSession& session, int node);
  // Message 215 for records of list (0 target, 1 decoy) that do not read.
  bool readableQueryRecords(const NodeQueryRecords& records, int list);
  // By query: what a node hands over at the end of a pass before its
  // files (per-query records or error-tolerant proteins), as plan says.
  bool receivePassLists(MasterNodeSession& session, int node, const QuerySessionPlan& plan);
  // By query: the proteins a node chose, into the search's error-tolerant
  // protein sets.
  bool receiveProteinLists(MasterNodeSession& session, int databases);
  // By query, in the last pass: the node's results file and, when due, its
  // Percolator input file.
  static bool fetchNodeFiles(MasterNodeSession& session, const QuerySessionPlan& plan);
  // By query: the nodes' results (and Percolator) files into the search's;
  // the node files go only after a sound merge.
  bool mergeNodeResultFiles();
  void removeNodeResultFiles() const;
  // The sequences each loaded node holds of the search's databases, asked
  // of every node; empty when the search has no database.
  // sharesFit: false, with message 615 naming the nodes, when the nodes'
  // shares of a sequence database overlap or leave entries out.
  std::vector<std::int64_t> nodeSequenceCounts(bool& sharesFit);
  // After the shares fit: the nodes silent on every one of databases are
  // left out of the search and lost to it, with a message naming them.
  // silences: each loaded node's count of unanswered databases.
  void leaveOutSilentNodes(const std::vector<std::size_t>& silences, std::size_t databases);

  int m_splitMode;
  // By query: whether the nodes' databases were found the master's.
  bool m_nodeDatabasesChecked = false;
  bool m_allNodesSearching = false;
  bool m_paused = false;
  std::atomic<bool> m_stopSessions{false};
  std::vector<std::unique_ptr<tessolin::kx_socket>> m_nodeSockets;
  std::vector<std::string> m_nodeResultFiles;
  // By query: the nodes' input files the upload wrote, and where each
  // node's queries begin in the upload.
  std::vector<std::string> m_nodeInputFiles;
  std::vector<std::uint64_t> m_nodeOffsets;
  std::vector<NodeQueryRecords> m_nodeTargetQueryRecords;
  std::vector<NodeQueryRecords> m_nodeDecoyQueryRecords;
  std::vector<int> m_nodeQuerySlots;
  std::string m_nodeForm;
  std::vector<std::unique_ptr<NodeThreadState>> m_states;
  // By sequence: each loaded node's shares of the sequence databases as
  // nodeSequenceCounts found them for the current chunk.
  std::vector<std::vector<CheckedShare>> m_checkedShares;
  // By sequence: the loaded nodes leaveOutSilentNodes left out.
  std::vector<bool> m_leftOutNodes;
  std::vector<NodeDatabaseCounts> m_databaseCounts;
  mutable std::mutex m_lostNodesMutex;
  std::set<int> m_lostNodeSlots;
  std::mutex m_nodeCountsMutex;
  std::mutex m_nodeMergeMutex;
  Neighbours m_neighbours;
  // Guards this process's readings of the node list; the reader's file
  // lock guards them against other processes.
  tessolin::kx_mutex_handle m_nodeListMutex = nullptr;
  // The nodes' protein hit lists of the chunk: the master lists merged
  // them and point at their records until the chunk is written.
  std::vector<std::unique_ptr<CQueryHitList>> m_nodeHitLists;
  StoredTagMatchTransfer m_tagTransfer;
  ModdedPeptideTransfer m_partTransfer{m_tagTransfer};
};

}  // namespace korvex
