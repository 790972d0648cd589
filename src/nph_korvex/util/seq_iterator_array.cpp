#include "nph_korvex/util/seq_iterator_array.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "nph_korvex/mods/modification.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::runWorkers;
using tessolin::shareStart;

namespace {

// Per collected candidate, 1 when it is the first of its peptide text; the
// occurrences of the later ones are added to that first (each once, in
// order). The texts are shared among the workers by hash, so that the first
// of a text and everything added to it are one worker's, visited in order.
std::vector<std::uint8_t> markFirstsOfPeptides(std::span<CrosslinkCandidateTuple* const> collected,
                                               std::size_t workers) {
  const std::size_t n = collected.size();
  std::vector<std::size_t> hashes(n);
  runWorkers(workers, [&](std::size_t w) {
    for (std::size_t i = shareStart(n, workers, w); i < shareStart(n, workers, w + 1); ++i) {
      hashes[i] = std::hash<std::string_view>{}(collected[i]->peptide);
    }
  });
  std::vector<std::uint8_t> first(n, 0);
  runWorkers(workers, [&](std::size_t w) {
    const auto hashOf = [&hashes](std::size_t i) { return hashes[i]; };
    const auto sameText = [&collected](std::size_t a, std::size_t b) {
      return collected[a]->peptide == collected[b]->peptide;
    };
    std::unordered_set<std::size_t, decltype(hashOf), decltype(sameText)> firsts(n / workers + 1,
                                                                                 hashOf, sameText);
    for (std::size_t i = 0; i < n; ++i) {
      if (hashes[i] % workers != w) continue;
      const auto [at, fresh] = firsts.insert(i);
      if (fresh) {
        first[i] = 1;
        continue;
      }
      std::vector<CPepResProtein*>& kept = collected[*at]->occurrences;
      for (CPepResProtein* occurrence : collected[i]->occurrences) {
        if (std::find(kept.begin(), kept.end(), occurrence) == kept.end()) {
          kept.push_back(occurrence);
        }
      }
    }
  });
  return first;
}

// The first candidate of each peptide text, moved out in the collected
// order with its occurrence list built; each worker moves one share.
std::vector<CrosslinkCandidateTuple> movedFirstsOfPeptides(
    std::span<CrosslinkCandidateTuple* const> collected, std::size_t workers) {
  const std::vector<std::uint8_t> first = markFirstsOfPeptides(collected, workers);
  const std::size_t n = collected.size();
  std::vector<std::size_t> movedTo(workers + 1, 0);
  for (std::size_t w = 0; w < workers; ++w) {
    const auto share = first.begin() + static_cast<std::ptrdiff_t>(shareStart(n, workers, w));
    const auto end = first.begin() + static_cast<std::ptrdiff_t>(shareStart(n, workers, w + 1));
    movedTo[w + 1] = movedTo[w] + static_cast<std::size_t>(std::count(share, end, 1));
  }
  std::vector<CrosslinkCandidateTuple> out(movedTo[workers]);
  runWorkers(workers, [&](std::size_t w) {
    std::size_t to = movedTo[w];
    for (std::size_t i = shareStart(n, workers, w); i < shareStart(n, workers, w + 1); ++i) {
      if (first[i] == 0) continue;
      CrosslinkCandidateTuple& moved = out[to++];
      moved = std::move(*collected[i]);
      buildCrosslinkOccurrences(moved);
    }
  });
  return out;
}

}  // namespace

CSeqIteratorArray::CSeqIteratorArray(const SearchContextSettings* settings, int modGroups)
    : m_settings(settings), m_modGroups(std::max(1, modGroups)) {}

CSeqIteratorArray::~CSeqIteratorArray() {
  if (!m_ownsContexts) {
    for (auto& thread : m_contexts) {
      for (auto& context : thread) context.release();
    }
  } else if (m_contexts.size() > 1 && !m_resultsReleased) {
    // The first row goes first, as it always has (its first iterator lent
    // the others its mappings); the other rows, with the lists their own
    // threads filled, then go on workers side by side: at the end of a
    // search this freeing holds up the process's end. Rows whose lists
    // went at the end (releaseAtTheEnd) are too little for a worker.
    m_contexts.front().clear();
    forRowsOnWorkers(1, [this](std::size_t row) { m_contexts[row].clear(); });
  }
  m_contexts.clear();
  clearCrossLinkData();
}

