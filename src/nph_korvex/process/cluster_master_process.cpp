/*
 * Runs the master's side of a cluster search: it picks a sub-cluster that has threads and no
 * running job, keeps one watched thread per node and relays kill, pause, resume and priority
 * commands. A sub-cluster number of -1 means none is chosen yet; waitForSubCluster replaces it and
 * loads the node table, whose slots are the node index plus one. runNodeThreads then starts the
 * sessions, and the main thread reads their state records until none works, stopping the rest at
 * the first failure it sees. m_stopSessions tells the sessions to end, and m_lostNodeSlots keeps
 * broken-off nodes out of later commands.
 */
#include "nph_korvex/process/cluster_master_process.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/process/async_request.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/node_commands.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/kx_mutex.h"
#include "tessolin/process/kx_thread.h"

namespace korvex {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;

// Takes the node's port and address, while kNodeMessage takes free text; runNodeThreads chooses
// between them by whether the session left a cause.
constexpr int kNodeFailed = 323;
constexpr int kNodeMessage = 615;
// A node's message that it met MaxIntactCrosslinkPeptides.
constexpr int kNodeReachedCrosslinkCap = 611;

// The loaded node of thread i: the table's slot i + 1.
const tessolin::CLUSTER_NODE& loadedNode(int node) {
  return tessolin::clusterConfig().nodes[node + 1];
}

}  // namespace

// Thread counts of 2, 0 and 3 give the slots 0, 0, 2, 2, 2: a node without threads gets no slot,
// and a negative count is treated as 0. The node count is capped at kMaxNodes so the loop stays
// within the table.
std::vector<int> nodeQuerySlotsOf(const tessolin::CLUSTER_CONFIG& config) {
  std::vector<int> slots;
  const int count = std::min(config.nodeCount, tessolin::CLUSTER_CONFIG::kMaxNodes);
  for (int node = 0; node < count; ++node) {
    slots.insert(slots.end(), static_cast<std::size_t>(std::max(config.nodes[node + 1].threads, 0)),
                 node);
  }
  return slots;
}

std::string describeNode(const tessolin::CLUSTER_NODE& node) {
  return std::string(node.hostName) + " (port " + std::to_string(node.port) + " at IP address " +
         node.address + ")";
}

// Three digits are a minimum: node 7 gives ".007" and node 1234 gives ".1234". The buffer holds
// the dot, the longest int and the terminator.
std::string nodeResultFileName(const std::string& resultsFile, int node) {
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, ".%03d", node);
  return resultsFile + suffix;
}

// The boundary line must already carry its leading dashes, since it is copied as it stands. With
// boundary "--B" the form starts with "--B", each entry's value is followed by a newline and
// "--B", and the final "--" turns the last boundary into the closing "--B--".
std::string formForNodes(const std::string& boundaryLine, const std::vector<FormEntry>& entries) {
  std::string form = boundaryLine;
  for (const FormEntry& entry : entries) {
    form += "\nContent-Disposition: form-data; name=\"" + entry.name + "\"\n\n" + entry.value +
            "\n" + boundaryLine;
  }
  return form + "--";
}

void CClusterMasterProcess::storeFormForNodes() {
  m_nodeForm = formForNodes(engineUploadForm().boundary, getSearchData(m_context).entries);
}

// A splitMode other than kSplitByQuery becomes a split by sequence. The neighbour functions
// capture this object, so they must not be called after it is gone; setNeighbours replaces all
// three together.
CClusterMasterProcess::CClusterMasterProcess(CProcessBase& previous, ProcessServices services,
                                             int splitMode)
    : CStandaloneProcess(previous, std::move(services)),
      m_splitMode(splitMode == kSplitByQuery ? kSplitByQuery : kSplitBySequence) {
  setQueryContext(previous.queryContext());
  setSubClusterNumber(-1);
  m_neighbours.runningJobs = [this](int subCluster) {
    tessolin::kx_controlfile file;
    file.open(&options(), true, true);
    return file.countRunningJobs(nullptr, subCluster);
  };
  m_neighbours.toAllNodes = [this](const std::string& command, const std::set<int>& leftOut) {
    tessolin::sendCommandToAllNodes(tessolin::clusterConfig(), jobNumber(), command.c_str(),
                                    leftOut);
  };
  tessolin::kx_createMutex(m_nodeListMutex);
  m_neighbours.loadNodes = [this](int subCluster) {
    return tessolin::clusterConfig().loadNodes(subCluster, m_nodeListMutex);
  };
  // Registers the node threads' states as the search thread statuses, which killJob's wait reads.
  // The destructor withdraws them first, before the members they read are destroyed.
  setThreadStatuses(this);
}

