#include "nph_korvex/process/search_passes.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/params/engine_accessors.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/quantitation/method.h"
#include "nph_korvex/process/crosslink_setup.h"
#include "nph_korvex/process/error_tolerant_entries.h"
#include "nph_korvex/speclib/ms_pep_search.h"
#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/process/search_context_settings.h"
#include "nph_korvex/process/search_end.h"
#include "nph_korvex/process/search_progress.h"
#include "nph_korvex/process/search_thread_pool.h"
#include "nph_korvex/results/fdr_threshold.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "platform/freed_heap.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/tessolin_log.h"
#include "tessolin/process/worker_threads.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex {

using tessolin::WorkerThreadLoan;

namespace {

constexpr int kTraceIteratePasses = 0x60011;
constexpr int kTraceStandardPass = 0x60013;
constexpr int kTraceLaterPass = 0x60014;
constexpr int kTraceCrosslinkPeptides = 0x60015;
constexpr int kTraceFinishSearch = 0x60026;
// Nucleic-acid databases this large run at a lowered priority when results
// addresses are encrypted.
constexpr std::int32_t kLargeNucleicAcidEntries = 4000000;
constexpr int kLargeSearchPriority = -5;

void trace(int number, int line) {
  tessolin::errorReporter().logger().logFormatted(number, __FILE__, line);
}

}  // namespace

bool runPassLoop(PassLoopSteps& steps, std::int32_t& passNo, const PassLoopSwitches& search) {
  bool lastResult = true;
  bool firstPass = true;
  steps.beginPasses();
  while (true) {
    const bool skipped = passNo == kErrorTolerantCrosslinkPass ||
                         (passNo == kCrosslinkPass && !search.crosslinkSearch);
    if (!skipped) {
      if (passNo == kStandardPass && search.decoySearch) steps.makeFdrData();
      steps.startPass();
      const bool prepared =
          passNo == kStandardPass ? steps.prepareStandardPass() : steps.prepareLaterPass(passNo);
      if (!prepared) return false;
      steps.adjustForPass(passNo);
      steps.startPassReport();
      lastResult = steps.runChunks(firstPass);
      if (!lastResult) return false;
      steps.endPassReport();
      steps.endPass();
      firstPass = false;
    }
    ++passNo;
    if (passNo >= search.passesTotal) {
      steps.finishNodeJob(lastResult);
      --passNo;
      return true;
    }
  }
}

// ---- the process's steps ----

void ProcessPassSteps::beginPasses() {
  // The progress spreads each pass over the chunks the upload was split
  // into.
  ChunkState& chunks = m_process.chunkState();
  chunks.chunkCount = std::max(1, holderOf(m_process.queryContext()).chunkCount);
  m_process.initProgress();
  getSearchParameters(m_process.context()).currentDatabase = 0;
  m_process.resetPassFlags();
}

void ProcessPassSteps::makeFdrData() { m_process.makeFdrQueryData(); }

void ProcessPassSteps::startPass() {
  holderOf(m_process.queryContext()).queryStatistics[0] = 0;
  if (CPercentage* progress = m_process.percentage()) progress->startPass();
}

bool ProcessPassSteps::prepareStandardPass() {
  trace(kTraceStandardPass, __LINE__);
  if (!prepareStandardQueries()) return false;
  m_process.waitForSubCluster(m_reporter);
  if (!registerJob()) return false;
  getSearchParameters(m_process.context()).setupIonSeriesForPass();
  return true;
}

bool ProcessPassSteps::prepareStandardQueries() {
  CGlobalContext* context = m_process.context();
  CModGroups& groups = getModGroups(context);
  if (getSearchParameters(context).crosslinkSearch) {
    if (!prepareCrosslinkCollection()) return false;
    const CSeqIteratorArray* array = m_process.iteratorArray();
    const CrossLinkerSites sites =
        array != nullptr ? crossLinkerSitesOf(*array) : CrossLinkerSites{};
    if (!groups.buildGroups(false, false, nullptr, &sites)) return false;
  } else if (!groups.buildGroups(false, false)) {
    return false;
  }
  return readFirstChunk(false);
}