// The candidates and the slots' occurrences are hundreds of thousands of
// small blocks (texts, lists) at the end of a search: freed on workers
// rather than one by one on the main thread after the results are written.
// The workers take a row of slots or a run of candidates at a time, the
// rows first: what a row holds depends on what its thread searched.
void CSeqIteratorArray::clearCrossLinkData() {
  m_pairFunction = nullptr;
  m_partners = {};
  m_pairUnits = 0;
  constexpr std::size_t kCandidatesATime = 4096;
  const std::size_t candidates = m_crosslinkCandidates.size();
  const std::size_t rows = m_crosslinkSlots.size();
  const std::size_t runs = (candidates + kCandidatesATime - 1) / kCandidatesATime;
  if (rows + runs > 1) {
    std::atomic<std::size_t> next{0};
    try {
      runWorkers(std::min(gatheringWorkers(), rows + runs), [&](std::size_t) {
        for (std::size_t task = next++; task < rows + runs; task = next++) {
          if (task < rows) {
            m_crosslinkSlots[task] = {};
            continue;
          }
          const std::size_t from = (task - rows) * kCandidatesATime;
          for (std::size_t c = from; c < std::min(candidates, from + kCandidatesATime); ++c) {
            // Moved out whole, so that its blocks are freed here: assigned
            // an empty record, a text would keep its block.
            const CrosslinkCandidateTuple freed = std::move(m_crosslinkCandidates[c]);
          }
        }
      });
    } catch (const std::bad_alloc&) {
      // No room for the workers' own records: what is left is freed below.
    }
  }
  m_crosslinkCandidates = {};
  m_crosslinkSlots = {};
  m_slotThreads = m_slotGroups = 0;
  m_collectionRules.sites = {};
  m_crossLinkerIds = {};
}

int CSeqIteratorArray::addCrossLinker(const CModification& linker) {
  int positionCode = -1;
  std::vector<std::string> residues;
  linker.getSites(positionCode, residues);
  LinkerSites& sites = m_collectionRules.sites;
  if (positionCode >= LinkerSites::kResidues && positionCode <= LinkerSites::kProteinC) {
    std::string joined;
    for (const std::string& residue : residues) joined += residue;
    sites.add(positionCode, std::move(joined));
  }
  return static_cast<int>(sites.kinds.size()) - 1;
}

double CSeqIteratorArray::proteinMassOf(std::string_view accession, double fallback) const {
  for (const auto& thread : m_crosslinkSlots) {
    for (const CrosslinkSlot& slot : thread) {
      const auto it = slot.proteinMasses.find(std::string(accession));
      if (it != slot.proteinMasses.end()) return it->second;
    }
  }
  return fallback;
}

void CSeqIteratorArray::forEachContext(const std::function<void(seqIterateExtra&)>& action) {
  for (auto& thread : m_contexts) {
    for (auto& context : thread) {
      if (context) action(*context);
    }
  }
}

void CSeqIteratorArray::setModGroups(int groups) {
  const int count = std::max(1, groups);
  if (count == m_modGroups) return;
  m_modGroups = count;
  m_contexts.clear();
}

void CSeqIteratorArray::createArray(int threads, bool crosslinkPass, bool errorTolerant,
                                    bool collect, const CrosslinkIteratorFunctor& pairRules) {
  m_resultsReleased = false;
  m_requestedThreads = threads;
  m_crosslinkPass = crosslinkPass;
  m_errorTolerant = errorTolerant;
  if (collect && !crosslinkPass) {
    m_pairRules = pairRules;
    m_pairFunction = [this](const crossLinkData& data, std::int64_t a, CrosslinkPair& out) {
      return m_pairRules(data, a, out);
    };
    m_slotThreads = threads;
    m_slotGroups = m_modGroups;
    m_crosslinkSlots.assign(static_cast<std::size_t>(threads),
                            std::vector<CrosslinkSlot>(static_cast<std::size_t>(m_modGroups)));
    for (auto& thread : m_crosslinkSlots) {
      for (CrosslinkSlot& s : thread) s.rules = &m_collectionRules;
    }
  }
  if (m_contexts.empty()) {
    m_contexts.resize(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
      for (int g = 0; g < m_modGroups; ++g) {
        m_contexts[static_cast<std::size_t>(t)].push_back(
            std::make_unique<seqIterateExtra>(m_settings, t, g));
      }
    }
  }
  for (std::size_t t = 0; t < m_contexts.size(); ++t) {
    for (std::size_t g = 0; g < m_contexts[t].size(); ++g) {
      seqIterateExtra& context = *m_contexts[t][g];
      context.setCrosslinkSlot(slot(static_cast<int>(t), static_cast<int>(g)));
      context.createResults(errorTolerant, crosslinkPass, crosslinkPass ? this : nullptr);
    }
  }
  // The lists' records are the bulk of a chunk's set-up: one thread per row,
  // or each search thread its own as it begins.
  if (!m_listsLeftToThreads) buildPendingResults(m_contexts);
}

