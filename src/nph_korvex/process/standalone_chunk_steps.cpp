#include "nph_korvex/process/standalone_chunk_steps.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/scoring/pmf_model_expectations.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_iterations.h"
#include "nph_korvex/input/query_preparation.h"
#include "nph_korvex/process/chunk_preparation.h"
#include "nph_korvex/process/chunk_reader.h"
#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/process/search_progress.h"
#include "nph_korvex/results/fdr_threshold.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/scoring/group_inputs_from_chunk.h"
#include "nph_korvex/scoring/ion_score_tables.h"
#include "nph_korvex/scoring/ion_score_views.h"
#include "nph_korvex/scoring/pmf_group_inputs.h"
#include "nph_korvex/scoring/pmf_model.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "tessolin/messages/tessolin_log.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::destroyOnWorkers;
using tessolin::runBeside;

namespace {

constexpr int kTracePrepareSearchChunk = 0x60018;
constexpr int kMaxTabulatedPeptideLength = 254;
// Below this many queries a worker costs more to start than it saves.
constexpr std::size_t kQueriesFreedPerWorker = 64;

}  // namespace

// ---- the steps ----

void StandaloneChunkSteps::beginFirstChunk() {
  holderOf(m_process.queryContext()).currentChunk = m_process.chunkState().chunkIndex;
  CPercentage* progress = m_process.percentage();
  if (progress != nullptr && progress->active()) progress->beginChunk(m_entriesPerDatabase);
  tessolin::errorReporter().reportRepeatedErrors(m_process.jobNumber(), __LINE__, __FILE__);
  if (CProcessHost* host = g_processHost.load()) host->setTaskRunning();
}

void StandaloneChunkSteps::clearForNextChunk() {
  const bool errorTolerant = m_process.passNo() >= kErrorTolerantPass;
  CModGroups& groups = getModGroups(m_process.context());
  if (groups.mainComponent) groups.mainComponent->clearTables();
  for (int g = 0; g < groups.groupCount; ++g) {
    groups.groups[g].clearTables();
    groups.groups[g].setupModifications(errorTolerant);
  }
  QueryArrayHolder& holder = holderOf(m_process.queryContext());
  m_process.leaveChunkQueries();
  holder.intensitySeen = false;
  holder.intensitiesDiffer = false;
  holder.firstIntensity = -1.0;
}

void StandaloneChunkSteps::beginChunk() {
  CPercentage* progress = m_process.percentage();
  if (progress != nullptr && progress->active()) progress->beginChunk(m_entriesPerDatabase);
}

bool StandaloneChunkSteps::readChunk(int chunkIndex, bool errorTolerantPass) {
  holderOf(m_process.queryContext()).currentChunk = chunkIndex;
  const std::string fileName = m_process.getChunkFileName();
  if (!m_chunkSearched) return m_process._readChunkFile(fileName, false, errorTolerantPass);
  // The last chunk's lists and contexts are freed on an idle search thread
  // while this one reads the file (its own readers leave threads idle),
  // rather than after it; with no thread to spare, after it as before.
  bool read = false;
  runBeside([&] { read = m_process._readChunkFile(fileName, false, errorTolerantPass); },
            [&] { m_process.releaseChunkSearch(); });
  return read;
}

void StandaloneChunkSteps::prepareMassComponents() {
  getModGroups(m_process.context()).prepareMassComponents(m_process.passNo() >=
                                                          kErrorTolerantPass);
  getSearchParameters(m_process.context()).setupIonSeriesForPass();
}

void StandaloneChunkSteps::prepareChunk() { m_process._prepareSearchChunk(); }

bool StandaloneChunkSteps::doChunk(bool) {
  m_chunkSearched = true;
  return m_process._doChunk(m_driver, m_reporter);
}

// What a chunk made is kept for the next one, which reuses it.
void StandaloneChunkSteps::freeChunk(bool) {}