bool ProcessPassSteps::readFirstChunk(bool errorTolerantPass) {
  CGlobalContext* context = m_process.context();
  QueryArrayHolder& holder = holderOf(m_process.queryContext());
  holder.array.clear();
  ChunkState& chunks = m_process.chunkState();
  chunks.chunkCount = std::max(1, holder.chunkCount);
  chunks.chunkIndex = chunks.singleChunk ? std::max(0, chunks.chunkIndex) : 0;
  chunks.queriesBefore = 0;
  holder.currentChunk = chunks.chunkIndex;
  if (!m_process._readChunkFile(m_process.getChunkFileName(), true, errorTolerantPass)) {
    return false;
  }
  getModGroups(context).prepareMassComponents(errorTolerantPass);
  return getSearchParameters(context).checkFragmentTolerance();
}

bool ProcessPassSteps::prepareCrosslinkCollection() {
  const CSearchParameters& parameters = getSearchParameters(m_process.context());
  if (!crosslinkSetUp(getModGroups(m_process.context()), m_process.iteratorArray(),
                      m_process.getNodeModGroups(), parameters.massType,
                      m_process.crosslinkNames(), m_process.crosslinkMassLines())) {
    return false;
  }
  if (CSeqIteratorArray* array = m_process.iteratorArray()) {
    CrosslinkCollectionRules& rules = array->collectionRules();
    rules.minLength = parameters.crosslinkMinLength >= 0 ? parameters.crosslinkMinLength
                                                         : getOptions().minPepLenInSearch;
    rules.linkedProteins = m_process.crosslinkProteins();
    rules.databaseNames = parameters.databaseNames;
  }
  return true;
}

bool ProcessPassSteps::registerJob() {
  if (!m_process._registerJobAndDatabases(m_priorityCap)) return false;
  // The master of a search split by query writes no sections of its own:
  // its results file is the nodes' merged. Its nodes write theirs whole.
  const bool mergedFromNodes =
      m_process.isSplitByQuery() && m_process.kind() == ProcessKind::kClusterMaster;
  getOutfile(m_process.context()).createFiles(m_process.spectralLibraryDriver(), mergedFromNodes);
  return true;
}

bool ProcessPassSteps::prepareLaterPass(int pass) {
  trace(kTraceLaterPass, __LINE__);
  if (pass == kErrorTolerantPass) {
    m_process.prepareErrorTolerantProteins(false);
    m_process.prepareFdrQueryData(!m_process.computesFdrLocally());
  }
  if (!prepareLaterQueries(pass)) return false;
  if (pass == kCrosslinkPass) prepareCrosslinkCandidates();
  return true;
}

bool ProcessPassSteps::prepareLaterQueries(int pass) {
  CModGroups& groups = getModGroups(m_process.context());
  groups.clear();
  groups.resetMethod(m_process.getNodeModGroups());
  if (!groups.buildGroups(pass == kErrorTolerantPass, pass == kCrosslinkPass)) return false;
  holderOf(m_process.queryContext()).resetForPass();
  ChunkState& chunks = m_process.chunkState();
  if (!chunks.singleChunk) chunks.chunkIndex = -1;
  chunks.queriesBefore = 0;
  return true;
}

void ProcessPassSteps::prepareCrosslinkCandidates() {
  trace(kTraceCrosslinkPeptides, __LINE__);
  CSeqIteratorArray* array = m_process.iteratorArray();
  if (array == nullptr) return;
  m_process.setCrosslinkPairs(*array, static_cast<std::uint64_t>(std::max(
                                          0, getOptions().maxIntactCrosslinkPeptides)));
  CSearchParameters& parameters = getSearchParameters(m_process.context());
  // Crosslinked pairs are matched whole: the rest of the search never
  // cleaves.
  parameters.enzymeName = CSearchParameters::kNoCleaveTitle;
  parameters.prepareEnzyme(true);
}

void ProcessPassSteps::adjustForPass(int) {
  m_process._adjustForErrorTolerantPass();
  getModGroups(m_process.context()).setMassType();
}

void ProcessPassSteps::startPassReport() { m_process.startPassReport(m_reporter); }

bool ProcessPassSteps::runChunks(bool firstPass) {
  return m_process._iterateChunks(m_driver, m_reporter, firstPass);
}

