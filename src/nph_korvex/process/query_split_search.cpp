// The search split by query: the upload is dealt into one input file per
// node; each pass runs as one chunk on the nodes, every node searching its
// queries against the whole databases over one connection kept from pass
// to pass; in the last pass every node's results file (and Percolator
// input file) is fetched and merged into the search's results file.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/chunk_loop.h"
#include "nph_korvex/process/cluster_master_process.h"
#include "nph_korvex/process/node_shares.h"
#include "nph_korvex/process/node_split_by_query.h"
#include "nph_korvex/results/fdr_threshold.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/database_holding.h"
#include "tessolin/cluster/node_session_files.h"

namespace korvex {

namespace {

constexpr int kUnreadableNodeValues = 215;
constexpr int kNodeLost = 323;
// How much of an unreadable text its message shows.
constexpr std::size_t kShownRecordText = 80;

// The upload's view of the loaded nodes: it deals the queries to them in
// the order of the slots, and may take fewer nodes than loaded. A search
// not yet split by query is switched to it by switchToQuery, which loads
// the nodes, when the upload finds more MS/MS queries than one chunk takes.
class MasterUploadHost : public EngineUploadParsingHost {
 public:
  MasterUploadHost(std::vector<int>& slots, bool byQuery, std::function<void()> switchToQuery)
      : m_slots(slots), m_byQuery(byQuery), m_switchToQuery(std::move(switchToQuery)) {}
  bool isSplitByQueryMaster() const override { return m_byQuery; }
  void setSplitByQuery() override {
    if (m_byQuery) return;
    m_switchToQuery();
    m_byQuery = true;
  }
  int nodeCount() const override { return tessolin::clusterConfig().nodeCount; }
  void setNodeCount(int count) override { tessolin::clusterConfig().nodeCount = count; }
  std::vector<int> nodeSlotCounts() const override {
    const tessolin::CLUSTER_CONFIG& config = tessolin::clusterConfig();
    std::vector<int> counts;
    for (int node = 0; node < std::min(config.nodeCount, tessolin::CLUSTER_CONFIG::kMaxNodes);
         ++node) {
      counts.push_back(config.nodes[node + 1].threads);
    }
    return counts;
  }
  std::vector<int> nodeSlots() const override { return m_slots; }
  void setNodeSlots(const std::vector<int>& slots) override { m_slots = slots; }

 private:
  std::vector<int>& m_slots;
  bool m_byQuery;
  std::function<void()> m_switchToQuery;
};

// The slots a per-query record text spans: its records and '?' marks,
// '$' between them.
int recordSlots(const std::string& text) {
  return text.empty() ? 0 : static_cast<int>(std::count(text.begin(), text.end(), '$')) + 1;
}

}  // namespace

void CClusterMasterProcess::parseUploadFile(CProgressReporterBase& reporter) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  // A crosslinked pair may join peptides of two entries that different
  // nodes hold, and a node's crosslink pass pairs only its own share's
  // peptides: split by sequence, pairs would be lost. Every node holding a
  // share of the queries searches the whole databases, so split by query
  // the pass finds what the command line finds.
  if (parameters.crosslinkSearch) {
    setSplitMode(kSplitByQuery);
  } else if (parameters.searchKind != kSearchMis) {
    // A fingerprint or a sequence query scores each protein over every
    // query of the search (its protein hits, their scores, the score
    // distribution): no node holding a share of the queries can, and the
    // merge of their files drops protein hits. Split by sequence, such a
    // search gives the command line's answer.
    setSplitMode(kSplitBySequence);
    CStandaloneProcess::parseUploadFile(reporter);
    return;
  }
  const auto takeNodes = [this, &reporter] {
    waitForSubCluster(reporter);
    loadSubClusterNodes();
  };
  const bool byQuery = m_splitMode == kSplitByQuery;
  if (byQuery) takeNodes();
  // Split by sequence every chunk of queries goes to every node in turn: a
  // search of more queries than a chunk holds is faster dealt out whole,
  // so the upload switches it to split by query once it has counted them.
  MasterUploadHost host(m_nodeQuerySlots, byQuery, [this, &takeNodes] {
    setSplitMode(kSplitByQuery);
    takeNodes();
  });
  m_nodeInputFiles = parseUploadWith(host, m_nodeOffsets);
}

void CClusterMasterProcess::setSplitMode(int splitMode) {
  m_splitMode = splitMode;
  if (CProcessHost* host = g_processHost.load()) host->driver().setClusterMode(splitMode);
}

bool CClusterMasterProcess::_readChunkFile(const std::string& fileName, bool firstChunk,
                                           bool errorTolerant) {
  if (m_splitMode == kSplitByQuery) return true;
  return CStandaloneProcess::_readChunkFile(fileName, firstChunk, errorTolerant);
}

