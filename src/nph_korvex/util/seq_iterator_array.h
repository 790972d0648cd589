// CSeqIteratorArray holds the search contexts of a search, one
// seqIterateExtra per search thread and modification group, and switches
// their result lists between the roles of a pass. It is also where crosslink
// candidates meet: during the standard pass every context files the
// peptides that can carry a linker in its own slot; after the threads are
// joined the array gathers them, merging candidates of the same peptide
// (gatherCrossLinkPeptides). The crosslink
// pass's entries are the candidates: the thread that takes one pairs it
// with its partners (crosslinkPartners), so the pairs are never listed.
//
// Threads: each context and slot is written only by its own search thread
// while the threads run; everything else here runs on the main thread
// between runs of the search threads (gathering and freeing the candidates
// on workers of its own).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nph_korvex/results/query_hit_list.h"
#include "nph_korvex/util/crosslink_candidates.h"
#include "nph_korvex/util/seq_iterate_extra.h"

namespace korvex {

class CModification;

class CSeqIteratorArray {
 public:
  using PairFunction =
      std::function<bool(const crossLinkData& data, std::int64_t pairIndex, CrosslinkPair& out)>;

  explicit CSeqIteratorArray(const SearchContextSettings* settings, int modGroups);
  ~CSeqIteratorArray();
  CSeqIteratorArray(const CSeqIteratorArray&) = delete;
  CSeqIteratorArray& operator=(const CSeqIteratorArray&) = delete;

  // Makes the contexts (once) and their result lists for a pass. collect:
  // crosslinking is on, this is not the crosslink pass and this chunk is the
  // one that collects candidates; pairRules then becomes the pair function.
  void createArray(int threads, bool crosslinkPass, bool errorTolerant, bool collect,
                   const CrosslinkIteratorFunctor& pairRules = {});
  // With leave, the next createArray calls leave the lists' records to be
  // made where a context starts its first entry (its search thread);
  // makePendingLists makes those of contexts that started none.
  void leaveListsToSearchThreads(bool leave) { m_listsLeftToThreads = leave; }
  // On the calling thread, once no search thread runs.
  void makePendingLists();
  // Per database: clearThreads(true), then every context of the first
  // threads threads opens the database: thread 0's first iterator lends its
  // mappings to the others, the first context of each thread takes entries
  // from database.counter and the thread's other groups follow it. The
  // array fills singleThread, firstIterator, firstEntry and, in the
  // crosslink pass, lastEntry (the last candidate pair).
  void initThreads(int threads, const DatabaseOpening& database);
  // The first threads rows stand for threads of other processes (cluster
  // nodes) whose lists are filled from outside: they count as searching
  // threads without opening any database.
  void standInForThreads(int threads) {
    m_threadCount = std::clamp(threads, 0, static_cast<int>(m_contexts.size()));
  }
  // Closes every iterator; unless keep, also frees the entry buffers and
  // clears the result lists.
  void clearThreads(bool keep);
  // The search's end, its results written and no pass to follow: frees
  // every context's entry buffers and result lists, those kept for a next
  // chunk included, rows side by side on workers (runWorkers: on the
  // search's threads while it lends them). Lists that lists of others (a
  // cluster's) may point at are left to clearThreads.
  void releaseAtTheEnd();

  void selectTargetResults();
  void selectTargetResultsOfThread(int thread);
  void selectDecoyResults();
  void selectAlternateResults();

  // Gathers the candidates of every slot into the candidate vector (after
  // those already there) in the order one thread would have collected
  // them, those of one peptide merged into the first of them (its record,
  // with the others' occurrences added after its own). total is how many
  // the slots held; false (nothing moves) when that is more than limit.
  // Runs on up to the requested threads.
  bool gatherCrossLinkPeptides(std::int64_t limit, std::int64_t& total);
  // Hands a crosslinker to the array: its sites join the linker sites the
  // collection tests candidates against. Returns the crosslinker's id.
  int addCrossLinker(const CModification& linker);
  const std::vector<int>& crossLinkerIds() const { return m_crossLinkerIds; }
  void resizeCrossLinkerIds(std::size_t count) { m_crossLinkerIds.assign(count, -1); }
  void setCrossLinkerId(std::size_t index, int id) {
    if (index < m_crossLinkerIds.size()) m_crossLinkerIds[index] = id;
  }
  // The collection's rules (linker sites, MinLen, linked proteins, the
  // search's databases); set before the standard pass's threads run.
  CrosslinkCollectionRules& collectionRules() { return m_collectionRules; }
  const CrosslinkCollectionRules& collectionRules() const { return m_collectionRules; }
  // The protein mass the standard pass recorded for accession: the first
  // slot, in thread and then group order, that holds it; fallback when none.
  double proteinMassOf(std::string_view accession, double fallback) const;
  // Chooses the pairs this chunk's crosslink pass offers: with windows,
  // the accepted pairs whose residue-mass sum lies in the ranges of their
  // two site profiles; without, every pair of the full pairing. The
  // pairs are not listed: the pass's entries are the candidates, each
  // searched with its partners (crosslinkPartners) by the thread that took
  // it. Sets the pass's entry count (pairUnits).
  void selectCrosslinkPairs(std::optional<ProfilePairWindows> windows);
  // The crosslink pass's entries: one per candidate once pairs were chosen.
  std::int64_t pairUnits() const { return m_pairUnits; }
  // The chosen partners of candidate first, as in
  // CrosslinkPartnerIndex::partnersOf. Callable from every search thread.
  void crosslinkPartners(std::int64_t first, std::vector<std::int64_t>& out,
                         PartnerOrder order = PartnerOrder::kByIndex) const;
  // Starts loading candidate's record and peptide into the cache: a
  // candidate's partners lie scattered over far more memory than it holds.
  void prefetchCandidate(std::int64_t candidate, bool withPeptide) const;
  // Pair a of the full pairing (the pair function's pair a): candidates
  // a / n and a mod n, out.first -1 when the rules refuse it.
  bool crosslinkPair(std::int64_t a, CrosslinkPair& out) const;
  // Pair a of the full pairing as an entry: the first peptide directly
  // followed by its partner, the two candidate records as the entry's
  // records and the first peptide's accession as its title. A refused pair
  // is an entry without content; false past the last pair.
  bool pairEntry(int a, tessolin::LibraryEntry& out) const;
  // The pair (first, second) as such an entry; residues is where its
  // residues are kept while it is searched.
  tessolin::LibraryEntry pairEntryOf(std::int64_t first, std::int64_t second,
                                     std::string& residues) const;
  // Entry a of the crosslink pass: candidate a, which the searching thread
  // pairs with each of its partners; false past the last candidate.
  bool candidateEntry(int a, tessolin::LibraryEntry& out) const;
  // A hit list for merging the lists of cluster nodes, made for the search
  // of settings.resultsContext (null without one), which must outlive it.
  std::unique_ptr<CQueryHitList> createHitList() const;