CClusterMasterProcess::~CClusterMasterProcess() {
  setThreadStatuses(nullptr);
  tessolin::kx_closeHandle(m_nodeListMutex);
}

// Returns at once when a sub-cluster is already chosen; otherwise it polls without a time limit.
// The control file is asked only about sub-clusters that have threads. If reading it throws, the
// error is reported and m_subCluster stays -1, so a caller must not take a return as proof that
// one was chosen.
void CClusterMasterProcess::waitForSubCluster(CProgressReporterBase& reporter) {
  if (m_subCluster != -1) return;
  try {
    for (;;) {
      for (int i = 0; i < tessolin::CLUSTER_CONFIG::kMaxSubClusters; ++i) {
        if (tessolin::clusterConfig().getSubClusterThreads(i) > 0 &&
            m_neighbours.runningJobs(i) == 0) {
          // Must come before loadSubClusterNodes, which loads the nodes of m_subCluster.
          setSubClusterNumber(i);
          reporter.endLine();
          loadSubClusterNodes();
          return;
        }
      }
      reporter.reportWaitingForSubCluster();
      sleepMs(kSubClusterPollMs);
    }
  } catch (const tessolin::CControlFileError& error) {
    tessolin::reportControlFileError(error, jobNumber(), static_cast<int>(m_subCluster));
    reporter.endLine();
  }
}

bool CClusterMasterProcess::initJob(std::uint64_t taskId, const std::string& resultsFile) {
  if (m_subCluster != -1) return CStandaloneProcess::initJob(taskId, resultsFile);
  int first = 0;
  // With thread counts 0, 0, 8 this stops at 2. When no sub-cluster has threads it stops at the
  // last index, so the number stays in range.
  while (first + 1 < tessolin::CLUSTER_CONFIG::kMaxSubClusters &&
         tessolin::clusterConfig().getSubClusterThreads(first) <= 0) {
    ++first;
  }
  setSubClusterNumber(first);
  const bool ready = CStandaloneProcess::initJob(taskId, resultsFile);
  // The choice was only for the base's initJob; back at -1, waitForSubCluster still looks for a
  // free sub-cluster.
  setSubClusterNumber(-1);
  return ready;
}

// On failure the query slots keep their former contents; they are rebuilt only from a table that
// did load.
bool CClusterMasterProcess::loadSubClusterNodes() {
  if (!m_neighbours.loadNodes(m_subCluster)) return false;
  m_nodeQuerySlots = nodeQuerySlotsOf(tessolin::clusterConfig());
  return true;
}

int CClusterMasterProcess::usableNodeCount() const {
  return std::clamp(tessolin::clusterConfig().nodeCount, 0, tessolin::CLUSTER_CONFIG::kMaxNodes);
}

// Counts of 5, 0, 3, 0 give 3, not 2: threads are numbered like nodes, so node 1 gets one too
// although it holds nothing, while the empty tail is dropped.
int CClusterMasterProcess::threadsForNodeSequences(
    const std::vector<std::int64_t>& sequencesPerNode) {
  int threads = 0;
  for (std::size_t node = 0; node < sequencesPerNode.size(); ++node) {
    if (sequencesPerNode[node] > 0) threads = static_cast<int>(node) + 1;
  }
  return threads;
}

void CClusterMasterProcess::sendToAllNodes(const std::string& command) {
  if (m_neighbours.toAllNodes) m_neighbours.toAllNodes(command, lostNodeSlots());
}

// Returns a copy, so the lock is not held while a command goes out to the nodes.
std::set<int> CClusterMasterProcess::lostNodeSlots() const {
  const std::lock_guard lock(m_lostNodesMutex);
  return m_lostNodeSlots;
}

// Stores the table slot, node + 1, because that is how the leftOut set of toAllNodes counts.
void CClusterMasterProcess::markNodeLost(int node) {
  const std::lock_guard lock(m_lostNodesMutex);
  m_lostNodeSlots.insert(node + 1);
}