StandaloneChunkSteps::~StandaloneChunkSteps() { m_process.runWorkWhileSearching(); }

void StandaloneChunkSteps::deleteChunkFile(int chunkIndex) {
  holderOf(m_process.queryContext()).currentChunk = chunkIndex;
  const std::string name = m_process.getChunkFileName();
  if (name.empty()) return;
  CExeDriver& driver = m_driver;
  m_process.doWhileSearching([&driver, name] { driver.removeFile(name); });
}

void StandaloneChunkSteps::endChunk() {
  if (CPercentage* progress = m_process.percentage()) progress->endChunk();
}

// ---- the process's operations of the chunk loop ----

// Not in shares: side by side the workers mostly waited for each other at
// the heaps' locks (a query's blocks lie in the heaps of the threads that
// read and prepared it) and for their own wake-ups, and took longer than
// this thread alone (bsa at 8 threads).
void CProcessBase::leaveChunkQueries() {
  QueryArrayHolder& holder = holderOf(m_queryContext);
  m_chunks.queriesBefore += static_cast<std::int32_t>(holder.array.queries.size());
  holder.array.clear();
}

// In shares rather than one by one on the caller while the search's threads
// wait.
void CProcessBase::freeChunkQueries() {
  QueryArrayHolder& holder = holderOf(m_queryContext);
  const auto workers = static_cast<std::size_t>(std::max(largestThreadCount(), 1));
  destroyOnWorkers(workers, kQueriesFreedPerWorker, holder.array.queries, holder.array.sources);
  holder.array.clear();
}

std::unique_ptr<ChunkLoopSteps> CProcessBase::makeChunkSteps(
    CExeDriver& driver, CProgressReporterBase& reporter,
    const std::vector<std::uint64_t>& entriesPerDatabase) {
  return std::make_unique<StandaloneChunkSteps>(*this, driver, reporter, entriesPerDatabase);
}

bool CProcessBase::_iterateChunks(CExeDriver& driver, CProgressReporterBase& reporter,
                                  bool firstChunk) {
  bool masterResult = false;
  if (runChunkOnMaster(driver, reporter, firstChunk, masterResult)) return masterResult;
  std::vector<std::uint64_t> entries;
  if (!initChunkIteration(driver, entries, true)) return false;
  _selectDatabase(0);
  m_chunks.chunkCount = std::max(1, holderOf(m_queryContext).chunkCount);
  std::unique_ptr<ChunkLoopSteps> steps = makeChunkSteps(driver, reporter, entries);
  if (!runChunkLoop(*steps, m_chunks, _passNo, _passesTotal, firstChunk)) return false;
  return finishChunkIteration();
}

std::vector<std::uint64_t> CProcessBase::entriesPerDatabase() {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const std::size_t databases = parameters.databaseNames.size();
  std::vector<std::uint64_t> entries(databases, 0);
  // The crosslink pass's entries are its candidates, each searched with
  // its partners.
  const std::uint64_t pairsPerDatabase =
      m_iteratorArray != nullptr && databases > 0
          ? static_cast<std::uint64_t>(m_iteratorArray->crosslinkCandidates().size()) / databases
          : 0;
  for (std::size_t i = 0; i < databases; ++i) {
    if (!parameters.accessions.empty()) {
      entries[i] = _passNo == kCrosslinkPass ? pairsPerDatabase : parameters.accessions.size();
    } else if (_passNo >= kErrorTolerantPass) {
      entries[i] = i < parameters.perDatabaseSets.size() ? parameters.perDatabaseSets[i].size() : 0;
    } else if (_passNo == kCrosslinkPass) {
      entries[i] = pairsPerDatabase;
    } else if (const TaxonomyChoice* choice = parameters.taxonomyChoiceFor(static_cast<int>(i))) {
      // Only the entries the taxonomy selects are searched, and counted.
      const DatabaseRecordFacts facts = databaseFacts(parameters.databaseNames[i]);
      entries[i] = static_cast<std::uint64_t>(std::max<std::int32_t>(
          0, taxonomyEntryCount(facts.statisticsFile, choice->title, jobNumber())));
    } else {
      entries[i] = static_cast<std::uint64_t>(
          std::max<std::int32_t>(0, databaseFacts(parameters.databaseNames[i]).entries));
    }
  }
  return entries;
}

