// The search split by sequence: per chunk every node gets the job and the
// chunk's queries, searches its share of each database's entries, and
// hands its lists back into the lists of the thread it stands for; the
// chunk is then merged and written as a standalone search's chunk.
#include <algorithm>
#include <cstdlib>

#include "kxparser/security/kx_security.h"
#include "kxparser/security/kx_session.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/cluster_master_process.h"
#include "nph_korvex/process/node_shares.h"
#include "nph_korvex/process/search_assembly.h"
#include "nph_korvex/results/query_hit_list.h"
#include "nph_korvex/speclib/ms_pep_search.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/seqdb/database_stats.h"
#include "tessolin/cluster/node_commands.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kErrorFromNode = 615;

bool searchesLibrary(const CSearchParameters& parameters, int pass) {
  const bool anyLibrary = std::find(parameters.databaseTypes.begin(), parameters.databaseTypes.end(),
                                    kSpectralLibrary) != parameters.databaseTypes.end();
  return anyLibrary && pass < kErrorTolerantPass && !parameters.manualErrorTolerant;
}

// The groups of the session's user that security knows, for the nodes'
// visibility of modifications; none without a session with security on,
// and none for the users 2 and 3, who see every group anyway.
std::vector<int> sessionGroupIds() {
  CProcessHost* host = g_processHost.load();
  tessolin::kx_session* session = host != nullptr ? host->session() : nullptr;
  if (session == nullptr || !session->isSecurityEnabled()) return {};
  const int user = session->getUserID();
  if (user < 0 || user == 2 || user == 3) return {};
  tessolin::kx_security security(session->getSecurityFiles());
  std::vector<int> ids;
  for (const int id : security.getAllGroupIDs()) {
    if (security.getGroupFromID(id).isUserInGroup(user)) ids.push_back(id);
  }
  return ids;
}

CSeqIterateResults* listOf(const seqIterateExtra* context) {
  return context != nullptr ? dynamic_cast<CSeqIterateResults*>(context->currentResults())
                            : nullptr;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> nodeEnvironment(std::size_t formLength) {
  std::vector<std::pair<std::string, std::string>> environment;
  for (const char* name : MasterNodeSession::kCgiVariables) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    // The node reads the form the master sends, not the master's upload.
    environment.emplace_back(name, std::string(name) == "CONTENT_LENGTH"
                                       ? std::to_string(formLength)
                                       : std::string(value));
  }
  return environment;
}

bool CClusterMasterProcess::prepareChunkSearch(const ChunkSearchSetup& chunk) {
  // By query the master holds no queries and no result lists: the nodes
  // search and write.
  const bool prepared =
      m_splitMode == kSplitByQuery || CStandaloneProcess::prepareChunkSearch(chunk);
  // The nodes' hits are merged into them as they arrive: no search thread
  // here leaves time to make them in.
  if (prepared && m_splitMode != kSplitByQuery && databaseSearch() != nullptr) {
    databaseSearch()->completeMasterLists();
  }
  // The chunk's new master lists point at no node's hits any more.
  m_nodeHitLists.clear();
  setThreadStatuses(this);
  return prepared;
}

tessolin::MastersVersion CClusterMasterProcess::mastersVersion(const std::string& database) const {
  const DatabaseRecordFacts facts = databaseFacts(database);
  return {std::max(0, facts.entries), tessolin::storedFingerprint(facts.statisticsFile)};
}

