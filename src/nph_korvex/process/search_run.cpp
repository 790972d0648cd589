// The process's steps of the search run: pass choice and the checks that
// refuse a search, progress set-up, the last-chunk flag, chunk reading and
// the standalone process's per-database thread steps.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_databaseentry.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/process/chunk_reader.h"
#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/process/search_progress.h"
#include "nph_korvex/process/worker_process.h"
#include "nph_korvex/util/seq_iterate_extra.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/messages/tessolin_log.h"

namespace korvex {
namespace {

constexpr int kSearchJobType = 1;
constexpr int kTraceFinaliseChunk = 0x60025;

// An entry list counts as given when at least one accession is named; choosePasses takes it as one
// of its inputs.
bool hasEntryList(const CSearchParameters& parameters) { return !parameters.accessions.empty(); }

// One flag per entry of databaseTypes, in the same order: three databases of which the second is a
// spectral library give false, true, false.
std::vector<bool> spectralLibraries(const CSearchParameters& parameters) {
  std::vector<bool> libraries;
  for (const int type : parameters.databaseTypes) libraries.push_back(type == kSpectralLibrary);
  return libraries;
}

}  // namespace

// Leaves the decision to choosePassesFor and copies its result out. _passesTotal is input and
// output at once, so a second call starts from the count the first one left. The two flags and the
// count are written even when the choice is refused.
bool CProcessBase::choosePasses(bool errorTolerant, bool entryListGiven, bool& automatic,
                                bool& manual) {
  const PassChoice choice = choosePassesFor(errorTolerant, entryListGiven, _passesTotal,
                                            spectralLibraries(getSearchParameters(m_context)));
  automatic = choice.automatic;
  manual = choice.manual;
  _passesTotal = choice.passesTotal;
  // The numbers in the list are not used: two refusals give message 591 twice.
  for ([[maybe_unused]] const int number : choice.refusals) reportError(591, __LINE__, __FILE__);
  return choice.refusals.empty();
}

// Checks in three steps: refusals known from the request alone, the pass choice, then refusals
// that depend on that choice. A failed step does not stop the later ones, so all messages come out
// together. _checkSearchCombinations reads the two flags set here and so needs this to have run
// first.
bool CProcessBase::checkErrorTolerantSettings() {
  CSearchParameters& parameters = getSearchParameters(m_context);
  parameters.automaticErrorTolerant = false;
  parameters.manualErrorTolerant = false;
  bool ok = true;
  for ([[maybe_unused]] const int number :
       errorTolerantRefusalsBefore(parameters.errorTolerant, parameters.etagQueriesPresent)) {
    reportError(427, __LINE__, __FILE__);
    ok = false;
  }
  bool automatic = false;
  bool manual = false;
  // The call stands left of && so that it runs even when ok is already false; the other way round,
  // the flags and the pass count would stay unchosen after an earlier refusal.
  ok = choosePasses(parameters.errorTolerant, hasEntryList(parameters), automatic, manual) && ok;
  parameters.automaticErrorTolerant = automatic;
  parameters.manualErrorTolerant = manual;
  // Tests the automatic flag just chosen, not the user's setting. Number 496 has its own message;
  // any other is reported as 416.
  for (const int number : errorTolerantRefusalsAfter(automatic, parameters.etagQueriesPresent,
                                                     parameters.enzymeKind)) {
    if (number == 496) {
      reportError(496, __LINE__, __FILE__);
    } else {
      reportError(416, __LINE__, __FILE__);
    }
    ok = false;
  }
  return ok;
}

// The crosslinking method is prepared first because it writes interLink and intraLink, which the
// switches copy further down. Filled earlier, the switches would miss the method's settings.
bool CProcessBase::_checkSearchCombinations() {
  CSearchParameters& parameters = getSearchParameters(m_context);
  CModGroups& groups = getModGroups(m_context);
  groups.clear();
  groups.resetMethod();
  // The method's settings reach the search parameters through the registry
  // (IntraLink, InterLink, LoopLink and the limits).
  if (groups.method && !parameters.crosslinkingMethod.empty()) {
    groups.method->setCrossLinkingMethod(parameters.crosslinkingMethod);
    groups.method->prepareCrossLinking();
    // The limit is raised to 0 before the cast: -1 would otherwise become the largest 64-bit
    // number, which is no limit at all.
    setCrosslinkProteins(parameters.crosslinkAccessions,
                         static_cast<std::uint64_t>(std::max(0, parameters.crosslinkMaxProteins)));
  }
  // What the preparation left in the search parameters and the crosslink proteins is kept; the
  // groups and the method are reset again.
  groups.clear();
  groups.resetMethod();

  CombinationSwitches search;
  search.crosslinkSearch = parameters.crosslinkSearch;
  search.decoySearch = parameters.decoySearch;
  search.nucleicAcid = parameters.hasNucleicAcidDatabase != 0;
  search.enzymeKind = parameters.enzymeKind;
  search.automaticErrorTolerant = parameters.automaticErrorTolerant;
  search.manualErrorTolerant = parameters.manualErrorTolerant;
  search.interLink = parameters.interLink;
  search.intraLink = parameters.intraLink;
  const std::vector<int> refusals = combinationRefusals(search);
  // Every refusal is reported, not just the first; a number without a case of its own comes out as
  // 597.
  for (const int number : refusals) {
    switch (number) {
      case 598: reportError(598, __LINE__, __FILE__); break;
      case 600: reportError(600, __LINE__, __FILE__); break;
      case 601: reportError(601, __LINE__, __FILE__); break;
      case 596: reportError(596, __LINE__, __FILE__); break;
      default: reportError(597, __LINE__, __FILE__); break;
    }
  }
  // Adjusts the count that choosePasses left, and does so for a refused search too.
  _passesTotal = passesAfterCombinationCheck(search, _passesTotal);
  return refusals.empty();
}

// The first call makes the progress object, later calls set the same one up again. It needs the
// final _passesTotal, _passNo and chunk count, so the checks that change the pass count come
// before it. False means that no pass was counted.
bool CProcessBase::initProgress() {
  if (m_percentage == nullptr) {
    m_percentage = OwnedPart<CPercentage>(new CPercentage, [](CPercentage* p) { delete p; });
  }
  const CSearchParameters& parameters = getSearchParameters(m_context);
  // A frame mask set without a nucleic-acid database must not count: six mask bits would weigh
  // each entry as six searches.
  const std::uint32_t frameMask = parameters.hasNucleicAcidDatabase != 0 ? parameters.frameMask : 0;
  const bool cluster = g_processHost.load() != nullptr &&
                       g_processHost.load()->driver().clusterMode() != 0;
  return m_percentage->initProgress(_passesTotal, _passNo,
                                    static_cast<int>(parameters.databaseNames.size()),
                                    m_chunks.chunkCount, parameters.decoySearch, frameMask,
                                    cluster) > 0;
}

// finaliseChunk and runAfterSearchAtTheEnd decide by this flag whether the search is over, so it
// has to be set for the current chunk and pass before either runs.
void CProcessBase::markLastChunk(CExeDriver&) {
  m_moreChunksFollow = korvex::moreChunksFollow(m_chunks, _passNo, _passesTotal);
}

bool CProcessBase::_readChunkFile(const std::string& fileName, bool firstChunk,
                                  bool errorTolerant) {
  if (m_queryContext == nullptr) notBuilt("_readChunkFile without a query context");
  const EngineOptions& engineOptions = getOptions();
  ChunkReadSettings settings;
  settings.threads = engineOptions.chunkReadingThreads;
  settings.errorTolerant = errorTolerant;
  settings.firstChunk = firstChunk;
  settings.autoSelectCharge = engineOptions.autoSelectCharge;
  settings.validatesReadChunk = validatesReadChunk();
  settings.quantitationMethodSet = getSearchParameters(m_context).quantitationChosen();
  const ChunkReadOutcome outcome = readChunkFile(fileName, m_queryContext, settings);
  // Set here but not cleared, and set whether or not the read succeeded.
  if (outcome.laterChunk) setLaterChunk(true);
  return outcome.ok;
}

// More than a getter: it stores the thread count for the current database, which
// monitorSearchThreads loops over, and turns the percolator off for a small chunk. With a minimum
// of 1000, a chunk of 999 entries turns it off; nothing here turns it on again.
int CStandaloneProcess::getNumberOfThreads(CExeDriver& driver) {
  if (m_chunkEntryTotal < static_cast<std::uint64_t>(options().getPercolatorMinSequences())) {
    m_percolatorOff = true;
  }
  setThreadCount(searchThreadsFor(driver, getSearchParameters(m_context).currentDatabase));
  return m_threadCount;
}

int CStandaloneProcess::searchThreadsAhead(CExeDriver& driver) {
  // The first database's count, as getNumberOfThreads will find it: a
  // spectral library's one thread, or one thread alone, searches on a
  // thread of its own or on this one, not on the pool's.
  const int setting = getSearchParameters(m_context).databaseThreads(0);
  // A setting of 0 gives 0 without asking the driver. A driver count of 8 comes back as 8, a count
  // of 1 as 0.
  const int threads = setting != 0 ? driver.getThreadCount(setting) : 0;
  return threads > 1 ? threads : 0;
}

int CStandaloneProcess::afterDatabases() { return m_largestThreadCount; }

void CStandaloneProcess::startOutputBesideSearch() {
  // A chunk's query sections show only its queries, which live until its
  // output: they are written beside its own search, rather than copied out
  // of the queries between the chunks and written behind the next one.
  if (m_chunkOutput == nullptr || _passNo != kStandardPass || kind() != ProcessKind::kStandalone) {
    return;
  }
  m_chunkOutput->startQuerySections();
}

// The order matters: the threshold and the spectra count must be ready before the chunk is
// written, and the after-search commands run only once it is.
bool CStandaloneProcess::finaliseChunk() {
  tessolin::errorReporter().logger().logFormatted(kTraceFinaliseChunk, __FILE__, __LINE__);
  if (m_chunkOutput == nullptr) notBuilt("finaliseChunk without a results writer");
  const bool lastChunk =
      m_chunks.singleChunk || m_chunks.chunkIndex == m_chunks.chunkCount - 1;
  if (m_iteratorArray != nullptr) m_iteratorArray->clearThreads(true);
  // The threshold the rate gives is the one this pass's results are written
  // with.
  if (lastChunk && _passNo < kErrorTolerantPass) prepareFdrQueryData(true);
  // Not the same as lastChunk, which ends only the current pass: with three chunks, index 2 is the
  // last one even if another pass follows. A monitor test run never counts as the end here.
  const bool searchEnds = !m_moreChunksFollow && !m_monitorTestRun;
  // With 10000 queries in earlier chunks and 2500 in this one, the count becomes 12500.
  if (searchEnds) {
    // The after-search commands judge the search by the queries it read;
    // the results file says beforehand which of them cannot run.
    setSpectraCount(m_chunks.queriesBefore +
                    static_cast<int>(holderOf(queryContext()).array.queries.size()));
    noteRescoringShortfall();
  }
  // Pass numbers start at 0, so of three passes number 2 is the last.
  m_chunkOutput->writeChunk(_passNo >= kErrorTolerantPass, _passNo == kCrosslinkPass,
                            _passNo == _passesTotal - 1, lastChunk, m_crosslinkMassLines);
  if (searchEnds) runAfterSearch();
  return true;
}

// The same condition as searchEnds in finaliseChunk, for a caller that brings its own count. The
// count is stored first because the commands judge the search by it.
void CStandaloneProcess::runAfterSearchAtTheEnd(int spectra) {
  if (m_moreChunksFollow || m_monitorTestRun) return;
  setSpectraCount(spectra);
  runAfterSearch();
}

// Without a process host, progress goes to a plain reporter that lives only for this call.
void CStandaloneProcess::runAfterSearch() {
  CProcessHost* host = g_processHost.load();
  CProgressReporterBase fallback;
  _execAfterSearch(host != nullptr ? host->reporter() : fallback);
}

// Opens the database in the progress object before its threads start; afterSearchThreads closes it
// once they are done.
void CStandaloneProcess::prepareDatabaseThreads(CExeDriver& driver) {
  if (m_percentage != nullptr && m_percentage->active()) m_percentage->openDatabase();
  getNumberOfThreads(driver);
}

// Adds up the threads' own counts, so each call computes the progress afresh. The database search
// is asked first, the iterator array only when there is none; with neither the sum is 0.
void CStandaloneProcess::monitorSearchThreads() {
  std::int64_t progress = 0;
  if (m_databaseSearch != nullptr) {
    for (int thread = 0; thread < m_threadCount; ++thread) {
      progress += m_databaseSearch->threadProgress(thread);
    }
  } else if (m_iteratorArray != nullptr) {
    for (int thread = 0; thread < m_iteratorArray->threadCount(); ++thread) {
      // Only the first context of each thread is counted; a thread without one adds nothing.
      const seqIterateExtra* context = m_iteratorArray->context(thread, 0);
      if (context != nullptr) progress += context->progress();
    }
  }
  if (m_percentage == nullptr) return;
  // The threads count in hundredths of an entry: four threads at 25000 each make 100000, which is
  // 1000 entries.
  m_percentage->setCurrentDatabaseProgress(static_cast<double>(progress) * 0.01);
  int percent = m_percentage->getPercentComplete(_passNo == kCrosslinkPass, false);
  // A spectral library search shows at least 1 percent, even while the computed value is still 0.
  if (getSearchParameters(m_context).currentDatabaseType == kSpectralLibrary) {
    percent = std::max(percent, 1);
  }
  m_jobManager.setProgress(percent, kSearchJobType, 0);
  if (CProcessHost* host = g_processHost.load()) host->reporter().showPercentComplete(percent);
}

void CStandaloneProcess::afterSearchThreads() {
  if (m_percentage != nullptr) m_percentage->closeDatabase();
}

}  // namespace korvex