bool CProcessBase::initChunkIteration(CExeDriver& driver, std::vector<std::uint64_t>& entries,
                                      bool thresholds) {
  entries = entriesPerDatabase();
  const CSearchParameters& parameters = getSearchParameters(m_context);
  m_chunkEntryTotal = std::accumulate(entries.begin(), entries.end(), std::uint64_t{0});

  if (parameters.crosslinkSearch && _passNo != kCrosslinkPass) {
    const std::uint64_t proteins =
        crosslinkProteinCount(parameters.databaseNames, entries, m_linkedProteins);
    if (proteins > m_maxCrosslinkProteins) {
      reportError(619, __LINE__, __FILE__, static_cast<int>(std::min<std::uint64_t>(proteins, INT_MAX)),
                  static_cast<int>(std::min<std::uint64_t>(m_maxCrosslinkProteins, INT_MAX)));
      return false;
    }
  }
  // After the protein check: selecting a database to read its thread
  // setting reports what is wrong with it, and a search refused above
  // should not report more.
  if (int* address = getThreadCountAddress()) {
    int largest = 0;
    for (std::size_t i = 0; i < parameters.databaseNames.size(); ++i) {
      largest = std::max(largest, searchThreadsFor(driver, static_cast<int>(i)));
    }
    if (largest == 0) largest = driver.getThreadCount(-1);
    *address = std::max(1, largest);
  }
  if (thresholds) {
    const double n = static_cast<double>(std::max<std::uint64_t>(1, m_chunkEntryTotal));
    m_mixtureThresholds = {10 * std::log10(20 * n), 10 * std::log10(n)};
  }
  getNumberOfThreads(driver);
  return true;
}

int CProcessBase::databaseThreadSetting(int database) {
  CSearchParameters& parameters = getSearchParameters(m_context);
  // The passes begin with database 0 current in name only: its entry is
  // chosen here, or its thread setting would read as "every processor".
  if (database != parameters.currentDatabase || parameters.currentDatabaseEntry == nullptr) {
    _selectDatabase(database);
  }
  const tessolin::kx_databaseentry* entry = parameters.currentDatabaseEntry;
  return entry != nullptr ? entry->getThreads() : -1;
}

int CProcessBase::searchThreadsFor(CExeDriver& driver, int database) {
  return driver.getThreadCount(databaseThreadSetting(database));
}

