#include "nph_korvex/process/context_database_search.h"

#include <algorithm>
#include <future>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "nph_korvex/process/async_request.h"
#include "nph_korvex/results/seq_iterate_results.h"
#include "nph_korvex/scoring/crosslink_pair_windows.h"
#include "nph_korvex/scoring/group_inputs.h"
#include "nph_korvex/scoring/master_bridge.h"
#include "nph_korvex/scoring/search_context.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "platform/freed_heap.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::runWorkers;
using tessolin::shareStart;
using tessolin::workersFor;

namespace {

constexpr int kUnknownErrorMessage = 394;
constexpr int kOutOfMemoryMessage = 432;
// Below this many queries a merge worker costs more to start than it saves.
constexpr int kQueriesMergedPerWorker = 32;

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
  m_library.reset();
  m_crosslink.reset();
  releaseContexts();
}

void ContextDatabaseSearch::releaseContexts() {
  releaseAtTheEnd();
  m_contexts.clear();
}

void ContextDatabaseSearch::releaseAtTheEnd() {
  const auto filled =
      std::ranges::count_if(m_contexts, [](const auto& row) { return !row.empty(); });
  // Rows freed at the end already take no workers again.
  if (filled > 1) {
    try {
      runWorkers(m_contexts.size(), [this](std::size_t row) { m_contexts[row].clear(); });
    } catch (const std::bad_alloc&) {
      // No room for the workers' own records: the rest is freed below.
    }
  }
  for (auto& row : m_contexts) row.clear();
}

void ContextDatabaseSearch::freeMasterLists() {
  m_target.reset();
  m_decoy.reset();
  m_library.reset();
  m_crosslink.reset();
}

// On the calling thread alone: it runs beside the next chunk's read, whose
// readers would find no idle thread left if the rows took workers too.
void ContextDatabaseSearch::releaseChunk() {
  // The lists first: their ranks point at records of the contexts.
  freeMasterLists();
  m_contexts.clear();
}

bool ContextDatabaseSearch::prepareChunk(const ChunkSearchSetup& chunk) {
  if (chunk.chunkIndex == 0 || chunk.passNo != m_chunk.passNo) {
    m_targetEntries.forget();
    m_decoyEntries.forget();
  }
  m_chunk = chunk;
  freeMasterLists();
  releaseContexts();
  if (!m_inputs.prepareChunk()) return false;
  if (m_chunk.crosslinkPass) selectCrosslinkPairs();
  makeSearchContexts();
  makeMasterLists();
  return true;
}

// The pairs whose residue masses, with what the modification states their
// own sites allow add, reach some query of the chunk in some group; every
// pair when a group's queries leave that open. Each query scores those
// holding one of its best candidates alone, and counts the others.
void ContextDatabaseSearch::selectCrosslinkPairs() {
  m_screen = CrosslinkCandidateScreen();
  if (m_settings.crosslinkFullPairing) {
    m_array.selectCrosslinkPairs(std::nullopt);
    return;
  }
  std::vector<const GroupSearchInputs*> groups;
  for (int g = 0; g < m_inputs.groupCount(); ++g) groups.push_back(&m_inputs.groupInputs(g));
  // The pair windows and the partner index read the candidates only, as
  // the screen's rating does: they are built beside it rather than after.
  const auto threads = static_cast<std::size_t>(std::max(m_array.requestedThreads(), 1));
  const auto pairByMass = [this, &groups, threads] {
    m_array.selectCrosslinkPairs(crosslinkProfilePairWindows(groups, m_array.crosslinkCandidates(),
                                                             kMaxCrosslinkSiteProfiles, threads));
  };
  std::future<void> pairing;
  try {
    pairing = std::async(std::launch::async, pairByMass);
  } catch (const std::system_error&) {
    pairByMass();
  }
  const GroupSearchInputs* first = groups.empty() ? nullptr : groups.front();
  if (first != nullptr && first->fragmentMasses != nullptr) {
    m_screen = CrosslinkCandidateScreen(*first, first->ionQueries, *first->fragmentMasses,
                                        m_array.collectionRules().sites,
                                        m_array.crosslinkCandidates(), m_array.requestedThreads());
  }
  if (pairing.valid()) pairing.get();
  // The rating's and the windows' scratch lies freed in the heaps of the
  // threads that built them, held through the whole pass otherwise.
  platform::returnFreedHeapToSystem();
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
      if (m_chunk.crosslinkPass) context->setCrosslinkScreen(&m_screen);
      context->bindServices(m_inputs.bindContext(t, g, *owner, *context));
      row.push_back(std::move(context));
    }
  }
}