std::vector<std::int64_t> CClusterMasterProcess::nodeSequenceCounts(bool& sharesFit) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const tessolin::CLUSTER_CONFIG& config = tessolin::clusterConfig();
  std::vector<std::int64_t> counts(static_cast<std::size_t>(usableNodeCount()), 0);
  m_checkedShares.assign(counts.size(), {});
  m_leftOutNodes.assign(counts.size(), false);
  sharesFit = true;
  std::vector<std::string> faults;
  std::set<int> unanswered;
  // How many of the databases each node left unanswered.
  std::vector<std::size_t> silences(counts.size(), 0);
  for (std::size_t i = 0; i < parameters.databaseNames.size(); ++i) {
    const std::string& database = parameters.databaseNames[i];
    const tessolin::MastersVersion version = mastersVersion(database);
    const std::int64_t entries = version.entries;
    const std::string line = tessolin::holdingQuestion(database, version);
    // A library's entries may be held whole by several nodes: its matches
    // are joined by spectrum. A sequence database's entries must each be
    // searched once, or the candidate counts and thresholds are not the
    // standalone search's.
    const bool library = i < parameters.databaseTypes.size() &&
                         parameters.databaseTypes[i] == kSpectralLibrary;
    std::vector<NodeShare> shares;
    std::vector<std::string> absent;
    bool anyHolds = false;
    std::vector<std::string> otherVersions;
    std::vector<int> silent;
    bool everyShareKnown = true;
    for (std::size_t node = 0; node < counts.size(); ++node) {
      const tessolin::CLUSTER_NODE& named = config.nodes[node + 1];
      char reply[tessolin::kx_socket::kReplyBufferSize] = {};
      if (tessolin::sendCommandToNode(config, named, jobNumber(), line.c_str(), reply) != 1) {
        silent.push_back(static_cast<int>(node));
        ++silences[node];
        continue;
      }
      const char* values = reply + tessolin::kReplyValuesOffset;
      counts[node] += std::max(0LL, std::atoll(values));
      const std::optional<NodeShare> share = nodeShareFromReply(named.hostName, values);
      if (share) {
        // Every node of the search holds the master's version of each
        // sequence database, or the search cannot tell where the entries
        // of the node without it went; a library, where a node holds it.
        const std::optional<tessolin::DatabaseHolding> holding =
            tessolin::databaseHoldingFromReply(values);
        const std::string other =
            otherVersionFault(describeNode(named), database, *holding, version, true);
        if (!other.empty()) otherVersions.push_back(other);
        if (holding->whole == 0) {
          absent.push_back(otherVersionFault(describeNode(named), database, *holding, version,
                                             false));
        } else {
          anyHolds = true;
        }
        shares.push_back(*share);
        m_checkedShares[node].push_back({database, *share, entries});
      } else {
        everyShareKnown = false;
      }
    }
    // Where some node holds the database, one without it is a node set up
    // short (where none does, the search says so below).
    if (!library && anyHolds) otherVersions.insert(otherVersions.end(), absent.begin(), absent.end());
    if (library) {
      faults.insert(faults.end(), otherVersions.begin(), otherVersions.end());
      for (std::vector<CheckedShare>& checked : m_checkedShares) {
        std::erase_if(checked, [&](const CheckedShare& c) { return c.database == database; });
      }
      continue;
    }
    // Another version's entries are not the master's, however the shares
    // fall: that is the fault to mend first.
    if (!otherVersions.empty()) {
      for (const std::string& other : otherVersions) {
        faults.push_back(other + ", then run korvex-makedb --node-shares on this computer");
      }
      continue;
    }
    if (!everyShareKnown) continue;
    std::string fault = nodeShareFault(database, entries, shares);
    if (!silent.empty()) {
      // A node that did not answer may hold what the others leave out: the
      // search cannot know that it would search every entry.
      if (!fault.starts_with(kNoNodeHolds)) continue;
      std::string names;
      for (const int node : silent) {
        names += (names.empty() ? "" : ", ") + describeNode(config.nodes[node + 1]);
        unanswered.insert(node);
      }
      fault = (silent.size() == 1 ? "Node " : "Nodes ") + names +
              " did not answer, and no other node holds " + fault.substr(kNoNodeHolds.size());
    }
    if (!fault.empty()) {
      faults.push_back(fault + " in sub cluster " + std::to_string(m_subCluster) +
                       "; run korvex-makedb --node-shares on this computer to share the "
                       "databases among the nodes again");
    }
  }
  // Where no node holds anything (and every node answered),
  // reportNoNodeSequences says so once.
  if (unanswered.empty() &&
      std::all_of(counts.begin(), counts.end(), [](std::int64_t n) { return n == 0; })) {
    return counts;
  }
  if (!faults.empty()) {
    std::string text;
    for (const std::string& fault : faults) text += (text.empty() ? "" : ". ") + fault;
    sharesFit = false;
    // The search cannot give the whole database's answer: it ends here,
    // saying why, on the page or command line as in the logs.
    reportEndingError(text);
    return counts;
  }
  leaveOutSilentNodes(silences, parameters.databaseNames.size());
  return counts;
}

