// seqIterateExtra: the context of one search thread for one modification
// group. It owns the thread's database iterator, the codon translator and
// frame buffer of nucleic-acid databases, the entry description and the
// result lists, and prepares every entry before it is searched: once as the
// target and, in a decoy search, once as the decoy (startEntry,
// startDecoyEntry). The per-entry work allocates nothing: the frame buffer
// is sized once per database from the longest entry, the kept-pair buffer
// grows only to the largest fragment count seen.
//
// Threads: a context is used by its own search thread only; the genetic
// codes, the taxonomy tree and the settings are shared read-only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/results/results_base.h"
#include "nph_korvex/util/crosslink_candidates.h"
#include "nph_korvex/util/sequence_info.h"
#include "tessolin/seqdb/codon_translator.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace tessolin {
class GeneticCodeTables;
class TaxonomyTreeHandle;
}  // namespace tessolin

namespace korvex {

class ResultsContext;

// The roles of a context's result lists.
enum class ResultRole : int { kTarget, kDecoy, kErrorTolerant, kLibrary, kCrosslink };
inline constexpr int kResultRoles = 5;

// What the contexts read of the search; one object for all of them.
struct SearchContextSettings {
  const tessolin::GeneticCodeTables* geneticCodes = nullptr;
  // The taxonomy tree of the database (null: every code is code 1).
  const tessolin::TaxonomyTreeHandle* taxonomy = nullptr;
  // The explicit entry list of the search; empty for none.
  const std::vector<std::string>* entryList = nullptr;
  bool crosslinkSearch = false;       // InterLink or IntraLink crosslinking
  bool collectingCrosslinks = false;  // the query state's crosslink collection state
  bool decoySearch = false;
  bool librarySearch = false;
  int massType = 0;
  int job = -1;
  // What every iterator opens with: this computer's node in the control
  // record, the taxonomy of the search (rules and choice; null for none) and
  // the frames of nucleic-acid entries (0: all six).
  int nodeIndex = 0;
  const tessolin::TAXONOMY_RULES* taxonomyRules = nullptr;
  const tessolin::TaxonomyChoice* taxonomyChoice = nullptr;
  int frameMask = 0;
  // The threads score MS/MS ions; without it only the first thread reads.
  bool msmsWork = true;
  // The search's error-tolerant mode was asked for by hand.
  bool manualErrorTolerant = false;
  // The search as the result lists see it (hit lists for merging).
  const ResultsContext* resultsContext = nullptr;
  // The protein mass (Da) of residues with the mass type.
  std::function<double(const char* residues, int length, int massType)> proteinMass;
  // Makes an empty result list of a role; the lists' own set-up is the
  // maker's.
  std::function<std::unique_ptr<CResultsBase>(ResultRole role)> makeResults;
  // Optional: prepares a list of an earlier chunk, made by makeResults for
  // the same role, as makeResults would prepare a new one, so that its
  // records are used again; false when it cannot (a new list is made).
  std::function<bool(ResultRole role, CResultsBase& list)> reuseResults;
};

// One database as initThreads hands it to a thread's context.
struct DatabaseOpening {
  const tessolin::CONTROL_FILE_DB* db = nullptr;
  // The database's entry counter: the last entry handed out, shared by the
  // threads' first contexts.
  std::int32_t* counter = nullptr;
  // Non-null: several threads take entries (the counter moves atomically).
  const void* threadedMarker = nullptr;
  bool singleThread = false;
  // Thread 0's first iterator: the others copy its mappings.
  tessolin::CSeqIterator* firstIterator = nullptr;
  // The entry number of the thread's first context (groups above 0 follow
  // it); null for a first context.
  const std::int32_t* firstEntry = nullptr;
  int decoyType = 0;
  int lastEntry = -1;  // -1: the record's
  int sharedPosition = 0;
  std::int32_t status = 0;
  // The search's taxonomy choice selects this database's entries; false: its
  // line has no taxonomy, every entry is searched.
  bool taxonomy = true;
  // Hands out the entries of the crosslink pass (its candidate pairs).
  tessolin::LibraryEntryProvider provider{};
};

class seqIterateExtra {
 public:
  seqIterateExtra(const SearchContextSettings* settings, int threadNumber, int modGroup);
  ~seqIterateExtra();
  seqIterateExtra(const seqIterateExtra&) = delete;
  seqIterateExtra& operator=(const seqIterateExtra&) = delete;

  tessolin::CSeqIterator& iterator() { return m_iterator; }
  int threadNumber() const { return m_threadNumber; }
  int modGroup() const { return m_modGroup; }
  // The status and the progress are read by the main thread while the
  // search thread writes them: the status publishes the thread's results
  // (release/acquire), the progress is only a count (relaxed).
  std::int32_t status() const { return m_status.load(std::memory_order_acquire); }
  void setStatus(std::int32_t status) { m_status.store(status, std::memory_order_release); }
  // Hundredths of entries searched.
  std::int64_t progress() const { return m_progress.load(std::memory_order_relaxed); }
  void setProgress(std::int64_t value) { m_progress.store(value, std::memory_order_relaxed); }
  void addProgress(std::int64_t delta) { m_progress.fetch_add(delta, std::memory_order_relaxed); }

