// ContextDatabaseSearch: the search of one chunk against the search's
// sequence databases over the iterator array's contexts. Per chunk it takes
// every modification group's inputs from its provider, puts a scoring
// SearchContext beside every seqIterateExtra (thread x group) and makes
// fresh master lists; per database it opens the contexts, runs the thread
// body on each search thread and merges the threads' lists into the master
// lists after the join; after the last database it finishes the chunk's
// lists (best intensity iteration, query thresholds, significant matches)
// and, in the crosslink pass, merges the contexts' crosslink lists.
//
// Threads: searchThread runs on search thread `thread` and writes only
// that thread's contexts; the entry counter is the only shared word. The
// status and progress words are atomics of the contexts. Everything else
// runs on the main thread while no search thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/process/database_search.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/results/entries_matched_across_chunks.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/scoring/crosslink_candidate_screen.h"
#include "nph_korvex/util/seq_iterate_extra.h"

namespace tessolin {
struct CONTROL_FILE_DB;
}

namespace korvex {

class CResultsBase;
class CSeqIteratorArray;
class GroupInputsProvider;
class ResultsContext;
class SearchContext;
class seqIterateExtra;

// One database of the search as the contexts open it.
struct ContextSearchDatabase {
  const tessolin::CONTROL_FILE_DB* record = nullptr;
  int decoyType = 0;
  bool library = false;
  bool nucleicAcid = false;
  // A taxonomy choice of the search selects the database's entries.
  bool taxonomy = false;
  // The longest entry (nucleotides for a nucleic-acid database).
  std::int32_t longestEntry = 0;
};

struct ContextSearchSettings {
  std::vector<ContextSearchDatabase> databases;
  bool decoySearch = false;
  MasterSettings master;
  // Makes the database current in the search parameters and the job.
  std::function<void(int database)> selectDatabase;
  // Numbered messages (394 from a failed search thread, 432 out of memory).
  std::function<void(int number, const std::string& argument)> report;
  // The error-tolerant pass searches only the entries chosen for it; null:
  // none were chosen, the pass searches nothing.
  std::function<bool(int database, int entry)> errorTolerantEntry;
  // The spectral-library thread's body (the outside library program) over
  // the library list of thread 0's first context; true when it added a
  // match. Without it a library database fails its thread (status 3, 394).
  std::function<bool(const std::string& queryFile, int database, CResultsBase* results)>
      searchLibrary;
  // The entries and residues of a database's library, for the chunk's
  // counts (may be null).
  std::function<std::pair<std::int32_t, std::int64_t>(int database)> libraryCounts;
  // The query data the master lists fill when the chunk is finished, one
  // object per list so that decoys never overwrite targets (may be null, and
  // may give null: the pass collects none).
  std::function<FdrQueryData*(bool decoy)> fdrData;
  ShuffledPeptideScorer* shuffles = nullptr;
  // The crosslink pass offers every pair of candidates instead of those
  // whose masses can reach a query: the same matches, found slowly (to
  // check the choice against).
  bool crosslinkFullPairing = false;
};

class ContextDatabaseSearch : public DatabaseSearch, public SearchThreadStatuses {
 public:
  // The array's contexts are made by its createArray before prepareChunk;
  // array, inputs, context and queries must outlive this object.
  ContextDatabaseSearch(CSeqIteratorArray& array, GroupInputsProvider& inputs,
                        const ResultsContext& context, const MasterQueryState& queries,
                        ContextSearchSettings settings);
  ~ContextDatabaseSearch() override;
  ContextDatabaseSearch(const ContextDatabaseSearch&) = delete;
  ContextDatabaseSearch& operator=(const ContextDatabaseSearch&) = delete;

  // DatabaseSearch.
  // Leaves the master lists' records to completeMasterLists.
  bool prepareChunk(const ChunkSearchSetup& chunk) override;
  void completeMasterLists() override;
  void finishChunk(const ChunkSearchSetup& chunk) override;
  void releaseChunk() override;
  CMasterResults* targetResults() override { return m_target.get(); }
  CMasterResults* decoyResults() override { return m_decoy.get(); }
  CMasterResults* libraryResults() override { return m_library.get(); }
  CMasterResults* crosslinkResults() override { return m_crosslink.get(); }
  int databaseCount() const override;
  bool isSpectralLibrary(int database) const override;
  void selectDatabase(int database) override;
  void openDatabase(int threads, std::int32_t* counter, std::int32_t lastEntry) override;
  void searchThread(int thread) override;
  void searchOnCallingThread(int thread, const std::function<void()>& betweenEntries) override;
  void searchLibrary(const std::string& queryFile) override;
  // A context's lists are made when it starts its first entry.
  bool makesListsOnItsThreads() const override { return true; }
  int threadStatus(int thread) const override;
  // Marking a thread finished (1) from the main thread, for a thread that
  // did not start, hands its row of contexts to the threads that run: its
  // first context took an entry when the database was opened, so a row
  // left unsearched would lose that entry. The row's own thread, should it
  // start late, searches nothing; a row already being searched is left to
  // its searcher and polled as usual.
  void setThreadStatus(int thread, int status) override;
  std::int64_t threadProgress(int thread) const override;
  void collectDatabaseCounts(int database, int threads, bool library) override;

  // SearchThreadStatuses.
  bool hasSearchContexts() const override { return !m_contexts.empty(); }
  int threadCount() const override { return m_threads; }
  int firstContextStatus(int thread) const override { return threadStatus(thread); }

  // Once the last chunk's results are in the file nothing searches again:
  // the contexts are freed there, while the search's threads are still
  // there to lend, rather than with this object after they have ended. The
  // rows stay, empty, so that a stop's poll of the threads
  // (hasSearchContexts), on its own thread, reads what it read before.
  void releaseAtTheEnd();