void CClusterMasterProcess::leaveOutSilentNodes(const std::vector<std::size_t>& silences,
                                                std::size_t databases) {
  if (databases == 0) return;
  const std::set<int> alreadyLost = lostNodeSlots();
  std::string names;
  int named = 0;
  for (std::size_t node = 0; node < silences.size(); ++node) {
    if (silences[node] != databases) continue;
    m_leftOutNodes[node] = true;
    const int slot = static_cast<int>(node) + 1;
    // Named once a search, not again at every chunk.
    if (alreadyLost.contains(slot)) continue;
    markNodeLost(static_cast<int>(node));
    names += (names.empty() ? "" : ", ") + describeNode(tessolin::clusterConfig().nodes[slot]);
    ++named;
  }
  if (named == 0) return;
  // The search is whole without them, but its user is told which nodes it
  // went without, on its page and among its results file's warnings.
  reportError<std::string>(kErrorFromNode, __LINE__, __FILE__,
                           (named == 1 ? "Node " : "Nodes ") + names +
                               " did not answer; the other nodes of sub cluster " +
                               std::to_string(m_subCluster) +
                               " hold every entry of the searched databases, and the search "
                               "goes on without " +
                               (named == 1 ? "it" : "them"));
}

void CClusterMasterProcess::reportEndingError(const std::string& text) {
  jobManager().abortJob(1, kErrorFromNode);
  tessolin::errorReporter().reportEnding<std::string>(kErrorFromNode, jobNumber(), __LINE__,
                                                       __FILE__, text);
}

NodeSessionJob CClusterMasterProcess::sequenceJob(CExeDriver& driver) const {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  NodeSessionJob job;
  job.identityLine = driver.getNodeCommand(jobNumber());
  job.job = jobNumber();
  job.environment = nodeEnvironment(m_nodeForm.size());
  NodeUploadSettings& u = job.uploadStart;
  u.job = jobNumber();
  u.decoy = parameters.decoySearch;
  u.percolator = !percolatorSwitchedOff() &&
                 percolatorSearch(parameters, options());
  u.secondPass = parameters.automaticErrorTolerant && _passNo >= kErrorTolerantPass;
  u.databaseCount = static_cast<int>(parameters.databaseNames.size());
  if (u.secondPass) {
    // The proteins the standard pass chose from every node's work: split by
    // sequence each node searches those of its share again, split by query
    // every node searches them all with its queries.
    job.errorTolerantProteins = &parameters.perDatabaseSets;
    job.errorTolerantSelection = fdrSignificanceThreshold();
  }
  job.autoSelectCharge = getOptions().autoSelectCharge;
  job.groupIds = sessionGroupIds();
  // The form's instrument and those the queries name: a node reads the
  // instruments' fragmentation rules by these names.
  job.instrumentTexts = getSearchData(m_context).instrumentNames;
  job.form = m_nodeForm;
  return job;
}

