#include "nph_korvex/process/context_database_search.h"

#include <algorithm>
#include <new>
#include <utility>

#include "nph_korvex/process/async_request.h"
#include "nph_korvex/scoring/group_inputs.h"
#include "nph_korvex/scoring/master_bridge.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/seq_iterator_array.h"

namespace korvex {

namespace {

constexpr int kUnknownErrorMessage = 394;
constexpr int kOutOfMemoryMessage = 432;

}  // namespace

ContextDatabaseSearch::ContextDatabaseSearch(CSeqIteratorArray& array, GroupInputsProvider& inputs,
                                             const ResultsContext& context,
                                             const MasterQueryState& queries,
                                             ContextSearchSettings settings)
    : m_array(array),
      m_inputs(inputs),
      m_resultsContext(context),
      m_queries(queries),
      m_settings(std::move(settings)) {}

// The master lists borrow the contexts' rank records: they go first.
ContextDatabaseSearch::~ContextDatabaseSearch() {
  m_target.reset();
  m_decoy.reset();
  m_contexts.clear();
}

bool ContextDatabaseSearch::prepareChunk(const ChunkSearchSetup& chunk) {
  m_chunk = chunk;
  m_target.reset();
  m_decoy.reset();
  m_contexts.clear();
  if (!m_inputs.prepareChunk()) return false;
  makeSearchContexts();
  makeMasterLists();
  return true;
}

void ContextDatabaseSearch::makeSearchContexts() {
  // The array made its contexts for this many threads in createArray.
  const int threads = m_array.requestedThreads();
  const int groups = std::min(m_array.modGroups(), m_inputs.groupCount());
  m_contexts.resize(static_cast<std::size_t>(threads));
  m_found.assign(static_cast<std::size_t>(threads),
                 std::vector<FoundMatches>(static_cast<std::size_t>(std::max(groups, 0))));
  m_claims = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(threads));
  for (int t = 0; t < threads; ++t) {
    auto& row = m_contexts[static_cast<std::size_t>(t)];
    for (int g = 0; g < groups; ++g) {
      seqIterateExtra* owner = m_array.context(t, g);
      auto context = std::make_unique<SearchContext>(owner, m_inputs.groupInputs(g));
      context->bindServices(m_inputs.bindContext(t, g, *owner, *context));
      row.push_back(std::move(context));
    }
  }
}

void ContextDatabaseSearch::makeMasterLists() {
  MasterSettings master = m_settings.master;
  master.modGroupCount = m_inputs.groupCount();
  master.decoySearch = m_settings.decoySearch;
  const auto make = [&] {
    auto list = std::make_unique<CMasterResults>(m_resultsContext, m_queries, master);
    list->clearChunkState();
    // A fingerprint search's master list keeps hits of its own: merging the
    // threads' lists one after another must not leave only the last one's.
    list->init(master.reportsProteinHits, false, false, false, false);
    return list;
  };
  m_target = make();
  if (m_settings.decoySearch) m_decoy = make();
}

int ContextDatabaseSearch::databaseCount() const {
  return static_cast<int>(m_settings.databases.size());
}

bool ContextDatabaseSearch::isSpectralLibrary(int database) const {
  return m_settings.databases[static_cast<std::size_t>(database)].library;
}

void ContextDatabaseSearch::selectDatabase(int database) {
  m_database = database;
  if (m_settings.selectDatabase) m_settings.selectDatabase(database);
}

void ContextDatabaseSearch::openDatabase(int threads, std::int32_t* counter,
                                         std::int32_t lastEntry) {
  const ContextSearchDatabase& db = m_settings.databases[static_cast<std::size_t>(m_database)];
  m_threads = std::min(threads, static_cast<int>(m_contexts.size()));
  DatabaseOpening opening;
  opening.db = db.record;
  opening.counter = counter;
  opening.threadedMarker = m_threads > 1 ? counter : nullptr;
  opening.singleThread = m_threads == 1;
  opening.decoyType = db.decoyType;
  opening.lastEntry = lastEntry;
  opening.status = 0;
  m_array.initThreads(m_threads, opening);
  for (int t = 0; t < m_threads; ++t) {
    m_claims[static_cast<std::size_t>(t)].store(kUnclaimed);
    for (FoundMatches& f : m_found[static_cast<std::size_t>(t)]) f = {};
    for (const auto& context : m_contexts[static_cast<std::size_t>(t)]) {
      context->openDatabase(db.longestEntry, db.nucleicAcid);
      context->prepareChunk();
    }
  }
}

int ContextDatabaseSearch::threadStatus(int thread) const {
  const seqIterateExtra* first = m_array.context(thread, 0);
  return first != nullptr ? first->status() : -2;
}

void ContextDatabaseSearch::setThreadStatus(int thread, int status) {
  seqIterateExtra* first = m_array.context(thread, 0);
  if (first == nullptr) return;
  if (status == 1 && m_claims && thread < m_threads) {
    int expected = kUnclaimed;
    if (!m_claims[static_cast<std::size_t>(thread)].compare_exchange_strong(expected, kCancelled)) {
      return;
    }
  }
  first->setStatus(status);
}

std::int64_t ContextDatabaseSearch::threadProgress(int thread) const {
  const seqIterateExtra* first = m_array.context(thread, 0);
  return first != nullptr ? first->progress() : 0;
}