void ProcessPassSteps::endPassReport() { m_process.endPassReport(m_reporter); }

void ProcessPassSteps::endPass() {
  if (CPercentage* progress = m_process.percentage()) progress->endPass();
}

void ProcessPassSteps::finishNodeJob(bool lastChunkLoopResult) {
  m_process.finishNodeJob(lastChunkLoopResult);
}

// ---- the process's operations of the pass loop ----

std::unique_ptr<PassLoopSteps> CProcessBase::makePassSteps(CExeDriver& driver,
                                                           CProgressReporterBase& reporter,
                                                           int priorityCap) {
  return std::make_unique<ProcessPassSteps>(*this, driver, reporter, priorityCap);
}

bool CProcessBase::_iteratePasses(CExeDriver& driver, CProgressReporterBase& reporter,
                                  int priorityCap) {
  trace(kTraceIteratePasses, __LINE__);
  const CSearchParameters& parameters = getSearchParameters(m_context);
  PassLoopSwitches search;
  search.passesTotal = _passesTotal;
  search.crosslinkSearch = parameters.crosslinkSearch;
  search.decoySearch = parameters.decoySearch;
  std::unique_ptr<PassLoopSteps> steps = makePassSteps(driver, reporter, priorityCap);
  return runPassLoop(*steps, _passNo, search);
}

void CProcessBase::resetPassFlags() { m_percolatorFeaturesDuringSearch = false; }

void CProcessBase::makeFdrQueryData() {
  const int growth = holderOf(m_queryContext).queryStatistics[0];
  auto make = [growth] {
    return OwnedPart<FdrQueryData>(new FdrQueryData(growth), [](FdrQueryData* d) { delete d; });
  };
  m_targetFdrData = make();
  m_decoyFdrData = make();
}

bool CProcessBase::prepareFdrQueryData(bool flag) {
  CSearchParameters& parameters = getSearchParameters(m_context);
  if (!flag || !parameters.decoySearch) return true;
  collectNodeCounts();
  FdrThresholdInputs in;
  in.decoySearch = parameters.decoySearch;
  in.automaticErrorTolerant = parameters.automaticErrorTolerant;
  in.targetFdrPercent = parameters.targetFdrPercent;
  in.fdrSignificanceThreshold = &m_fdrSignificanceThreshold;
  in.computesFdrLocally = computesFdrLocally();
  in.target = m_targetFdrData.get();
  in.decoy = m_decoyFdrData.get();
  in.freeResultLists = [this] { freeResultLists(); };
  in.setSignificanceThreshold = [&parameters](double threshold) {
    parameters.firstPassThreshold = threshold;
  };
  in.addErrorTolerantProtein = [&parameters](int database, int entry) {
    addErrorTolerantEntry(parameters, database, entry);
  };
  in.reportUnreachable = [this](double target) { reportError(626, __LINE__, __FILE__, target); };
  in.reportClosest = [this](double target, double closest, double threshold) {
    reportError(627, __LINE__, __FILE__, target, closest, threshold);
  };
  if (m_fdrSearch) in.search = m_fdrSearch;
  prepareFdrThreshold(true, in);
  return true;
}

