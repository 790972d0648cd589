#include "nph_korvex/util/seq_iterator_array.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "nph_korvex/mods/modification.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex {

CSeqIteratorArray::CSeqIteratorArray(const SearchContextSettings* settings, int modGroups)
    : m_settings(settings), m_modGroups(std::max(1, modGroups)) {}

CSeqIteratorArray::~CSeqIteratorArray() {
  if (!m_ownsContexts) {
    for (auto& thread : m_contexts) {
      for (auto& context : thread) context.release();
    }
  }
  m_contexts.clear();
  clearCrossLinkData();
}

void CSeqIteratorArray::clearCrossLinkData() {
  m_pairFunction = nullptr;
  m_partners = {};
  m_pairUnits = 0;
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
  // The lists' records are the bulk of a chunk's set-up: one thread per row.
  buildPendingResults(m_contexts);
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
  forEachContext([&](seqIterateExtra& context) {
    context.iterator().close();
    if (keep) return;
    context.releaseEntryBuffers();
    context.clearResults(m_ownsContexts);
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

bool CSeqIteratorArray::countCrossLinkCandidates(std::int64_t limit, std::int64_t& total) {
  total = 0;
  for (const auto& thread : m_crosslinkSlots) {
    for (const CrosslinkSlot& slot : thread) {
      for (const CrosslinkEntryRecord& entry : slot.entries) {
        total += static_cast<std::int64_t>(entry.candidates.size());
      }
    }
  }
  if (total > limit) return false;
  m_crosslinkCandidates.reserve(static_cast<std::size_t>(total));
  for (CrosslinkEntryRecord* entry : entriesInSearchOrder()) {
    for (CrosslinkCandidateTuple& candidate : entry->candidates) {
      m_crosslinkCandidates.push_back(std::move(candidate));
    }
  }
  for (auto& thread : m_crosslinkSlots) {
    for (CrosslinkSlot& slot : thread) slot.entries.clear();
  }
  return true;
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

std::int64_t CSeqIteratorArray::collectCrossLinkPeptides() {
  std::vector<bool> removed(m_crosslinkCandidates.size(), false);
  {
    // The first candidate of each peptide text collects the others. The
    // texts stay in place while the map views them.
    std::unordered_map<std::string_view, std::size_t> firstOf;
    firstOf.reserve(m_crosslinkCandidates.size());
    for (std::size_t i = 0; i < m_crosslinkCandidates.size(); ++i) {
      auto [it, fresh] = firstOf.emplace(std::string_view(m_crosslinkCandidates[i].peptide), i);
      if (fresh) continue;
      CrosslinkCandidateTuple& keeper = m_crosslinkCandidates[it->second];
      for (CPepResProtein* occurrence : m_crosslinkCandidates[i].occurrences) {
        if (std::find(keeper.occurrences.begin(), keeper.occurrences.end(), occurrence) ==
            keeper.occurrences.end()) {
          keeper.occurrences.push_back(occurrence);
        }
      }
      removed[i] = true;
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_crosslinkCandidates.size(); ++i) {
    if (removed[i]) continue;
    if (kept != i) m_crosslinkCandidates[kept] = std::move(m_crosslinkCandidates[i]);
    ++kept;
  }
  m_crosslinkCandidates.resize(kept);
  m_crosslinkCandidates.shrink_to_fit();
  for (CrosslinkCandidateTuple& tuple : m_crosslinkCandidates) buildCrosslinkOccurrences(tuple);
  return static_cast<std::int64_t>(kept);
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