bool CClusterMasterProcess::runChunkOnMaster(CExeDriver& driver, CProgressReporterBase& reporter,
                                             bool, bool& result) {
  if (m_splitMode != kSplitByQuery) return false;
  std::vector<std::uint64_t> entries;
  result = false;
  if (!initChunkIteration(driver, entries, false)) return true;
  if (m_nodeResultFiles.empty()) {
    for (int node = 0; node < usableNodeCount(); ++node) {
      m_nodeResultFiles.push_back(nodeResultFileName(getResultsFileName(), node));
    }
  }
  _selectDatabase(0);
  m_chunks.chunkIndex = 0;
  m_chunks.chunkCount = 1;
  std::unique_ptr<ChunkLoopSteps> steps = makeChunkSteps(driver, reporter, entries);
  steps->beginFirstChunk();
  const bool searched = _doChunk(driver, reporter);
  steps->freeChunk(false);
  steps->endChunk();
  result = searched && finishChunkIteration();
  return true;
}

QuerySessionPlan CClusterMasterProcess::queryPlan(CExeDriver& driver, int node) const {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const tessolin::CLUSTER_CONFIG& config = tessolin::clusterConfig();
  const auto at = static_cast<std::size_t>(node);
  QuerySessionPlan plan;
  plan.job = sequenceJob(driver);
  plan.job.inputOffset = at < m_nodeOffsets.size() ? m_nodeOffsets[at] : 0;
  plan.node = config.nodes[node + 1];
  plan.ipcLogging = config.ipcLogging;
  plan.masterPort = config.nodes[0].port;
  plan.databaseCount = static_cast<int>(parameters.databaseNames.size());
  plan.localInputFile = at < m_nodeInputFiles.size() ? m_nodeInputFiles[at] : std::string();
  plan.remoteInputFile = tessolin::nodeInputFileFor(jobNumber());
  plan.remoteResultsFile = tessolin::nodeResultsFileFor(jobNumber());
  plan.localResultsFile = m_nodeResultFiles[at];
  plan.percolatorFile = plan.job.uploadStart.decoy && plan.job.uploadStart.percolator;
  plan.firstPass = m_nodeSockets.size() <= at || !m_nodeSockets[at]->isConnected();
  plan.lastPass = _passNo == _passesTotal - 1;
  // An error-tolerant search chooses its proteins from every node's
  // standard pass: from their per-query records with decoys (the
  // false-discovery threshold), else from the proteins each node chose.
  const bool errorTolerant = parameters.automaticErrorTolerant;
  const bool standardPass = _passNo == kStandardPass;
  plan.queryRecords = parameters.decoySearch && (errorTolerant ? standardPass : plan.lastPass);
  plan.proteinLists = errorTolerant && standardPass && !parameters.decoySearch;
  plan.takeCounts = node == 0;
  return plan;
}

bool CClusterMasterProcess::nodesHoldTheMastersDatabases() {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const tessolin::CLUSTER_CONFIG& config = tessolin::clusterConfig();
  std::string faults;
  for (std::size_t i = 0; i < parameters.databaseNames.size(); ++i) {
    // A library's matches are joined by spectrum, whichever nodes hold it:
    // only those that do must hold the master's.
    const bool library =
        i < parameters.databaseTypes.size() && parameters.databaseTypes[i] == kSpectralLibrary;
    const std::string& database = parameters.databaseNames[i];
    const tessolin::MastersVersion version = mastersVersion(database);
    for (int node = 0; node < usableNodeCount(); ++node) {
      const tessolin::CLUSTER_NODE& named = config.nodes[node + 1];
      const std::optional<tessolin::DatabaseHolding> holding =
          tessolin::askDatabaseHolding(config, named, jobNumber(), database, version);
      if (!holding) {
        // The node would get a share of the queries it cannot search.
        markNodeLost(node);
        jobManager().abortJob(1, kNodeLost);
        reportNodeFailure(node);
        return false;
      }
      const std::string fault =
          otherVersionFault(describeNode(named), database, *holding, version, library);
      if (!fault.empty()) faults += (faults.empty() ? "" : ". ") + fault;
    }
  }
  if (faults.empty()) return true;
  // Each node searches its share of the queries against the whole
  // databases it holds: another version would give other matches, said
  // nowhere.
  reportEndingError(faults + "; the search was stopped rather than search another version");
  return false;
}