void CSeqIteratorArray::makePendingLists() {
  // Rows no thread searched (or whose first entry never came): the merge
  // reads them as the lists of a row that found nothing.
  forEachContext([](seqIterateExtra& context) { context.buildPendingResults(); });
}

void CSeqIteratorArray::initThreads(int threads, const DatabaseOpening& database) {
  clearThreads(true);
  m_threadCount = std::clamp(threads, 0, static_cast<int>(m_contexts.size()));
  DatabaseOpening opening = database;
  opening.singleThread = m_threadCount == 1;
  if (m_crosslinkPass) {
    opening.lastEntry = static_cast<int>(
        std::clamp<std::int64_t>(m_pairUnits - 1, -1, std::numeric_limits<std::int32_t>::max()));
  }
  if (m_threadCount > 0) opening.firstIterator = &m_contexts.front().front()->iterator();
  if (database.db != nullptr) noteCollectedDatabase(database.db->name);
  if (m_crosslinkPass) {
    opening.provider = [this](int a, tessolin::LibraryEntry& out) {
      return candidateEntry(a, out);
    };
    // The candidates are never read sequentially: a single thread takes
    // them from the counter as several would.
    if (opening.threadedMarker == nullptr) opening.threadedMarker = opening.counter;
  }
  for (int t = 0; t < m_threadCount; ++t) {
    auto& thread = m_contexts[static_cast<std::size_t>(t)];
    // Each thread's first context must be open (at its first entry) before
    // the others follow its entry number.
    for (std::size_t g = 0; g < thread.size(); ++g) {
      opening.firstEntry = g == 0 ? nullptr : thread.front()->iterator().entryNumberAddress();
      thread[g]->openDatabase(m_errorTolerant, m_crosslinkPass, opening);
    }
  }
}

void CSeqIteratorArray::noteCollectedDatabase(const char* name) {
  CrosslinkCollectionRules& rules = m_collectionRules;
  rules.databaseName.assign(name, strnlen(name, sizeof(tessolin::CONTROL_FILE_DB::name)));
  const auto& names = rules.databaseNames;
  const auto it = std::find(names.begin(), names.end(), rules.databaseName);
  rules.databaseNumber = it == names.end() ? 0 : static_cast<std::int32_t>(it - names.begin());
}

void CSeqIteratorArray::clearThreads(bool keep) {
  // Closed here, in turn: the iterators of the other threads borrow thread
  // 0's mappings.
  forEachContext([](seqIterateExtra& context) { context.iterator().close(); });
  if (keep) return;
  // Freed a row per worker rather than one by one on this thread between
  // chunks.
  const auto clearRow = [this](std::size_t row) {
    for (auto& context : m_contexts[row]) {
      if (!context) continue;
      context->releaseEntryBuffers();
      context->clearResults(m_ownsContexts);
    }
  };
  const std::size_t rows = m_contexts.size();
  // Rows whose lists went at the end (releaseAtTheEnd) are too little for
  // a worker.
  if (std::min(gatheringWorkers(), rows) > 1 && !m_resultsReleased) {
    try {
      forRowsOnWorkers(0, clearRow);
      return;
    } catch (const std::bad_alloc&) {
      // No room for a worker's records: the rows are cleared below, those
      // already cleared again at no cost.
    }
  }
  for (std::size_t row = 0; row < rows; ++row) clearRow(row);
}

void CSeqIteratorArray::releaseAtTheEnd() {
  if (!m_ownsContexts || m_contexts.empty()) return;
  m_resultsReleased = true;
  forRowsOnWorkers(0, [this](std::size_t row) {
    for (auto& context : m_contexts[row]) {
      if (!context) continue;
      context->releaseEntryBuffers();
      context->releaseResults();
    }
  });
}