bool CProcessBase::_registerJobAndDatabases(int priorityCap) {
  CSearchParameters& parameters = getSearchParameters(m_context);
  m_registrationTime = now();
  const char* searchType = parameters.searchKind == kSearchPmf   ? "PMF"
                           : parameters.searchKind == kSearchMis ? "MIS"
                                                                 : "SQ";
  // Counted again where the entries are claimed, under the claim's lock:
  // searches that start at the same moment all passed the counts the
  // driver took before.
  if (!isClusterNode()) {
    m_jobManager.setRunningLimits(getOptions().maxConcurrentSearches,
                                  getOptions().maxSearchesPerUser);
  }
  const bool registered =
      m_registrationHooks.registerJob
          ? m_registrationHooks.registerJob(parameters.databaseNames, searchType)
          : m_jobManager.registerJob(parameters.databaseNames, m_subCluster, parameters.userName,
                                     parameters.userEmail, parameters.userId, parameters.title,
                                     searchType, parameters.enzymeKind != 1 ? 1 : 0, true);
  if (!registered) return false;

  const int running = countRunningJobs();
  if (running > getOptions().maxConcurrentSearches && !isClusterNode()) {
    reportError(51, __LINE__, __FILE__);
    return false;
  }

  int priority = std::min(jobControl().jobPriority(), priorityCap);
  std::vector<DatabaseRecordFacts> records;
  for (const std::string& name : parameters.databaseNames) records.push_back(databaseFacts(name));
  const bool largeNucleicAcid =
      parameters.hasNucleicAcidDatabase != 0 &&
      std::any_of(records.begin(), records.end(), [](const DatabaseRecordFacts& facts) {
        return facts.entries > kLargeNucleicAcidEntries;
      });
  if (getOptions().encryptURL != 0 && largeNucleicAcid) {
    priority = std::min(priority, kLargeSearchPriority);
  }
  m_jobManager.setJobPriority(priority);
  m_registeredPriority = priority;

  for (const DatabaseRecordFacts& facts : records) {
    if (facts.tooLong > 0) reportError(252, __LINE__, __FILE__, static_cast<int>(facts.tooLong));
  }
  ignoreTaxonomyOfUncompiled(parameters);

  return registerSpectralLibraries(parameters);
}

// Opens the pass's spectral libraries with their indexes. A later pass
// replaces the libraries of the earlier one (and drops their indexes).
bool CProcessBase::registerSpectralLibraries(CSearchParameters& parameters) {
  const auto isLibrary = [&parameters](std::size_t i) {
    return i < parameters.databaseTypes.size() && parameters.databaseTypes[i] == kSpectralLibrary;
  };
  bool any = false;
  for (std::size_t i = 0; i < parameters.databaseNames.size(); ++i) any = any || isLibrary(i);
  if (!any) return true;
  if (m_spectralLibraryDriver == nullptr) {
    m_spectralLibraryDriver =
        OwnedPart<MSPepSearch>(new MSPepSearch, [](MSPepSearch* driver) { delete driver; });
  }
  MSPepSearch& driver = *m_spectralLibraryDriver;
  driver.setDatabaseCount(static_cast<int>(parameters.databaseNames.size()));
  bool refused = false;
  for (std::size_t i = 0; i < parameters.databaseNames.size(); ++i) {
    if (!isLibrary(i)) continue;
    const tessolin::CONTROL_FILE_DB* record =
        m_jobManager.getDatabaseEntry(parameters.databaseNames[i]);
    const std::string path = record != nullptr ? tessolin::fieldText(record->fastaPath) : "";
    // The library's accession rule is the one its database makes current
    // (a library that is not online has none and cannot be opened anyway).
    if (record != nullptr) parameters.setCurrentDatabase(static_cast<int>(i));
    const std::string rule = record != nullptr ? parameters.accessionRule.pattern : "";
    if (!driver.addNistMspFile(static_cast<int>(i), path, rule)) {
      reportError(568, __LINE__, __FILE__, path, driver.lastLibraryError(static_cast<int>(i)));
      refused = true;
    }
  }
  if (refused) return false;
  MSPepSearch::Setup setup;
  setup.configuration = tessolin::getDatFile();
  setup.subCluster = m_subCluster;
  setup.databaseNames = parameters.databaseNames;
  setup.jobManager = &m_jobManager;
  if (CProcessHost* host = g_processHost.load()) setup.session = host->session();
  setup.parameters = &parameters;
  const std::string error = driver.finishInitialise(setup);
  if (!error.empty()) {
    reportError(568, __LINE__, __FILE__, std::string(), error);
    return false;
  }
  return true;
}

int CProcessBase::countRunningJobs() const {
  if (m_registrationHooks.runningJobs) return m_registrationHooks.runningJobs();
  if (m_controlFile == nullptr || !m_controlFile->isOpen()) return 0;
  return m_controlFile->countRunningJobs(nullptr, -1);
}

