// The by-query session of one node: the job and the node's queries in the
// first pass (the proteins to search again before an error-tolerant pass),
// the progress polls, the node's lists after the pass, its results file
// (and Percolator input file) in the last pass, its errors and the end
// line.
#include <filesystem>
#include <set>

#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/cluster_master_process.h"
#include "nph_korvex/process/error_tolerant_entries.h"
#include "nph_korvex/process/node_split_by_query.h"
#include "tessolin/cluster/cluster_config.h"

namespace korvex {

namespace {

// The job-control word of a pause an administrator's tool writes.
constexpr int kPauseWord = 2;

}  // namespace

bool CClusterMasterProcess::sessionMayPoll() {
  while (!sessionsToStop() && jobControl().jobControl() == kPauseWord) {
    sleepMs(kWatchPollMs);
  }
  // A kill stops the sessions through killJob, once the nodes were told.
  return !sessionsToStop();
}

void CClusterMasterProcess::limitNodeWaits(tessolin::kx_socket& socket) {
  // A node that stops answering fails its session after IPCTimeout; while
  // the job is paused on purpose the nodes are silent too, and are waited
  // for.
  socket.setWaitLimit(tessolin::clusterConfig().ipcTimeout, [this] {
    return !sessionsToStop() && jobControl().jobControl() == kPauseWord;
  });
}

void CClusterMasterProcess::addDatabaseCounts(const std::vector<NodeDatabaseCounts>& counts) {
  const std::lock_guard lock(m_nodeCountsMutex);
  if (m_databaseCounts.size() < counts.size()) m_databaseCounts.resize(counts.size());
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (!counts[i].valid) continue;
    NodeDatabaseCounts& total = m_databaseCounts[i];
    total.sequences += counts[i].sequences;
    total.residues += counts[i].residues;
    total.sequencesAfterTaxonomy += counts[i].sequencesAfterTaxonomy;
    total.valid = true;
  }
}

bool CClusterMasterProcess::followProgress(MasterNodeSession& session, tessolin::kx_socket& socket,
                                           int databases, NodeThreadState& state,
                                           std::vector<NodeDatabaseCounts>& counts) {
  state.status = NodeThreadState::kSearching;
  MasterNodeSession::ProgressHooks hooks;
  hooks.sleepMs = [this](int milliseconds) { sleepMs(milliseconds); };
  hooks.beforePoll = [this] { return sessionMayPoll(); };
  hooks.onProgress = [&state](std::uint64_t figure) { state.progress = figure; };
  switch (session.pollProgress(databases, hooks, counts)) {
    case MasterNodeSession::ProgressEnd::kAborted:
      // The kill reaches the node through its node-side service; the
      // connection has nothing more to carry.
      socket.close(__LINE__, __FILE__);
      state.status = NodeThreadState::kAborted;
      return false;
    case MasterNodeSession::ProgressEnd::kFailed:
      return false;
    case MasterNodeSession::ProgressEnd::kFinished:
      break;
  }
  return true;
}

bool CClusterMasterProcess::receivePassLists(MasterNodeSession& session, int node,
                                             const QuerySessionPlan& plan) {
  if (plan.queryRecords) return receiveQueryRecords(session, node);
  if (plan.proteinLists) return receiveProteinLists(session, plan.databaseCount);
  return true;
}

bool CClusterMasterProcess::receiveProteinLists(MasterNodeSession& session, int databases) {
  CSearchParameters& parameters = getSearchParameters(m_context);
  for (int database = 0; database < databases; ++database) {
    std::set<int> proteins;
    // A list that did not arrive would leave its proteins out of the
    // error-tolerant pass without a word: the session fails instead.
    if (!session.receiveProteinList(database, proteins)) return false;
    const std::lock_guard lock(m_nodeMergeMutex);
    for (const int entry : proteins) addErrorTolerantEntry(parameters, database, entry);
  }
  return true;
}

bool CClusterMasterProcess::fetchNodeFiles(MasterNodeSession& session,
                                           const QuerySessionPlan& plan) {
  const std::string percolator = CClusterNodeSplitByQueryProcess::kPercolatorSuffix;
  return session.fetchFile(plan.remoteResultsFile, plan.localResultsFile) &&
         (!plan.percolatorFile || session.fetchFile(plan.remoteResultsFile + percolator,
                                                    plan.localResultsFile + percolator));
}

void CClusterMasterProcess::holdQuerySession(tessolin::kx_socket& socket, int node,
                                             const QuerySessionPlan& plan,
                                             NodeThreadState& state) {
  MasterNodeSession session(socket, node, plan.job.job);
  bool ok = true;
  if (plan.firstPass) {
    limitNodeWaits(socket);
    ok = session.connect(plan.node, plan.ipcLogging, plan.masterPort) &&
         session.sendJob(plan.job) &&
         session.sendQueryFile(plan.localInputFile, plan.remoteInputFile, plan.node);
  } else if (plan.job.errorTolerantProteins != nullptr) {
    // A later pass on the standard pass's connection: the node has its job
    // and queries, and needs only the proteins to search again.
    ok = session.sendErrorTolerantProteins(*plan.job.errorTolerantProteins,
                                           plan.job.errorTolerantSelection);
  }
  if (ok) {
    std::vector<NodeDatabaseCounts> counts;
    if (!followProgress(session, socket, plan.databaseCount, state, counts)) {
      if (state.status.load() == NodeThreadState::kAborted) return;
      ok = false;
    } else if (plan.takeCounts) {
      // Every node searched the whole databases: one node's counts are the
      // search's.
      addDatabaseCounts(counts);
    }
  }
  if (ok) {
    ok = receivePassLists(session, node, plan) && (!plan.lastPass || fetchNodeFiles(session, plan));
    if (plan.lastPass && socket.isConnected()) takeNodeErrors(session, plan.node);
  }
  if (plan.lastPass || !ok) session.end();
  state.finish(ok, socket.gaveUpWaiting());
}

}  // namespace korvex