void CProcessBase::_prepareSearchChunk() {
  tessolin::errorReporter().logger().logFormatted(kTracePrepareSearchChunk, __FILE__, __LINE__);
  CSearchParameters& parameters = getSearchParameters(m_context);
  const EngineOptions& engineOptions = getOptions();
  bool intensityOff = false;
  bool mixtureOff = false;
  parameters.checkPmfIterationModes(parameters.quantitationChosen(),
                                    engineOptions.iteratePMFIntensities, &intensityOff,
                                    &mixtureOff);
  reportSegWarnings(intensityOff, mixtureOff);

  const bool errorTolerant = parameters.manualErrorTolerant || _passNo >= kErrorTolerantPass;
  getModGroups(m_context).prepareForChunk(errorTolerant);
  QueryArrayHolder& holder = holderOf(m_queryContext);
  CQueryArray& array = holder.array;
  array.sortAndPrepare(errorTolerant, parameters.pmfIntensityIteration);
  parameters.pmfIntensityIteration = array.iterationCount > 1;

  ChunkFacts facts;
  facts.queries = static_cast<int>(array.queries.size());
  facts.proteinMassSet = parameters.maxProteinResidues != CSearchParameters::kNoProteinMassLimit;
  facts.massOnlyQueries = parameters.massOnlyQueriesPresent;
  facts.semiSpecific = parameters.cleaveRules && parameters.cleaveRules->semiSpecific;
  facts.tagQueries = parameters.tagQueriesPresent;
  facts.etagQueries = parameters.etagQueriesPresent;
  facts.cleavageRules = parameters.cleaveRules != nullptr;
  facts.mixtureMode = parameters.pmfMixtureMode;
  facts.isotopeErrors = parameters.isotopeErrors;
  if (dropsProteinMass(facts)) {
    reportError(237, __LINE__, __FILE__);
    parameters.maxProteinResidues = CSearchParameters::kNoProteinMassLimit;
  }
  // Once set it stays set for the rest of the process.
  m_chunkTables.noRefinement = m_chunkTables.noRefinement || noRefinement(facts);
  m_chunkTables.peptideScoreScale = peptideScoreScale(parameters.fragmentWindowAt1000);
  m_chunkTables.peptideScores = peptideScoreTable(m_chunkTables.peptideScoreScale);
  if ((facts.tagQueries || facts.etagQueries) && parameters.quantitationChosen()) {
    reportError(485, __LINE__, __FILE__);
  }

  const int maxProteinLength = std::min(engineOptions.maxSequenceLen, CPepProb::kMaxTabulatedLength);
  if (m_pepProb) {
    PmfScoringSettings settings = m_pepProb->settings();
    settings.noRefinement = m_chunkTables.noRefinement;
    settings.maxMissedCleavages = parameters.missedCleavages;
    // The mixture search weighs each hit's queries by their expectations.
    settings.perQueryExpectations = parameters.scoresFingerprints() && parameters.pmfMixtureMode;
    m_pepProb->setSettings(settings);
    const std::array<double, 26>& frequencies = defaultResidueFrequencies();
    // The search's variable modifications (every group has them alike).
    const CModGroups& modGroups = getModGroups(m_context);
    const std::vector<PmfVariableMod> variableMods =
        modGroups.groupCount > 0 ? pmfVariableModsOf(modGroups.groups[0].variableModifications)
                                 : std::vector<PmfVariableMod>{};
    m_pepProb->computeModFactors(variableMods, frequencies);
    std::vector<double> ruleProbabilities;
    const PmfCleavage cleavage =
        pmfCleavageOf(parameters.cleaveRules.get(), frequencies, ruleProbabilities);
    m_pepProb->buildTables(cleavage, parameters.missedCleavages, parameters.peptideTolerance,
                           parameters.peptideToleranceUnit,
                           std::min(kMaxTabulatedPeptideLength, array.maxLength + 1),
                           maxProteinLength);
  }

  // seq() patterns ask for ion scoring without giving fragments to score:
  // a search whose queries carry no fragments needs no fragment tolerance,
  // and without one it has no ion tables.
  const bool ionTables =
      facts.tagQueries || facts.etagQueries ||
      (parameters.ionScoringNeeded &&
       (parameters.fragmentPeaksPresent || parameters.hasFragmentToleranceUnit));
  if (ionTables) {
    // The instruments' fragment offsets follow the pass's main mass component.
    const CModGroups& groups = getModGroups(m_context);
    const CMassComponent* main = groups.mainComponent ? groups.mainComponent.get()
                                 : groups.groupCount > 0 ? &groups.groups[0]
                                                         : nullptr;
    const bool prepared =
        main != nullptr
            ? prepareChunkIonTables(parameters, getSearchData(m_context), holder,
                                    fragmentMassesOf(*main, parameters.massType),
                                    _passNo == kCrosslinkPass)
            : setupIonScoreTables(getSearchData(m_context), parameters.fragmentTolerance,
                                  parameters.fragmentToleranceUnit, holder,
                                  parameters.maxSeriesCount, parameters.maxDoubleSeriesCount,
                                  _passNo == kCrosslinkPass);
    if (!prepared) {
      // The unit comes from the fragment tolerance unit field: the message
      // names it.
      reportError(21, __LINE__, __FILE__, std::to_string(parameters.fragmentToleranceUnit),
                  "ITOLU");
    }
  }

  m_chunkTables.searchMode = chunkSearchMode(facts);
  if (m_chunkTables.searchMode == kSearchModeFingerprint && m_pepProb) {
    const PmfModelExpectations expectations(*m_pepProb);
    buildPmfTables(array, modGroupsOf(m_queryContext), expectations, engineOptions.maxSequenceLen);
  }
}