bool CClusterMasterProcess::searchChunkOnNodes(CExeDriver& driver) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const int threads = m_iteratorArray != nullptr
                          ? std::min(m_threadCount, m_iteratorArray->requestedThreads())
                          : 0;
  if (threads < 1) {
    // No node to search on: the job's entries end as a failed node's do,
    // or they would count against the concurrent-search limit.
    jobManager().abortJob(1);
    return false;
  }
  const NodeSessionJob job = sequenceJob(driver);
  const tessolin::CLUSTER_CONFIG& config = tessolin::clusterConfig();
  std::vector<SequenceSessionPlan> plans(static_cast<std::size_t>(threads));
  // The lists each node's thread stands for, chosen here: the node threads
  // never switch the contexts' lists.
  m_iteratorArray->standInForThreads(threads);
  m_iteratorArray->selectTargetResults();
  for (int t = 0; t < threads; ++t) {
    SequenceSessionPlan& plan = plans[static_cast<std::size_t>(t)];
    plan.job = job;
    plan.node = config.nodes[t + 1];
    plan.ipcLogging = config.ipcLogging;
    plan.masterPort = config.nodes[0].port;
    plan.databaseCount = static_cast<int>(parameters.databaseNames.size());
    plan.chunkFile = getChunkFileName();
    plan.chunkIndex = m_chunks.chunkIndex;
    plan.chunkCount = std::max(1, m_chunks.chunkCount);
    if (static_cast<std::size_t>(t) < m_checkedShares.size()) {
      plan.checkedShares = m_checkedShares[static_cast<std::size_t>(t)];
    }
    plan.leftOut = static_cast<std::size_t>(t) < m_leftOutNodes.size() &&
                   m_leftOutNodes[static_cast<std::size_t>(t)];
    NodeResultTargets& targets = plan.targets;
    const seqIterateExtra* context = m_iteratorArray->context(t, 0);
    targets.target = listOf(context);
    targets.masterTarget = m_targetResults;
    targets.masterDecoy = parameters.decoySearch ? m_decoyResults : nullptr;
    targets.errorTolerantPass = _passNo >= kErrorTolerantPass;
    targets.receivesLibrary = searchesLibrary(parameters, _passNo);
    targets.databaseCount = plan.databaseCount;
    targets.accessionWidth = kOccurrenceAccessionWidth;
    targets.mergeMutex = &m_nodeMergeMutex;
    targets.makeHitList = [this]() -> CQueryHitList* {
      const std::lock_guard lock(m_nodeMergeMutex);
      std::unique_ptr<CQueryHitList> list = m_iteratorArray->createHitList();
      return list ? m_nodeHitLists.emplace_back(std::move(list)).get() : nullptr;
    };
    if (context != nullptr) {
      targets.library = dynamic_cast<CSeqIterateResults*>(context->results(ResultRole::kLibrary));
    }
  }
  if (parameters.decoySearch) {
    m_iteratorArray->selectDecoyResults();
    for (int t = 0; t < threads; ++t) {
      plans[static_cast<std::size_t>(t)].targets.decoy = listOf(m_iteratorArray->context(t, 0));
    }
    m_iteratorArray->selectTargetResults();
  }
  return runNodeThreads(threads, [this, &plans](int node, NodeThreadState& state) {
    holdSequenceSession(node, plans[static_cast<std::size_t>(node)], state);
  });
}

void CClusterMasterProcess::addNodeCountsToLists(int node,
                                                 const std::vector<NodeDatabaseCounts>& counts) {
  const std::lock_guard lock(m_nodeCountsMutex);
  for (std::size_t database = 0; database < counts.size(); ++database) {
    const NodeDatabaseCounts& line = counts[database];
    if (!line.valid) continue;
    ThreadDatabaseCounts share;
    share.entriesRead = static_cast<std::int32_t>(line.sequences);
    share.entriesAfterTaxonomy = static_cast<std::int32_t>(line.sequencesAfterTaxonomy);
    // A node whose entries a taxonomy chose counts residues only once: the
    // first node's figure stands for the database.
    share.residuesSearched = node > 0 && line.flag == 1 ? 0 : static_cast<std::int64_t>(line.residues);
    share.taxonomyApplied = line.flag == 1;
    for (CMasterResults* list : {m_targetResults, m_decoyResults}) {
      if (list != nullptr) list->collectThreadCounts(static_cast<int>(database), {&share, 1});
    }
  }
}