// korvex.dat may name a taxonomy for a database whose compiled files have
// none (compiled before the line named it, or without its table): such a
// database cannot be filtered, and its search says so rather than search
// every entry in silence.
void CProcessBase::ignoreTaxonomyOfUncompiled(CSearchParameters& parameters) {
  for (std::size_t i = 0;
       i < parameters.taxonomyDatabases.size() && i < parameters.databaseNames.size(); ++i) {
    const TaxonomyChoice* choice = parameters.taxonomyChoiceFor(static_cast<int>(i));
    const std::string& name = parameters.databaseNames[i];
    if (choice == nullptr || compiledWithTaxonomy(name)) continue;
    reportError(251, __LINE__, __FILE__, name.c_str(), choice->title.c_str(), name.c_str());
    parameters.taxonomyDatabases[i] = false;
  }
}

bool CProcessBase::compiledWithTaxonomy(const std::string& name) const {
  const tessolin::CONTROL_FILE_DB* record = m_jobManager.getDatabaseEntry(name);
  return record == nullptr || tessolin::loadShared(record->taxonomyFiles) > 0;
}

CProcessBase::DatabaseRecordFacts CProcessBase::databaseFacts(const std::string& name) const {
  if (m_registrationHooks.databaseFacts) return m_registrationHooks.databaseFacts(name);
  DatabaseRecordFacts facts;
  if (const tessolin::CONTROL_FILE_DB* record = m_jobManager.getDatabaseEntry(name)) {
    facts.entries = tessolin::loadShared(record->sequenceCount);
    facts.tooLong = tessolin::loadShared(record->sequencesTooLong);
    facts.statisticsFile = tessolin::getStatsFileName(record);
  }
  return facts;
}

void CProcessBase::_selectDatabase(int index) {
  CSearchParameters& parameters = getSearchParameters(m_context);
  if (index < 0 || index >= static_cast<int>(parameters.databaseNames.size())) return;
  const std::string& name = parameters.databaseNames[static_cast<std::size_t>(index)];
  m_jobManager.setCurrentDatabase(name);
  parameters.setCurrentDatabase(index);
}

void CProcessBase::_adjustForErrorTolerantPass() {
  if (_passNo < kErrorTolerantPass) return;
  CSearchParameters& parameters = getSearchParameters(m_context);
  if (parameters.cleaveRules) parameters.cleaveRules->semiSpecific = true;
  parameters.missedCleavages = errorTolerantMissedCleavages(parameters.missedCleavages);
}

void CProcessBase::noteShortfall(tessolin::SearchShortfall kind, int /*messageNumber*/,
                                 const std::string& sentence) {
  tessolin::searchShortfalls().note(kind, sentence);
}

void CProcessBase::setCrosslinkPairs(CSeqIteratorArray& array, std::uint64_t limit) {
  std::int64_t total = 0;
  const bool gathered =
      array.gatherCrossLinkPeptides(static_cast<std::int64_t>(std::min<std::uint64_t>(
                                        limit, static_cast<std::uint64_t>(INT64_MAX))),
                                    total);
  std::optional<std::int64_t> pairs;
  if (gathered) pairs = crosslinkPairCount(array.crosslinkCandidates().size(), limit);
  if (!pairs) {
    // Too many candidates: the pass runs with nothing to pair.
    const int shownLimit = static_cast<int>(std::min<std::uint64_t>(limit, INT_MAX));
    reportError(611, __LINE__, __FILE__, shownLimit);
    noteShortfall(
        tessolin::kShortfallCrosslinkCap, 611,
        "The crosslink search stopped short: more than " + std::to_string(shownLimit) +
            " intact peptides (MaxIntactCrosslinkPeptides) were candidates for crosslinking, "
            "so no crosslinked pair was scored.");
    array.crosslinkCandidates().clear();
    array.setPairCount(0);
  } else {
    array.setPairCount(*pairs);
  }
  array.setCollectionClosed(true);
  // The gathering's per-thread lists are freed into their threads' heaps.
  platform::returnFreedHeapToSystem();
}

// ---- the search run ----