  seqIterateExtra* context(int thread, int group) const {
    return m_contexts[static_cast<std::size_t>(thread)][static_cast<std::size_t>(group)].get();
  }
  CrosslinkSlot* slot(int thread, int group) {
    if (thread >= m_slotThreads || group >= m_slotGroups) return nullptr;
    return &m_crosslinkSlots[static_cast<std::size_t>(thread)][static_cast<std::size_t>(group)];
  }
  std::vector<CrosslinkCandidateTuple>& crosslinkCandidates() { return m_crosslinkCandidates; }
  // The size of the full pairing (the square of the candidates), 0 when
  // they were too many.
  void setPairCount(std::int64_t count) { m_pairCount = count; }
  std::int64_t pairCount() const { return m_pairCount; }
  bool collectionClosed() const { return m_collectionClosed; }
  void setCollectionClosed(bool closed) { m_collectionClosed = closed; }
  int threadCount() const { return m_threadCount; }
  int requestedThreads() const { return m_requestedThreads; }
  int modGroups() const { return m_modGroups; }
  // The number of modification groups a pass searches (at least 1); known
  // only once the pass built its groups. Contexts made for another count
  // are made afresh by the next createArray.
  void setModGroups(int groups);
  bool isErrorTolerant() const { return m_errorTolerant; }
  bool isCrosslinkPass() const { return m_crosslinkPass; }

 private:
  // The slots' entry records with candidates, as one thread would have
  // collected them, whatever thread searched each.
  std::vector<CrosslinkEntryRecord*> entriesInSearchOrder();
  void forEachContext(const std::function<void(seqIterateExtra&)>& action);
  void clearCrossLinkData();
  // Frees the slots' entries, row by row on up to workers workers: the
  // blocks of a row were allocated by its own search thread.
  void clearSlotEntries(std::size_t workers);
  // How many workers the set-up and freeing between passes use.
  std::size_t gatheringWorkers() const;
  // Calls action(row) for each row from first on, the rows striped over up
  // to gatheringWorkers() workers: a row's lists hold the many small blocks
  // its own search thread made, too many to free one by one on this one.
  void forRowsOnWorkers(std::size_t first, const std::function<void(std::size_t row)>& action);
  // The database whose candidates are collected next (name and number).
  void noteCollectedDatabase(const char* name);

  const SearchContextSettings* m_settings;
  // The linker sites live in the rules, which every slot points at.
  CrosslinkCollectionRules m_collectionRules;
  std::vector<int> m_crossLinkerIds;
  std::int64_t m_slotThreads = 0;
  std::int64_t m_slotGroups = 0;
  std::vector<std::vector<CrosslinkSlot>> m_crosslinkSlots;
  std::vector<CrosslinkCandidateTuple> m_crosslinkCandidates;
  std::int64_t m_pairCount = 0;
  PairFunction m_pairFunction;
  CrosslinkIteratorFunctor m_pairRules;
  // The chunk's partners of each candidate.
  CrosslinkPartnerIndex m_partners;
  std::int64_t m_pairUnits = 0;
  bool m_collectionClosed = false;
  std::vector<std::vector<std::unique_ptr<seqIterateExtra>>> m_contexts;
  int m_modGroups;
  int m_threadCount = 0;
  int m_requestedThreads = 0;
  bool m_crosslinkPass = false;
  bool m_errorTolerant = false;
  bool m_ownsContexts = true;
  // releaseAtTheEnd freed the contexts' lists.
  bool m_resultsReleased = false;
  bool m_listsLeftToThreads = false;
};

}  // namespace korvex