void CSeqIteratorArray::forRowsOnWorkers(std::size_t first,
                                         const std::function<void(std::size_t row)>& action) {
  const std::size_t rows = m_contexts.size() > first ? m_contexts.size() - first : 0;
  const std::size_t workers = std::min(gatheringWorkers(), rows);
  runWorkers(workers, [&](std::size_t w) {
    for (std::size_t row = first + w; row < m_contexts.size(); row += workers) action(row);
  });
}

void CSeqIteratorArray::selectTargetResultsOfThread(int thread) {
  if (thread < 0 || static_cast<std::size_t>(thread) >= m_contexts.size()) return;
  for (auto& context : m_contexts[static_cast<std::size_t>(thread)]) {
    context->selectResults(m_errorTolerant ? ResultRole::kErrorTolerant : ResultRole::kTarget);
  }
}

void CSeqIteratorArray::selectTargetResults() {
  for (std::size_t t = 0; t < m_contexts.size(); ++t)
    selectTargetResultsOfThread(static_cast<int>(t));
}

void CSeqIteratorArray::selectDecoyResults() {
  forEachContext([](seqIterateExtra& context) { context.selectResults(ResultRole::kDecoy); });
}

void CSeqIteratorArray::selectAlternateResults() {
  forEachContext([](seqIterateExtra& context) { context.selectResults(ResultRole::kLibrary); });
}

bool CSeqIteratorArray::gatherCrossLinkPeptides(std::int64_t limit, std::int64_t& total) {
  total = 0;
  for (const auto& thread : m_crosslinkSlots) {
    for (const CrosslinkSlot& slot : thread) {
      for (const CrosslinkEntryRecord& entry : slot.entries) {
        total += static_cast<std::int64_t>(entry.candidates.size());
      }
    }
  }
  if (total > limit) return false;
  // Candidates gathered before (none in a search as it runs) stay first.
  std::vector<CrosslinkCandidateTuple*> collected;
  collected.reserve(m_crosslinkCandidates.size() + static_cast<std::size_t>(total));
  for (CrosslinkCandidateTuple& candidate : m_crosslinkCandidates) collected.push_back(&candidate);
  for (CrosslinkEntryRecord* entry : entriesInSearchOrder()) {
    for (CrosslinkCandidateTuple& candidate : entry->candidates) collected.push_back(&candidate);
  }
  const std::size_t workers = gatheringWorkers();
  m_crosslinkCandidates = movedFirstsOfPeptides(collected, workers);
  clearSlotEntries(workers);
  return true;
}

std::size_t CSeqIteratorArray::gatheringWorkers() const {
  return static_cast<std::size_t>(std::max(1, m_requestedThreads));
}

void CSeqIteratorArray::clearSlotEntries(std::size_t workers) {
  const std::size_t rows = m_crosslinkSlots.size();
  workers = std::min(workers, rows);
  runWorkers(workers, [&](std::size_t w) {
    for (std::size_t t = w; t < rows; t += workers) {
      for (CrosslinkSlot& slot : m_crosslinkSlots[t]) slot.entries.clear();
    }
  });
}

// Which thread searched an entry is chance; the merged candidates must not
// be. A peptide found in several entries keeps the record of its first
// (its protein-terminus marks, its missed cleavages), and the pairs are
// offered in candidate order: both as one thread would have them, group by
// group, in database and entry order.
std::vector<CrosslinkEntryRecord*> CSeqIteratorArray::entriesInSearchOrder() {
  struct Keyed {
    std::size_t group;
    std::int32_t database;
    std::int32_t entryNumber;
    std::int32_t frame;
    CrosslinkEntryRecord* entry;
  };
  std::vector<Keyed> keyed;
  for (auto& thread : m_crosslinkSlots) {
    for (std::size_t g = 0; g < thread.size(); ++g) {
      for (CrosslinkEntryRecord& entry : thread[g].entries) {
        if (entry.candidates.empty()) continue;
        const std::vector<CPepResProtein*>& occurrences = entry.candidates.front().occurrences;
        const std::int32_t database = occurrences.empty() || occurrences.front() == nullptr
                                          ? 0
                                          : occurrences.front()->database;
        keyed.push_back({g, database, entry.entryNumber, entry.frame, &entry});
      }
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.group, a.database, a.entryNumber, a.frame) <
           std::tie(b.group, b.database, b.entryNumber, b.frame);
  });
  std::vector<CrosslinkEntryRecord*> ordered;
  ordered.reserve(keyed.size());
  for (const Keyed& k : keyed) ordered.push_back(k.entry);
  return ordered;
}