  // Records what the pass and database ask of the entries: the pass flags,
  // the database's decoy type, and for a nucleic-acid database a frame
  // buffer for its longest entry (nucleotides) and a translator.
  void prepareDatabase(bool errorTolerant, bool crosslinkPass, int decoyType, bool nucleicAcid,
                       int longestNucleotides);
  bool errorTolerant() const { return m_errorTolerant; }
  bool crosslinkPass() const { return m_crosslinkPass; }
  int frameBufferSize() const { return static_cast<int>(m_frameBuffer.size()); }
  const tessolin::CCodonTranslator* translator() const { return m_translator.get(); }

  // Moves to the next entry or frame (unless advance) and chooses the
  // genetic code of a nucleic-acid entry; false at the end.
  bool selectGeneticCode(bool advance);
  // Prepares the context for the database and opens its iterator there,
  // at the first entry it is to search. Status becomes opening.status, or 1
  // when the context finds no entry to start with.
  void openDatabase(bool errorTolerant, bool crosslinkPass, const DatabaseOpening& opening);
  int sharedPosition() const { return m_sharedPosition; }
  // Prepares the target form of the current entry.
  void startEntry();
  // Makes the pass's target list current (startEntry does so first).
  void selectPassResults();
  // Prepares the decoy form of the current entry.
  void startDecoyEntry();

  // Result lists.
  void createResults(bool errorTolerant, bool crosslinkPass, void* crosslinkSource);
  CResultsBase* currentResults() const { return m_current; }
  CResultsBase* results(ResultRole role) const {
    return m_results[static_cast<std::size_t>(role)].get();
  }
  void setResults(ResultRole role, std::unique_ptr<CResultsBase> list) {
    m_results[static_cast<std::size_t>(role)] = std::move(list);
  }
  // Makes role's list current; a role without a list leaves it unchanged.
  void selectResults(ResultRole role);
  // Makes the rank records the lists' makers left pending (see
  // CSeqIterateResults::deferRankRecords). Touches this context's lists
  // only: the contexts of different threads may do this at the same time.
  void buildPendingResults();
  // Ends the chunk's lists. With free they are emptied and kept for the
  // next createResults to prepare again (reuseResults), or released when
  // there is no way to; without, emptied and set aside, since lists that
  // merged them may still point at their records. Either way the next
  // createResults has lists sized for the next chunk's queries: an emptied
  // list has no work record and no candidate counts left to search with.
  void clearResults(bool free);
  // Frees every list, those kept for the next chunk and those set aside
  // included: the search's end, when no chunk follows and no list that
  // merged them is read any more.
  void releaseResults();
  void* crosslinkSource() const { return m_crosslinkSource; }

  SequenceInfo* sequenceInfo() const { return m_sequenceInfo.get(); }
  void setSequenceInfo(std::unique_ptr<SequenceInfo> info) { m_sequenceInfo = std::move(info); }
  void setCrosslinkSlot(CrosslinkSlot* slot) { m_slot = slot; }
  CrosslinkSlot* crosslinkSlot() const { return m_slot; }
  // The residues the last startEntry or startDecoyEntry produced.
  const char* entryResidues() const { return m_entryResidues; }
  int entryLength() const { return m_entryLength; }
  const std::vector<std::pair<int, int>>& keptPairs() const { return m_keptPairs; }

  // Gives back the entry description's buffers, the frame buffer and the
  // translator.
  void releaseEntryBuffers();

 private:
  bool isNucleicAcid() const { return m_translator != nullptr; }
  // The search's explicit entry list, or null when it names none.
  const std::vector<std::string>* entryList() const;
  int translateCurrentFrame();
  int geneticCodeInUse() const;
  void describe(const char* residues, int length);
  // Takes role's list out of use: kept for reuseResults when there is one.
  void retire(ResultRole role);

  const SearchContextSettings* m_settings;
  int m_threadNumber;
  int m_modGroup;
  std::atomic<std::int32_t> m_status{-2};
  std::atomic<std::int64_t> m_progress{0};
  bool m_errorTolerant = false;
  bool m_crosslinkPass = false;
  int m_decoyType = 0;
  int m_sharedPosition = 0;
  tessolin::CSeqIterator m_iterator;
  std::unique_ptr<tessolin::CCodonTranslator> m_translator;
  std::vector<char> m_frameBuffer;
  std::vector<std::pair<int, int>> m_keptPairs;
  std::unique_ptr<SequenceInfo> m_sequenceInfo;
  std::array<std::unique_ptr<CResultsBase>, kResultRoles> m_results;
  std::vector<std::unique_ptr<CResultsBase>> m_setAside;
  // Emptied lists of earlier chunks, by role, for reuseResults.
  std::array<std::unique_ptr<CResultsBase>, kResultRoles> m_pool;
  bool m_resultsPending = false;  // createResults ran, buildPendingResults not
  CResultsBase* m_current = nullptr;
  void* m_crosslinkSource = nullptr;
  CrosslinkSlot* m_slot = nullptr;
  const char* m_entryResidues = "";
  int m_entryLength = 0;
};

// Runs buildPendingResults for every context of rows (a thread's contexts
// per row), the rows at the same time, a row per worker (runWorkers); the
// first row on the calling thread. Rethrows the first failure after all
// rows are done.
void buildPendingResults(std::span<std::vector<std::unique_ptr<seqIterateExtra>>> rows);

}  // namespace korvex