void ContextDatabaseSearch::makeMasterLists() {
  MasterSettings master = m_settings.master;
  master.modGroupCount = m_inputs.groupCount();
  master.decoySearch = m_settings.decoySearch;
  // Every list's records, a few per query, are made while the threads
  // search (completeMasterLists): this thread only watches them then.
  const auto make = [&](bool keepProteinHits, bool recordFlag, bool scoreOnly, bool terminalFlag) {
    auto list = std::make_unique<CMasterResults>(m_resultsContext, m_queries, master);
    list->deferRankRecords(true);
    list->clearChunkState();
    list->init(keepProteinHits, false, recordFlag, scoreOnly, terminalFlag);
    return list;
  };
  // A fingerprint search's master list keeps hits of its own: merging the
  // threads' lists one after another must not leave only the last one's.
  m_target = make(master.reportsProteinHits, false, false, false);
  if (m_settings.decoySearch) m_decoy = make(master.reportsProteinHits, false, false, false);
  // Error-tolerant searches leave the spectral libraries out.
  const bool libraries = std::any_of(m_settings.databases.begin(), m_settings.databases.end(),
                                     [](const ContextSearchDatabase& db) { return db.library; });
  if (libraries && !m_chunk.errorTolerantPass) m_library = make(false, false, true, false);
  if (m_chunk.crosslinkPass) {
    const bool nucleicAcid =
        std::any_of(m_settings.databases.begin(), m_settings.databases.end(),
                    [](const ContextSearchDatabase& db) { return db.nucleicAcid; });
    m_crosslink = make(false, nucleicAcid, false, true);
  }
}

void ContextDatabaseSearch::completeMasterLists() {
  for (CMasterResults* list : {m_target.get(), m_decoy.get(), m_library.get(), m_crosslink.get()}) {
    if (list != nullptr) list->buildPendingRanks();
  }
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
  if (isSpectralLibrary(database) && m_claims && !m_contexts.empty()) {
    // One thread searches a library, with thread 0's first context.
    m_threads = 1;
    m_stoppedStatus.store(0);
    m_claims[0].store(kUnclaimed);
    m_foundLibrary = false;
  }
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
  opening.taxonomy = db.taxonomy;
  m_array.initThreads(m_threads, opening);
  m_stoppedStatus.store(0);
  // The only chunk of a one-pass search has its rows opened by the threads
  // that search them, as they begin: their work areas are made side by
  // side, each in its searcher's heap. Where another chunk or pass follows,
  // this thread opens them one after another, as the next round makes them
  // again in the heap their last ones were freed to: made on the threads,
  // bsa's peak grew by 1.1 MiB.
  m_rowsOpenedOnTheirThreads =
      m_chunk.passNo == kStandardPass && m_chunk.chunkIndex == 0 && !m_chunk.moreChunksFollow;
  for (int t = 0; t < m_threads; ++t) {
    m_claims[static_cast<std::size_t>(t)].store(kUnclaimed);
    for (FoundMatches& f : m_found[static_cast<std::size_t>(t)]) f = {};
    if (!m_rowsOpenedOnTheirThreads) openRow(t);
  }
}