bool CClusterMasterProcess::searchPassOnNodes(CExeDriver& driver) {
  if (!m_nodeDatabasesChecked) {
    if (!nodesHoldTheMastersDatabases()) return false;
    m_nodeDatabasesChecked = true;
  }
  const int threads = std::min(usableNodeCount(), static_cast<int>(m_nodeResultFiles.size()));
  if (threads < 1) return false;
  while (static_cast<int>(m_nodeSockets.size()) < threads) {
    m_nodeSockets.push_back(std::make_unique<tessolin::kx_socket>());
  }
  m_nodeTargetQueryRecords.assign(static_cast<std::size_t>(threads), {});
  m_nodeDecoyQueryRecords.assign(static_cast<std::size_t>(threads), {});
  std::vector<QuerySessionPlan> plans;
  for (int node = 0; node < threads; ++node) plans.push_back(queryPlan(driver, node));
  m_databaseCounts.clear();
  const bool searched = runNodeThreads(threads, [this, &plans](int node, NodeThreadState& state) {
    const auto at = static_cast<std::size_t>(node);
    holdQuerySession(*m_nodeSockets[at], node, plans[at], state);
  });
  if (!searched) return false;
  // The page closes on the counts the results header gives: the standard
  // pass's.
  if (_passNo == kStandardPass) {
    std::uint32_t sequences = 0;
    std::int64_t residues = 0;
    for (const NodeDatabaseCounts& counts : m_databaseCounts) {
      sequences += counts.sequences;
      residues += static_cast<std::int64_t>(counts.residues);
    }
    setSearchedCounts(sequences, residues);
  }
  if (_passNo != _passesTotal - 1) return true;
  const CSearchParameters& parameters = getSearchParameters(m_context);
  if (parameters.decoySearch && !parameters.automaticErrorTolerant) prepareFdrQueryData(true);
  return mergeNodeResultFiles();
}

bool CClusterMasterProcess::receiveQueryRecords(MasterNodeSession& session, int node) {
  const auto at = static_cast<std::size_t>(node);
  return session.receiveQueryRecords(0, m_nodeTargetQueryRecords[at]) &&
         readableQueryRecords(m_nodeTargetQueryRecords[at], 0) &&
         session.receiveQueryRecords(1, m_nodeDecoyQueryRecords[at]) &&
         readableQueryRecords(m_nodeDecoyQueryRecords[at], 1);
}

bool CClusterMasterProcess::readableQueryRecords(const NodeQueryRecords& records, int list) {
  // Read here, on the node's session, so that records the threshold cannot
  // take fail that node's session instead of leaving its queries out.
  if (records.text.empty()) return true;
  FdrQueryData check;
  check.grow(recordSlots(records.text));
  if (check.fromText(records.text, 0)) return true;
  reportError<std::string, std::string>(
      kUnreadableNodeValues, __LINE__, __FILE__,
      MasterNodeSession::withoutControlCharacters(records.text.substr(0, kShownRecordText)),
      std::string(tessolin::commandText(tessolin::ClusterCommand::GetEtProteins)) + ' ' +
          std::to_string(list));
  return false;
}

void CClusterMasterProcess::collectNodeCounts() {
  if (m_splitMode != kSplitByQuery) return;
  const auto collect = [](FdrQueryData* list, const std::vector<NodeQueryRecords>& nodes) {
    if (list == nullptr) return;
    for (const NodeQueryRecords& records : nodes) {
      const int first = static_cast<int>(list->entries.size());
      list->grow(recordSlots(records.text));
      list->fromText(records.text, first);
    }
  };
  collect(targetFdrData(), m_nodeTargetQueryRecords);
  collect(decoyFdrData(), m_nodeDecoyQueryRecords);
}

bool CClusterMasterProcess::mergeNodeResultFiles() {
  COutfile& outfile = getOutfile(m_context);
  int queries = 0;
  if (!outfile.mergeClusterResults(m_nodeResultFiles, m_nodeQuerySlots, jobManager(), queries)) {
    return false;
  }
  const CSearchParameters& parameters = getSearchParameters(m_context);
  std::uint64_t afterTaxonomy = 0;
  for (const NodeDatabaseCounts& counts : m_databaseCounts) {
    afterTaxonomy += counts.sequencesAfterTaxonomy;
  }
  const bool percolator =
      percolatorSearch(parameters, options()) && !percolatorSwitchedOff() &&
      queries >= options().getPercolatorMinQueries() &&
      afterTaxonomy >= static_cast<std::uint64_t>(options().getPercolatorMinSequences());
  if (percolator && !outfile.mergeNodePercolatorFiles(m_nodeResultFiles)) return false;
  removeNodeResultFiles();
  holderOf(m_queryContext).queryCount = queries;
  return true;
}

void CClusterMasterProcess::removeNodeResultFiles() const {
  std::error_code ignored;
  for (const std::string& file : m_nodeResultFiles) {
    std::filesystem::remove(file, ignored);
    std::filesystem::remove(file + CClusterNodeSplitByQueryProcess::kPercolatorSuffix, ignored);
  }
}

bool CClusterMasterProcess::finaliseChunk() {
  if (m_splitMode != kSplitByQuery) return CStandaloneProcess::finaliseChunk();
  if (m_iteratorArray != nullptr) m_iteratorArray->clearThreads(true);
  runAfterSearchAtTheEnd(holderOf(queryContext()).queryCount);
  return true;
}

}  // namespace korvex