SearchContext* ContextDatabaseSearch::searchContext(int thread, int group) const {
  return m_contexts[static_cast<std::size_t>(thread)][static_cast<std::size_t>(group)].get();
}

void ContextDatabaseSearch::searchThread(int thread) {
  seqIterateExtra* first = m_array.context(thread, 0);
  if (first == nullptr || thread >= m_threads) return;
  int expected = kUnclaimed;
  if (!m_claims[static_cast<std::size_t>(thread)].compare_exchange_strong(expected, kClaimed)) {
    return;
  }
  if (first->status() != 0) return;
  try {
    if (databaseSearchedInPass()) searchEntries(thread);
    if (first->errorTolerant()) {
      for (int g = 0; g < m_array.modGroups(); ++g) {
        m_array.context(thread, g)->selectResults(ResultRole::kErrorTolerant);
      }
    } else {
      m_array.selectTargetResultsOfThread(thread);
    }
    first->setStatus(1);
  } catch (const CFinishThreadException&) {
    first->setStatus(2);
  } catch (const std::bad_alloc&) {
    first->setStatus(3);
    if (m_settings.report) m_settings.report(kOutOfMemoryMessage, "");
  } catch (...) {
    first->setStatus(3);
    if (m_settings.report) m_settings.report(kUnknownErrorMessage, "");
  }
}

bool ContextDatabaseSearch::databaseSearchedInPass() const {
  if (m_chunk.errorTolerantPass) return static_cast<bool>(m_settings.errorTolerantEntry);
  if (m_chunk.crosslinkPass) return m_array.pairCount() > 0;
  return true;
}

bool ContextDatabaseSearch::searchesEntry(seqIterateExtra& context) const {
  const tessolin::CSeqIterator& it = context.iterator();
  if (context.errorTolerant()) {
    return m_settings.errorTolerantEntry &&
           m_settings.errorTolerantEntry(m_database, it.getEntryNumber());
  }
  return it.isSelected() || isSpectralLibrary(m_database);
}

void ContextDatabaseSearch::searchEntries(int thread) {
  auto& row = m_contexts[static_cast<std::size_t>(thread)];
  const int groups = static_cast<int>(row.size());
  // openDatabase already moved every context to its first entry; a thread
  // whose first context found none ended with status 1 there.
  bool more = true;
  while (more) {
    for (int g = 0; g < groups; ++g) {
      seqIterateExtra& owner = *m_array.context(thread, g);
      if (owner.iterator().isAtEnd() || !searchesEntry(owner)) continue;
      searchEntryForms(owner, *row[static_cast<std::size_t>(g)],
                       m_found[static_cast<std::size_t>(thread)][static_cast<std::size_t>(g)]);
    }
    for (int g = 0; g < groups && more; ++g) {
      more = m_array.context(thread, g)->selectGeneticCode(false);
    }
  }
}

// The target form, and in a decoy search the decoy form once, each into
// the result list startEntry and startDecoyEntry make current.
void ContextDatabaseSearch::searchEntryForms(seqIterateExtra& owner, SearchContext& context,
                                             FoundMatches& found) {
  const bool errorTolerantPass = m_chunk.errorTolerantPass;
  owner.startEntry();
  if (context.searchCurrentEntry(errorTolerantPass)) found.target = true;
  if (!m_settings.decoySearch) return;
  owner.startDecoyEntry();
  if (context.searchCurrentEntry(errorTolerantPass)) found.decoy = true;
  owner.startEntry();
}

void ContextDatabaseSearch::searchLibrary(const std::string& queryFile) {
  seqIterateExtra* first = m_array.context(0, 0);
  if (m_settings.searchLibrary) {
    m_settings.searchLibrary(queryFile);
    return;
  }
  // A library that nothing can search must not pass for a searched one.
  if (first != nullptr) first->setStatus(3);
  if (m_settings.report) m_settings.report(kUnknownErrorMessage, "");
}

void ContextDatabaseSearch::mergeRole(CMasterResults& master, int threads) {
  const ContextGrid grid = contextGrid(m_array, threads);
  master.addThreadHistograms(grid);
  master.mergeThreadMatches(grid, -1);
}

void ContextDatabaseSearch::mergeResults(int database, int threads, bool library) {
  if (library || !m_target) return;
  threads = std::min(threads, m_threads);
  const std::vector<ThreadDatabaseCounts> counts = threadDatabaseCounts(m_array, threads);
  m_target->collectThreadCounts(database, counts);
  m_array.selectTargetResults();
  mergeRole(*m_target, threads);
  if (m_decoy) {
    m_decoy->collectThreadCounts(database, counts);
    m_array.selectDecoyResults();
    mergeRole(*m_decoy, threads);
    m_array.selectTargetResults();
  }
}

void ContextDatabaseSearch::finishMaster(CMasterResults& master, bool decoy) {
  master.setMoreChunksFollow(m_chunk.moreChunksFollow);
  master.chooseBestIteration(m_chunk.errorTolerantPass);
  master.computeQueryThresholds(m_settings.shuffles == nullptr, m_settings.shuffles);
  master.collectSignificantMatches(m_chunk.errorTolerantPass, decoy, m_settings.fdrData);
}

void ContextDatabaseSearch::finishChunk(const ChunkSearchSetup& chunk) {
  m_chunk = chunk;
  if (m_target) finishMaster(*m_target, false);
  if (m_decoy) finishMaster(*m_decoy, true);
}

}  // namespace korvex