bool CClusterMasterProcess::killJob(int tries) {
  sendToAllNodes(std::string(commandText(ClusterCommand::KillJob)) + ' ' +
                 std::to_string(jobNumber()));
  // Only now do the sessions let their connections go: a node that lost
  // its master first would end as abandoned, not as killed.
  m_stopSessions = true;
  return CProcessBase::killJob(tries);
}

void CClusterMasterProcess::pauseJob() {
  if (m_paused) return;
  sendToAllNodes(std::string(commandText(ClusterCommand::PauseJob)) + ' ' +
                 std::to_string(jobNumber()));
  m_paused = true;
}

void CClusterMasterProcess::resumeJob() {
  if (!m_paused) return;
  sendToAllNodes(std::string(commandText(ClusterCommand::ResumeJob)) + ' ' +
                 std::to_string(jobNumber()));
  m_paused = false;
}

// priority is compared with the job's requested one. m_laterChunk makes a nonzero priority go out
// again even when unchanged, and it is cleared only once the command has been sent, so calls made
// before every node has started leave it pending.
int CClusterMasterProcess::setPriority(int priority) {
  const int requested = jobControl().jobPriority();
  if (priority == requested && (!m_laterChunk || requested == 0)) return priority;
  if (m_allNodesSearching) {
    sendToAllNodes(std::string(commandText(ClusterCommand::SetPriority)) + ' ' +
                   std::to_string(jobNumber()) + ' ' + std::to_string(requested));
    m_laterChunk = false;
  }
  if (priority != requested) CProcessBase::setPriority(priority);
  return requested;
}

// body is held by reference, which works because every thread is joined before returning. Zero
// threads is a valid call: the watch loop ends on its first pass and the result is true. The
// states stay in m_states until the next run.
bool CClusterMasterProcess::runNodeThreads(int threads, const SessionBody& body) {
  threads = std::clamp(threads, 0, usableNodeCount());
  m_stopSessions = false;
  m_states.clear();
  for (int i = 0; i < threads; ++i) m_states.push_back(std::make_unique<NodeThreadState>());
  struct Start {
    const SessionBody* body;
    NodeThreadState* state;
    int node;
  };
  std::vector<Start> starts;
  // All entries are added before the first thread starts: the threads keep pointers into this
  // vector, and growing it would move the entries.
  for (int i = 0; i < threads; ++i) starts.push_back({&body, m_states[i].get(), i});
  std::vector<std::unique_ptr<tessolin::kx_thread::CThread>> running;
  for (Start& start : starts) {
    running.push_back(std::make_unique<tessolin::kx_thread::CThread>(
        [](tessolin::kx_thread::CThread* thread) -> unsigned {
          thread->bindToProcessor();
          auto& s = *static_cast<Start*>(thread->data());
          try {
            (*s.body)(s.node, *s.state);
          } catch (const std::exception&) {
            tessolin::errorReporter().report(394, -1, __LINE__, __FILE__);
            // This status makes working() false, so the watch loop does not wait on a thread whose
            // body threw.
            s.state->status = NodeThreadState::kException;
          }
          thread->recordCpuTimes();
          return 0;
        },
        &start, -1, false, tessolin::kx_thread::CThread::kDefaultStackSize));
  }
  // Latches the first failure seen, so the kill, the abort and the messages happen once even
  // though other sessions may fail as they are stopped.
  bool nodeFailed = false;
  for (;;) {
    bool anyWorking = false;
    bool allStarted = true;
    std::uint64_t progress = 0;
    for (std::size_t i = 0; i < m_states.size(); ++i) {
      const NodeThreadState& state = *m_states[i];
      anyWorking = anyWorking || state.working();
      allStarted = allStarted && state.status.load() != NodeThreadState::kNotSearching;
      progress += state.progress.load();
      // Reading the atomic failed first is what lets cause and silent be read without a lock,
      // since the session writes them before setting it.
      if (state.failed.load() && !nodeFailed) {
        nodeFailed = true;
        // A node whose session broke off has its connection closed, which
        // ends its search; asked again it would only be waited for again.
        if (state.cause.empty()) markNodeLost(static_cast<int>(i));
        // The other sessions stop at their next poll, and their nodes stop
        // searching for a job that can no longer complete.
        m_stopSessions = true;
        // Sent after markNodeLost, so a broken-off node is skipped; a node that failed with a
        // cause is not marked and still gets the command.
        sendToAllNodes(std::string(commandText(ClusterCommand::KillJob)) + ' ' +
                       std::to_string(jobNumber()));
        // The entries name the message that ends the search, for the job list.
        jobManager().abortJob(1, state.cause.empty() ? kNodeFailed : kNodeMessage);
        if (!state.cause.empty()) {
          tessolin::errorReporter().reportEnding<std::string>(kNodeMessage, jobNumber(), __LINE__,
                                                               __FILE__, state.cause);
        } else {
          reportNodeFailure(static_cast<int>(i));
        }
      }
    }
    // A finished thread counts as started: finished, searching, searching gives true, while one
    // thread not yet started gives false. setPriority sends to the nodes only while this is true.
    m_allNodesSearching = allStarted && anyWorking;
    if (!anyWorking) break;
    // The main thread stays in this loop for the whole run, so requests have to be polled here to
    // be noticed before it ends.
    if (asyncRequest() != nullptr) asyncRequest()->poll(CAsyncRequest::kMainThreadMode);
    sleepMs(kWatchPollMs);
  }
  m_allNodesSearching = false;
  // A thread that no longer works may still be recording its CPU times, and it uses starts, so
  // neither vector may go before the join.
  for (auto& thread : running) thread->join();
  return !nodeFailed;
}