bool CProcessBase::_doChunk(CExeDriver& driver, CProgressReporterBase& reporter) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const bool worker = isWorker();
  const int chunkQueries = static_cast<int>(holderOf(m_queryContext).array.queries.size());
  if (_passNo == kStandardPass && parameters.decoySearch && m_targetFdrData) {
    m_targetFdrData->grow(chunkQueries);
    if (m_decoyFdrData) m_decoyFdrData->grow(chunkQueries);
  }
  markLastChunk(driver);

  ChunkSearchSetup setup;
  setup.passNo = _passNo;
  setup.errorTolerantPass = parameters.manualErrorTolerant || _passNo >= kErrorTolerantPass;
  setup.crosslinkPass = _passNo == kCrosslinkPass;
  setup.chunkIndex = m_chunks.chunkIndex;
  setup.moreChunksFollow = m_moreChunksFollow;

  setNodeThreadCount();
  if (m_iteratorArray != nullptr) {
    // Crosslink candidates come from the standard pass's last chunk, when
    // the whole search's queries bound the candidates.
    const bool lastChunk = m_chunks.singleChunk || m_chunks.chunkIndex >= m_chunks.chunkCount - 1;
    const bool collect = parameters.crosslinkSearch && _passNo == kStandardPass && lastChunk;
    const EngineOptions& options = getOptions();
    m_iteratorArray->setModGroups(getModGroups(m_context).groupCount);
    // The search threads make their own lists as they begin, in their own
    // heaps and side by side, rather than a round of workers before them.
    m_iteratorArray->leaveListsToSearchThreads(searchThreadsMakeTheirLists());
    m_iteratorArray->createArray(
        m_largestThreadCount, setup.crosslinkPass, setup.errorTolerantPass, collect,
        CrosslinkIteratorFunctor(options.matchOppositeCrosslinkPairs, parameters.interLink,
                                 options.minPepLenInSearch));
  }
  startNodeService();
  bool searched = prepareChunkSearch(setup);
  if (searched) startOutputBesideSearch();
  if (searched) {
    searched = iterateDatabasesForChunk(driver, reporter, setup.errorTolerantPass,
                                        setup.crosslinkPass);
  }
  if (searched && m_iteratorArray != nullptr) m_iteratorArray->makePendingLists();
  if (searched) {
    afterDatabases();
    if (shouldPostProcessResults()) {
      finishChunkSearch(setup);
      // The page closes on the counts the results header gives: the
      // standard pass's. A later pass searches fewer entries (the
      // error-tolerant pass's proteins, the crosslink pass's candidates).
      if (_passNo == kStandardPass) {
        std::uint32_t sequences = 0;
        std::int64_t residues = 0;
        for (CMasterResults* list : {m_targetResults, m_libraryResults}) {
          if (list == nullptr || (list == m_libraryResults && !worker)) continue;
          for (const std::int32_t count : list->sequencesSearched()) sequences += count;
          for (const std::int64_t count : list->residuesSearched()) residues += count;
        }
        setSearchedCounts(sequences, residues);
      }
    }
    searched = finaliseChunk();
  }
  if (m_iteratorArray != nullptr) m_iteratorArray->clearThreads(false);
  clearChunkResults();
  return searched;
}

}  // namespace korvex