  SearchContext* searchContext(int thread, int group) const;
  // Whether a context's search of the current database matched anything
  // in the target form and in the decoy form.
  bool foundTargetMatch(int thread, int group) const { return found(thread, group).target; }
  bool foundDecoyMatch(int thread, int group) const { return found(thread, group).decoy; }
  // Whether the library thread added a match for the current database.
  bool foundLibraryMatch() const { return m_foundLibrary; }

 private:
  // Who searches a thread's row of contexts. A search thread that has
  // finished its own row takes over every row still unclaimed (its thread
  // has not begun) or handed over (its thread never started), so every
  // entry a row took is searched exactly once however late or whether
  // its own thread starts; a row is cancelled only when the search stops.
  enum Claim : int { kUnclaimed = 0, kClaimed = 1, kHandedOver = 2, kCancelled = 3 };
  // Written by the context's own thread only.
  struct FoundMatches {
    bool target = false;
    bool decoy = false;
  };
  const FoundMatches& found(int thread, int group) const {
    return m_found[static_cast<std::size_t>(thread)][static_cast<std::size_t>(group)];
  }
  void selectCrosslinkPairs();
  // Destroys the search contexts, a row (one search thread's) per worker
  // (releaseAtTheEnd), then the rows: each row holds the many small blocks
  // its thread's pair classes made.
  void releaseContexts();
  void freeMasterLists();
  void makeSearchContexts();
  void makeMasterLists();
  bool databaseSearchedInPass() const;
  bool claimRow(int thread, bool own);
  // Opens the current database in a row's search contexts.
  void openRow(int thread);
  // Searches a claimed row; the status its first context ended with.
  int searchRow(int thread, const std::function<void()>& betweenEntries);
  // Runs a thread's body; its first context ends finished, aborted (2) or
  // failed (3, reported).
  void runThreadBody(seqIterateExtra& first, const std::function<void()>& body);
  // After a thread stopped (aborted or failed): the rows handed over and
  // not yet taken end with its status; rows whose threads may still start
  // are theirs to search or stop.
  void cancelHandedOverRows(int status);
  void cancelRow(int thread, int status);
  // betweenEntries, when set, is called after each entry (each candidate
  // with its partners in the crosslink pass).
  void searchEntries(int thread, const std::function<void()>& betweenEntries);
  // The crosslink pass's: each candidate the row's first context takes is
  // searched paired with each of its partners, in every group.
  void searchCandidatePairs(int thread, const std::function<void()>& betweenEntries);
  bool searchesEntry(seqIterateExtra& context) const;
  void searchEntryForms(seqIterateExtra& owner, SearchContext& context, FoundMatches& found);
  // In the crosslink pass: context counts the pairs of the candidate first
  // with partners that no query scores (SearchContext::countUnscoredPairs);
  // walked gets the partners whose pairs it must search.
  void countUnscoredPairs(SearchContext& context, std::int64_t first,
                          const std::vector<std::int64_t>& partners,
                          std::vector<std::int64_t>& walked);
  // Searches the pairs of the candidate first with partners in owner,
  // each pair's residues held in residues.
  void searchPairs(seqIterateExtra& owner, SearchContext& context, FoundMatches& found,
                   std::int64_t first, const std::vector<std::int64_t>& partners,
                   std::string& residues);
  // The chunk's matches into its master lists, once, after its last
  // database.
  void mergeChunk();
  void mergeRole(CMasterResults& master, EntriesMatchedAcrossChunks& entries);
  // The merges' queries in shares on the search's threads.
  // beside, when given, runs once on the calling thread: beside the shares
  // where the search runs several threads, else before them.
  QueryShares queryShares(std::function<void()> beside = {}) const;
  void mergeLibrary();
  // Every context's list of role; listsRepeat: the rows may hold the same
  // matches of the same entries.
  ContextGrid roleGrid(ResultRole role, bool listsRepeat) const;
  // The contexts' crosslink lists, once every database of the chunk is
  // searched: they are not current while the per-database merges run.
  void mergeCrosslink();
  void finishMaster(CMasterResults& master, bool decoy);

  CSeqIteratorArray& m_array;
  GroupInputsProvider& m_inputs;
  const ResultsContext& m_resultsContext;
  const MasterQueryState& m_queries;
  ContextSearchSettings m_settings;
  ChunkSearchSetup m_chunk;
  int m_database = 0;
  int m_threads = 0;
  // [thread][group], beside the array's contexts.
  std::vector<std::vector<std::unique_ptr<SearchContext>>> m_contexts;
  std::vector<std::vector<FoundMatches>> m_found;
  std::unique_ptr<std::atomic<int>[]> m_claims;
  // The status of the first thread of the database that stopped; 0 none.
  std::atomic<int> m_stoppedStatus{0};
  // Set before the threads start, read by them.
  bool m_rowsOpenedOnTheirThreads = false;
  std::unique_ptr<CMasterResults> m_target;
  std::unique_ptr<CMasterResults> m_decoy;
  // Per pass, the entries its earlier chunks matched, so that a chunk's
  // score distributions are the search's so far.
  EntriesMatchedAcrossChunks m_targetEntries;
  EntriesMatchedAcrossChunks m_decoyEntries;
  std::unique_ptr<CMasterResults> m_library;
  std::unique_ptr<CMasterResults> m_crosslink;
  // The crosslink pass's pairs each query scores; the contexts point at it.
  CrosslinkCandidateScreen m_screen;
  // Written by the library thread, read after its join.
  bool m_foundLibrary = false;
};

}  // namespace korvex