// Ranges are inclusive, so a share with last below first is empty and left out. The text is empty
// for an unchecked node, and reportNodeFailure then drops its sentence about missing entries.
std::string CClusterMasterProcess::checkedSharesText(int node) const {
  if (node < 0 || static_cast<std::size_t>(node) >= m_checkedShares.size()) return {};
  std::string text;
  for (const CheckedShare& checked : m_checkedShares[static_cast<std::size_t>(node)]) {
    if (checked.share.last < checked.share.first) continue;
    text += (text.empty() ? "" : ", ") +
            entriesText(checked.share.first, checked.share.last, checked.database);
  }
  return text;
}

// Every collected error is reported; only the crosslink cap message is also noted as a shortfall,
// because it means the node's share has no scored pairs.
void CClusterMasterProcess::takeNodeErrors(MasterNodeSession& session,
                                           const tessolin::CLUSTER_NODE& node) {
  const std::vector<NodeErrorReport> errors = session.collectErrors();
  session.reportErrors(errors);
  for (const NodeErrorReport& error : errors) {
    if (error.number != kNodeReachedCrosslinkCap) continue;
    tessolin::searchShortfalls().note(
        tessolin::kShortfallCrosslinkCap,
        "The crosslink search stopped short on node " + describeNode(node) +
            ": more intact peptides than its MaxIntactCrosslinkPeptides were candidates for "
            "crosslinking, so no crosslinked pair of its share was scored (the node said: " +
            error.text + ")");
  }
}

// Up to two explanations go out through reportBeforeEnding, and kNodeFailed comes last as the
// message that ends the search.
void CClusterMasterProcess::reportNodeFailure(int node) {
  const tessolin::CLUSTER_NODE& failed = loadedNode(node);
  // What the lab can act on: a node that went quiet, not a socket's error
  // number or a half-read reply.
  if (static_cast<std::size_t>(node) < m_states.size() &&
      m_states[static_cast<std::size_t>(node)]->silent.load()) {
    const int seconds = tessolin::clusterConfig().ipcTimeout;
    tessolin::errorReporter().reportBeforeEnding<std::string>(
        kNodeMessage, jobNumber(), __LINE__, __FILE__,
        "Node " + describeNode(failed) + " stopped answering: nothing came from it for " +
            std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
            " (korvex.dat's IPCTimeout), so it was given up");
  }
  // The node's entries the search lacks, before the message that ends it.
  if (const std::string lacking = checkedSharesText(node); !lacking.empty()) {
    tessolin::errorReporter().reportBeforeEnding<std::string>(
        kNodeMessage, jobNumber(), __LINE__, __FILE__,
        "Node " + describeNode(failed) + " did not complete its " + lacking +
            "; the search has no results for them");
  }
  reportError<int, std::string>(kNodeFailed, __LINE__, __FILE__, failed.port,
                                std::string(failed.address));
}

}  // namespace korvex