void ContextDatabaseSearch::openRow(int thread) {
  const ContextSearchDatabase& db = m_settings.databases[static_cast<std::size_t>(m_database)];
  for (const auto& context : m_contexts[static_cast<std::size_t>(thread)]) {
    context->openDatabase(db.longestEntry, db.nucleicAcid);
    context->setDatabaseNumber(m_database);
    context->prepareChunk();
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
    // The row keeps its running status until whoever takes it over has
    // searched it: the poll loop must not end before. Once a thread has
    // stopped, nobody may be left to take it.
    int expected = kUnclaimed;
    m_claims[static_cast<std::size_t>(thread)].compare_exchange_strong(expected, kHandedOver);
    if (const int stopped = m_stoppedStatus.load(); stopped != 0) cancelRow(thread, stopped);
    return;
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

void ContextDatabaseSearch::searchThread(int thread) { searchOnCallingThread(thread, {}); }

void ContextDatabaseSearch::searchOnCallingThread(int thread,
                                                  const std::function<void()>& betweenEntries) {
  if (m_array.context(thread, 0) == nullptr || thread >= m_threads) return;
  if (!claimRow(thread, true)) return;
  int status = searchRow(thread, betweenEntries);
  for (int other = 0; other < m_threads && status == 1; ++other) {
    if (other != thread && claimRow(other, false)) status = searchRow(other, betweenEntries);
  }
  if (status != 1) cancelHandedOverRows(status);
}

bool ContextDatabaseSearch::claimRow(int thread, bool own) {
  std::atomic<int>& claim = m_claims[static_cast<std::size_t>(thread)];
  int expected = kUnclaimed;
  if (claim.compare_exchange_strong(expected, kClaimed)) return true;
  if (own) return false;
  expected = kHandedOver;
  return claim.compare_exchange_strong(expected, kClaimed);
}

int ContextDatabaseSearch::searchRow(int thread, const std::function<void()>& betweenEntries) {
  seqIterateExtra* first = m_array.context(thread, 0);
  // A row whose first context found no entry when opened is finished.
  if (first->status() != 0) return 1;
  runThreadBody(*first, [this, thread, first, &betweenEntries] {
    if (m_rowsOpenedOnTheirThreads) openRow(thread);
    if (databaseSearchedInPass()) searchEntries(thread, betweenEntries);
    if (first->errorTolerant()) {
      for (int g = 0; g < m_array.modGroups(); ++g) {
        m_array.context(thread, g)->selectResults(ResultRole::kErrorTolerant);
      }
    } else {
      m_array.selectTargetResultsOfThread(thread);
    }
  });
  return first->status();
}

void ContextDatabaseSearch::runThreadBody(seqIterateExtra& first,
                                          const std::function<void()>& body) {
  try {
    body();
    first.setStatus(1);
  } catch (const CFinishThreadException&) {
    first.setStatus(2);
  } catch (const std::bad_alloc&) {
    first.setStatus(3);
    if (m_settings.report) m_settings.report(kOutOfMemoryMessage, "");
  } catch (...) {
    first.setStatus(3);
    if (m_settings.report) m_settings.report(kUnknownErrorMessage, "");
  }
}

void ContextDatabaseSearch::cancelHandedOverRows(int status) {
  // Published before the rows are looked at: a row the main thread hands
  // over after this look sees the status and cancels the row itself.
  int none = 0;
  m_stoppedStatus.compare_exchange_strong(none, status);
  for (int t = 0; t < m_threads; ++t) cancelRow(t, status);
}

void ContextDatabaseSearch::cancelRow(int thread, int status) {
  int expected = kHandedOver;
  if (m_claims[static_cast<std::size_t>(thread)].compare_exchange_strong(expected, kCancelled)) {
    m_array.context(thread, 0)->setStatus(status);
  }
}

bool ContextDatabaseSearch::databaseSearchedInPass() const {
  if (m_chunk.inErrorTolerantPass()) return static_cast<bool>(m_settings.errorTolerantEntry);
  if (m_chunk.crosslinkPass) return m_array.pairUnits() > 0;
  return true;
}

bool ContextDatabaseSearch::searchesEntry(seqIterateExtra& context) const {
  const tessolin::CSeqIterator& it = context.iterator();
  // The error-tolerant pass searches the proteins the first pass chose; a
  // manual error-tolerant search, whose contexts are error tolerant too,
  // searches the entries its accession list names, as a plain search does.
  if (m_chunk.inErrorTolerantPass()) {
    return m_settings.errorTolerantEntry &&
           m_settings.errorTolerantEntry(m_database, it.getEntryNumber());
  }
  if (isSpectralLibrary(m_database)) return true;
  // Selected by the taxonomy choice, and named by the search's accession
  // list when it has one (the iterator compares the entry's accessions).
  return it.isSelected() && it.isAccessionAccepted();
}

void ContextDatabaseSearch::searchEntries(int thread, const std::function<void()>& betweenEntries) {
  if (m_chunk.crosslinkPass) {
    searchCandidatePairs(thread, betweenEntries);
    return;
  }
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
    if (betweenEntries) betweenEntries();
  }
}

void ContextDatabaseSearch::searchCandidatePairs(int thread,
                                                 const std::function<void()>& betweenEntries) {
  auto& row = m_contexts[static_cast<std::size_t>(thread)];
  const int groups = static_cast<int>(row.size());
  std::vector<std::int64_t> partners;
  std::vector<std::int64_t> walked;
  // A pair's residues, which its iterator reads until the next pair.
  std::string residues;
  bool more = true;
  while (more) {
    seqIterateExtra& first = *m_array.context(thread, 0);
    if (!first.iterator().isAtEnd() && searchesEntry(first)) {
      const int candidate = first.iterator().getEntryNumber();
      // As the walk finds them: most are only counted, in any order; the
      // pairs searched are searched in the full pairing's order.
      m_array.crosslinkPartners(candidate, partners, PartnerOrder::kAsFound);
      // The progress counts candidates, as the pass's entries are.
      std::vector<std::int64_t> progress(static_cast<std::size_t>(groups));
      for (int g = 0; g < groups; ++g) {
        progress[static_cast<std::size_t>(g)] = row[static_cast<std::size_t>(g)]->localProgress();
      }
      for (int g = 0; g < groups; ++g) {
        seqIterateExtra& owner = *m_array.context(thread, g);
        if (owner.iterator().isAtEnd()) continue;
        SearchContext& context = *row[static_cast<std::size_t>(g)];
        countUnscoredPairs(context, candidate, partners, walked);
        std::sort(walked.begin(), walked.end());
        searchPairs(owner, context,
                    m_found[static_cast<std::size_t>(thread)][static_cast<std::size_t>(g)],
                    candidate, walked, residues);
      }
      for (int g = 0; g < groups; ++g) {
        row[static_cast<std::size_t>(g)]->resumeProgressAt(progress[static_cast<std::size_t>(g)] +
                                                           100);
      }
    }
    for (int g = 0; g < groups && more; ++g) {
      more = m_array.context(thread, g)->selectGeneticCode(false);
    }
    if (betweenEntries) betweenEntries();
  }
}

// Most pairs no query scores: what their search would leave is made from
// their class's states, without an entry of their own. A decoy search
// searches each pair twice, into two lists: it walks them.
void ContextDatabaseSearch::countUnscoredPairs(SearchContext& context, std::int64_t first,
                                               const std::vector<std::int64_t>& partners,
                                               std::vector<std::int64_t>& walked) {
  if (m_settings.decoySearch || m_chunk.inErrorTolerantPass() || first < 0) {
    walked = partners;
    return;
  }
  context.countUnscoredPairs(m_array.crosslinkCandidates(), static_cast<std::size_t>(first),
                             partners, walked);
}

void ContextDatabaseSearch::searchPairs(seqIterateExtra& owner, SearchContext& context,
                                        FoundMatches& found, std::int64_t first,
                                        const std::vector<std::int64_t>& partners,
                                        std::string& residues) {
  // Records a few partners ahead are on their way while this one is
  // searched; their peptides once the records are in.
  constexpr std::size_t kRecordsAhead = 8;
  constexpr std::size_t kPeptidesAhead = 4;
  for (std::size_t k = 0; k < std::min(kRecordsAhead, partners.size()); ++k) {
    m_array.prefetchCandidate(partners[k], false);
  }
  for (std::size_t k = 0; k < partners.size(); ++k) {
    if (k + kRecordsAhead < partners.size()) {
      m_array.prefetchCandidate(partners[k + kRecordsAhead], false);
    }
    if (k + kPeptidesAhead < partners.size()) {
      m_array.prefetchCandidate(partners[k + kPeptidesAhead], true);
    }
    owner.iterator().showLibraryEntry(m_array.pairEntryOf(first, partners[k], residues));
    searchEntryForms(owner, context, found);
  }
}

// The target form, and in a decoy search the decoy form once, each into
// the result list startEntry and startDecoyEntry make current.
void ContextDatabaseSearch::searchEntryForms(seqIterateExtra& owner, SearchContext& context,
                                             FoundMatches& found) {
  // Plain fully specific peptides were scored by the first pass.
  const bool errorTolerantPass = m_chunk.inErrorTolerantPass();
  // The flags of the threads' rows may share a cache line: each is written
  // once, not after every entry that matched.
  owner.startEntry();
  if (context.searchCurrentEntry(errorTolerantPass) && !found.target) found.target = true;
  if (!m_settings.decoySearch) return;
  owner.startDecoyEntry();
  if (context.searchCurrentEntry(errorTolerantPass) && !found.decoy) found.decoy = true;
  owner.startEntry();
}

void ContextDatabaseSearch::searchLibrary(const std::string& queryFile) {
  seqIterateExtra* first = m_array.context(0, 0);
  if (first == nullptr || !m_claims || !claimRow(0, true)) return;
  // A library that nothing can search must not pass for a searched one.
  if (!m_settings.searchLibrary) {
    first->setStatus(3);
    if (m_settings.report) m_settings.report(kUnknownErrorMessage, "");
    return;
  }
  // Filled from outside rather than entry by entry: its lists are made
  // here.
  first->buildPendingResults();
  // Running until the program has ended and its output is read, so the
  // main thread keeps polling the job control meanwhile.
  first->setStatus(0);
  first->setProgress(0);
  runThreadBody(*first, [this, &queryFile, first] {
    m_foundLibrary =
        m_settings.searchLibrary(queryFile, m_database, first->results(ResultRole::kLibrary));
  });
}

void ContextDatabaseSearch::mergeRole(CMasterResults& master, EntriesMatchedAcrossChunks& entries) {
  // Every row: a row a later database left out still holds an earlier
  // database's matches.
  const ContextGrid grid = contextGrid(m_array, static_cast<int>(m_contexts.size()));
  // The chunk's tallies read the threads' lists as the merge does but write
  // only the histograms, the protein hits and the entries matched, which the
  // merge leaves alone: they run beside the merge's shares rather than
  // before them with the other threads idle.
  const auto tally = [&master, &entries, &grid] {
    master.addThreadHistograms(grid);
    master.countMatchedInEarlierChunks(entries.addChunk(master.matchedEntries()));
  };
  bool tallied = false;
  master.mergeThreadMatches(grid, -1, queryShares([&tally, &tallied] {
                              tally();
                              tallied = true;
                            }));
  // A chunk without queries has no shares to run beside.
  if (!tallied) tally();
}

QueryShares ContextDatabaseSearch::queryShares(std::function<void()> beside) const {
  const auto threads = static_cast<std::size_t>(std::max(m_array.requestedThreads(), 1));
  return [threads, beside = std::move(beside)](int queries,
                                               const std::function<void(int, int)>& range) {
    const auto n = static_cast<std::size_t>(std::max(queries, 0));
    // beside takes one of the threads where there are several, and goes
    // first where there is one.
    const bool apart = beside && threads > 1;
    if (beside && !apart) beside();
    const std::size_t workers =
        workersFor(n, threads - (apart ? 1 : 0), kQueriesMergedPerWorker);
    // beside on this thread, as when it ran before the shares: what it
    // keeps comes from this thread's heap.
    const std::size_t first = apart ? 1 : 0;
    runWorkers(first + workers, [&](std::size_t w) {
      if (w < first) {
        beside();
        return;
      }
      range(static_cast<int>(shareStart(n, workers, w - first)),
            static_cast<int>(shareStart(n, workers, w - first + 1)));
    });
  };
}

ContextGrid ContextDatabaseSearch::roleGrid(ResultRole role, bool listsRepeat) const {
  // Every row, not only the last database's threads: a row left out by a
  // later database still holds an earlier database's matches.
  ContextGrid grid(m_contexts.size());
  for (std::size_t t = 0; t < m_contexts.size(); ++t) {
    for (std::size_t g = 0; g < m_contexts[t].size(); ++g) {
      const seqIterateExtra* context = m_array.context(static_cast<int>(t), static_cast<int>(g));
      ContextLists lists;
      if (context != nullptr) {
        // Read by role: a context without such a list must not lend its
        // current (target) list instead.
        lists.list = dynamic_cast<CSeqIterateResults*>(context->results(role));
        lists.errorTolerantPass = context->errorTolerant();
        lists.repeatsOtherLists = listsRepeat;
      }
      grid[t].push_back(lists);
    }
  }
  return grid;
}

void ContextDatabaseSearch::mergeLibrary() {
  // One thread searches a library here, but on a cluster every node that
  // holds a library searches the whole of it into the row it stands for:
  // the rows may hold the same matches.
  m_library->mergeThreadMatches(roleGrid(ResultRole::kLibrary, true), -1, queryShares());
}

void ContextDatabaseSearch::mergeCrosslink() {
  m_crosslink->mergeThreadMatches(roleGrid(ResultRole::kCrosslink, false), -1, queryShares());
}

void ContextDatabaseSearch::collectDatabaseCounts(int database, int threads, bool library) {
  completeMasterLists();
  if (library) {
    if (m_library && m_settings.libraryCounts) {
      const auto [entries, residues] = m_settings.libraryCounts(database);
      m_library->addDatabaseCounts(database, entries, residues, entries);
    }
    return;
  }
  if (!m_target) return;
  threads = std::min(threads, m_threads);
  const std::vector<ThreadDatabaseCounts> counts = threadDatabaseCounts(m_array, threads);
  m_target->collectThreadCounts(database, counts);
  if (m_decoy) m_decoy->collectThreadCounts(database, counts);
}

void ContextDatabaseSearch::mergeChunk() {
  if (m_target) {
    m_array.selectTargetResults();
    mergeRole(*m_target, m_targetEntries);
  }
  if (m_decoy) {
    m_array.selectDecoyResults();
    mergeRole(*m_decoy, m_decoyEntries);
    m_array.selectTargetResults();
  }
  if (m_library) mergeLibrary();
  if (m_crosslink) mergeCrosslink();
}

void ContextDatabaseSearch::finishMaster(CMasterResults& master, bool decoy) {
  master.setMoreChunksFollow(m_chunk.moreChunksFollow);
  master.chooseBestIteration(m_chunk.inErrorTolerantPass());
  // Shuffled peptides never sharpen the thresholds of an error-tolerant pass.
  master.computeQueryThresholds(m_chunk.errorTolerantPass || m_settings.shuffles == nullptr,
                                m_settings.shuffles);
  // By the pass: a manual error-tolerant search's matches give its FDR
  // threshold as a plain search's do.
  master.collectSignificantMatches(m_chunk.inErrorTolerantPass(), decoy,
                                   m_settings.fdrData ? m_settings.fdrData(decoy) : nullptr);
}

void ContextDatabaseSearch::finishChunk(const ChunkSearchSetup& chunk) {
  m_chunk = chunk;
  completeMasterLists();
  mergeChunk();
  if (m_target) finishMaster(*m_target, false);
  if (m_decoy) finishMaster(*m_decoy, true);
  if (m_library) {
    m_library->setMoreChunksFollow(m_chunk.moreChunksFollow);
    m_library->computeQueryThresholds(m_settings.shuffles == nullptr, m_settings.shuffles);
  }
  // No best iteration and no significant matches for the pairs: they stay
  // out of the false-discovery-rate data.
  if (m_crosslink) {
    m_crosslink->setMoreChunksFollow(m_chunk.moreChunksFollow);
    m_crosslink->computeQueryThresholds(m_chunk.errorTolerantPass || m_settings.shuffles == nullptr,
                                        m_settings.shuffles);
  }
}

}  // namespace korvex