std::unique_ptr<CQueryHitList> CSeqIteratorArray::createHitList() const {
  const ResultsContext* context = m_settings->resultsContext;
  if (context == nullptr) return nullptr;
  auto list = std::make_unique<CQueryHitList>(*context);
  // Merged records take the error-tolerant flag (hand-set or this pass)
  // where a thread's lists take the codon flag, and the search's
  // nucleic-acid flag as the record flag.
  WorkRecordShape shape;
  shape.options.withNucleotides = m_settings->manualErrorTolerant || m_errorTolerant;
  shape.options.nucleicAcid = context->nucleicAcidSearch();
  shape.options.neutralLossStrings = context->keepsNeutralLossStrings();
  shape.options.alternativeStrings = context->keepsAlternativeStrings();
  shape.options.localStrings = context->keepsLocalStrings();
  shape.tagQueries = context->hasTagQueries();
  list->init(true, shape);
  return list;
}

tessolin::LibraryEntry CSeqIteratorArray::pairEntryOf(std::int64_t first, std::int64_t second,
                                                      std::string& residues) const {
  const CrosslinkCandidateTuple& one = m_crosslinkCandidates[static_cast<std::size_t>(first)];
  const CrosslinkCandidateTuple& two = m_crosslinkCandidates[static_cast<std::size_t>(second)];
  residues.assign(one.peptide).append(two.peptide);
  tessolin::LibraryEntry out;
  out.entry = &one;
  out.peptide = &two;
  out.residues = residues;
  out.title = one.accession;
  return out;
}

bool CSeqIteratorArray::pairEntry(int a, tessolin::LibraryEntry& out) const {
  out = tessolin::LibraryEntry{};
  CrosslinkPair pair;
  if (!crosslinkPair(a, pair)) return false;
  if (pair.first < 0) return true;
  // The iterator copies the residues before its thread asks again.
  thread_local std::string residues;
  out = pairEntryOf(pair.first, pair.second, residues);
  return true;
}

bool CSeqIteratorArray::candidateEntry(int a, tessolin::LibraryEntry& out) const {
  out = tessolin::LibraryEntry{};
  if (a < 0 || a >= m_pairUnits) return false;
  const CrosslinkCandidateTuple& candidate = m_crosslinkCandidates[static_cast<std::size_t>(a)];
  out.entry = out.peptide = &candidate;
  out.residues = candidate.peptide;
  out.title = candidate.accession;
  return true;
}

void CSeqIteratorArray::selectCrosslinkPairs(std::optional<ProfilePairWindows> windows) {
  m_partners = CrosslinkPartnerIndex(m_crosslinkCandidates, std::move(windows));
  m_pairUnits = static_cast<std::int64_t>(m_crosslinkCandidates.size());
}

void CSeqIteratorArray::crosslinkPartners(std::int64_t first, std::vector<std::int64_t>& out,
                                          PartnerOrder order) const {
  if (first < 0) {
    out.clear();
    return;
  }
  m_partners.partnersOf(static_cast<std::size_t>(first), m_pairRules, out, order);
}

void CSeqIteratorArray::prefetchCandidate(std::int64_t candidate, bool withPeptide) const {
  if (candidate < 0 || static_cast<std::size_t>(candidate) >= m_crosslinkCandidates.size()) return;
  const CrosslinkCandidateTuple& tuple = m_crosslinkCandidates[static_cast<std::size_t>(candidate)];
  __builtin_prefetch(&tuple);
  __builtin_prefetch(&tuple.atProteinN);
  if (withPeptide) __builtin_prefetch(tuple.peptide.data());
}

bool CSeqIteratorArray::crosslinkPair(std::int64_t a, CrosslinkPair& out) const {
  if (!m_pairFunction) return false;
  const crossLinkData data{&m_crosslinkCandidates, m_pairCount, &m_pairRules};
  return m_pairFunction(data, a, out);
}

}  // namespace korvex