void CClusterMasterProcess::holdSequenceSession(int node, const SequenceSessionPlan& plan,
                                                NodeThreadState& state) {
  // A node the search went on without holds nothing it counts on.
  if (plan.leftOut) return state.finish(true);
  tessolin::kx_socket socket;
  MasterNodeSession session(socket, node, plan.job.job);
  limitNodeWaits(socket);
  bool ok = session.connect(plan.node, plan.ipcLogging, plan.masterPort) &&
            session.sendJob(plan.job) && handOverCheckedShares(session, plan, state) &&
            session.sendChunk(plan.chunkFile, plan.chunkIndex, plan.chunkCount);
  if (ok) {
    std::vector<NodeDatabaseCounts> counts;
    if (!followProgress(session, socket, plan.databaseCount, state, counts)) {
      if (state.status.load() == NodeThreadState::kAborted) return;
      ok = false;
    } else {
      addNodeCountsToLists(node, counts);
      NodeResultsReceiver receiver(session, socket, plan.job.job, m_partTransfer);
      ok = receiver.receive(plan.targets);
      if (ok) takeLibraryCommands(receiver.libraryCommands());
      if (socket.isConnected()) takeNodeErrors(session, plan.node);
    }
  }
  if (socket.isConnected()) session.end();
  state.finish(ok, socket.gaveUpWaiting());
}

bool CClusterMasterProcess::handOverCheckedShares(MasterNodeSession& session,
                                                  const SequenceSessionPlan& plan,
                                                  NodeThreadState& state) {
  for (const CheckedShare& checked : plan.checkedShares) {
    const std::optional<std::string> reply =
        session.ask(checkedShareLine(checked.database, checked.share, checked.masterEntries));
    if (!reply) return false;
    if (tessolin::isAcknowledged(*reply)) continue;
    const std::string refusal = tessolin::commandText(tessolin::ClusterCommand::Error);
    const std::string values = reply->starts_with(refusal + ' ') ? reply->substr(refusal.size() + 1)
                                                                 : std::string();
    state.cause = shareRefusalText(describeNode(plan.node), checked.database, checked.share, values) +
                  "; search again, and when this goes on run korvex-makedb --node-shares on this "
                  "computer";
    return false;
  }
  return true;
}

void CClusterMasterProcess::takeLibraryCommands(const std::vector<std::string>& commands) {
  MSPepSearch* driver = spectralLibraryDriver();
  if (driver == nullptr) return;
  const std::lock_guard lock(m_nodeMergeMutex);
  for (std::size_t database = 0; database < commands.size(); ++database) {
    // Shown in the results header only, never run; a bare acknowledgement
    // (a node that ran no library program) keeps the command.
    if (!commands[database].empty()) {
      driver->setCommandLine(static_cast<int>(database), commands[database]);
    }
  }
}

bool CClusterMasterProcess::iterateDatabasesForChunk(CExeDriver& driver, CProgressReporterBase&,
                                                     bool, bool) {
  return m_splitMode == kSplitByQuery ? searchPassOnNodes(driver) : searchChunkOnNodes(driver);
}

int CClusterMasterProcess::getNumberOfThreads(CExeDriver&) {
  if (m_chunkEntryTotal < static_cast<std::uint64_t>(options().getPercolatorMinSequences())) {
    m_percolatorOff = true;
  }
  int threads = usableNodeCount();
  if (m_splitMode == kSplitBySequence) {
    loadSubClusterNodes();
    bool sharesFit = true;
    const std::vector<std::int64_t> counts = nodeSequenceCounts(sharesFit);
    threads = sharesFit ? std::min(threadsForNodeSequences(counts), usableNodeCount()) : 0;
    if (threads == 0 && sharesFit) reportNoNodeSequences();
  }
  setThreadCount(threads);
  setLargestThreadCount(std::max(threads, 1));
  return threads;
}

void CClusterMasterProcess::reportNoNodeSequences() {
  std::string names;
  for (const std::string& database : getSearchParameters(m_context).databaseNames) {
    names += (names.empty() ? "" : ", ") + database;
  }
  reportEndingError("No node of sub cluster " + std::to_string(m_subCluster) +
                    " holds sequences of the searched databases (" + names + ")");
}

}  // namespace korvex