bool CPercentage::runSearch(CProcessBase& process, CExeDriver& driver,
                            CProgressReporterBase& reporter, std::uint64_t /*taskId*/,
                            int timeLimit, int priorityCap) {
  const CSearchParameters& parameters = getSearchParameters(process.context());
  process.setAsyncRequest(std::make_unique<CAsyncRequest>(
      &process, process.startTime(), timeLimit, parameters.userName,
      static_cast<int>(std::strtol(parameters.userId.c_str(), nullptr, 10))));
  process.setPepProb(OwnedPart<CPepProb>(new CPepProb, [](CPepProb* p) { delete p; }));

  SearchContextSettings ownSettings;
  const SearchContextSettings* settings = process.searchContextSettings();
  if (settings == nullptr) {
    ownSettings = makeSearchContextSettings(parameters, process.jobNumber());
    settings = &ownSettings;
  }
  auto array = std::make_unique<CSeqIteratorArray>(
      settings, std::max(1, getModGroups(process.context()).groupCount));
  process.setIteratorArray(array.get());
  process.clearChunkResults();
  tessolin::searchShortfalls().clear();

  bool ran = false;
  {
    // One set of search threads for every chunk, database and pass (those
    // that parsed the peak list where they were started for it); they end
    // with the passes, before the search is finished, and on any way out
    // of them. Started, or topped up, before the first chunk is read, so
    // that its read, its preparation and its lists borrow them rather than
    // start threads of their own.
    process.startSearchThreadsAhead(driver);
    std::unique_ptr<SearchThreadPool> threads = process.takeSearchThreadsAhead();
    if (threads == nullptr) threads = std::make_unique<SearchThreadPool>();
    process.setSearchThreadPool(threads.get());
    // The steps between rounds borrow the idle search threads rather than
    // start threads of their own.
    const WorkerThreadLoan loan(*threads);
    const struct Detach {
      CProcessBase& process;
      ~Detach() { process.setSearchThreadPool(nullptr); }
    } detach{process};
    ran = process._iteratePasses(driver, reporter, priorityCap);
  }
  ran = ran && finishSearch(process, driver, reporter);
  process.setIteratorArray(nullptr);
  process.clearChunkResults();
  array.reset();
  return ran;
}

bool CPercentage::finishSearch(CProcessBase& process, CExeDriver& driver,
                               CProgressReporterBase& reporter) {
  trace(kTraceFinishSearch, __LINE__);
  if (CPercentage* progress = process.percentage()) {
    progress->endPass();
    progress->deactivate();
  }
  const std::int64_t inputSeconds = process.inputReadTime() - process.startTime();
  const std::int64_t waitingSeconds = process.registrationTime() - process.inputReadTime();
  // The results file and its marker are complete: the search ends finished
  // unless a stop came first, once a file named by "-f" is in its place. The
  // entries say so before the page does, so that a client who leaves
  // during the closing page leaves its results. Its temporary files go
  // first: a finished entry never stands beside files by which the monitor
  // would take a search killed at that moment for one that ended before
  // finishing.
  // A results file that lost a write is no result, however whole its end
  // looks: the search ends on the failure, whose stop removes the file,
  // and a file named by "-f" stays as it was.
  const COutfile& outfile = getOutfile(process.context());
  if (!outfile.noOutput() && outfile.writeFailed()) {
    const std::string shown =
        driver.isResultsFileGiven() ? driver.resultsFilePath() : process.getResultsFileName();
    process.reportError<std::string, std::string, std::string>(
        12, __LINE__, __FILE__, shown, "writing",
        tessolin::kx_errs::systemErrorText(static_cast<unsigned>(outfile.writeError())));
    return false;
  }
  driver.deleteTemporaryFiles(true, process.getResultsFileName());
  std::string notMoved;
  const SearchEndKind end = process.searchEnd().finishAfter(
      [&process, &notMoved] { return process.moveResultsIntoPlace(notMoved); },
      [&process, inputSeconds, waitingSeconds] {
        process.jobManager().setShortfalls(tessolin::searchShortfalls().kinds());
        process.jobManager().finishJob(static_cast<int>(inputSeconds),
                                       static_cast<int>(waitingSeconds), 1, &process.cpuTimes());
      });
  // Stopped first: the stop ends the process on its own thread.
  if (end == SearchEndKind::kStopped) parkUntilProcessEnds();
  if (end == SearchEndKind::kOpen) {
    // The stop this fatal message makes removes the file written aside;
    // the named file stays as it was.
    process.reportError<std::string, std::string, std::string>(
        12, __LINE__, __FILE__, driver.resultsFilePath(), "writing", notMoved);
    return false;
  }
  process.setResultsUrl(reporter, driver.getSessionId());
  return true;
}

}  // namespace korvex
